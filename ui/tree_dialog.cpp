#include "ui/tree_dialog.h"

#include <QDialog>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui/dialog_units.h"

QPushButton* AddCloseBarOverTree(QDialog* dialog, QTreeWidget* tree) {
  auto* bar = new QPushButton(QStringLiteral("X"), dialog);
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
