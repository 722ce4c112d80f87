/*
 * Builds the bar-over-tree layout and turns Enter on the tree into a choice, with the caller's
 * guard deciding which key event acts.
 */
#include "ui/tree_dialog.h"

#include <QDialog>
#include <QKeyEvent>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui/dialog_units.h"
#include "ui/enter_guard.h"

QPushButton* AddCloseBarOverTree(QDialog* dialog, QTreeWidget* tree) {
  auto* bar = new QPushButton(QStringLiteral("X"), dialog);
  // The top margin of 7 plus this height of 8 starts the tree at 15, as long as the layout's
  // spacing stays 0.
  bar->setFixedHeight(Units(0, 0, 0, 8).height());
  bar->setAutoDefault(false);
  QWidget::setTabOrder(tree, bar);
  auto* column = new QVBoxLayout(dialog);
  const int margin = Units(0, 0, 7, 0).width();
  column->setContentsMargins(margin, margin, margin, margin);
  column->setSpacing(0);
  column->addWidget(bar);
  column->addWidget(tree);
  QObject::connect(bar, &QPushButton::clicked, dialog, &QDialog::reject);
  return bar;
}

bool TreeEnterChooses(QObject* watched, QEvent* event, const QTreeWidget* tree, CEnterGuard& enter,
                      const std::function<void()>& choose) {
  const QEvent::Type type = event->type();
  if (watched != tree || (type != QEvent::KeyPress && type != QEvent::KeyRelease)) return false;
  // The cast relies on the type check above: only key events get this far.
  const auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
  // Enter is consumed even when the guard refuses it, so the tree's own key handling never sees
  // it.
  if (enter.Acts(type == QEvent::KeyPress, key->isAutoRepeat())) choose();
  return true;
}
