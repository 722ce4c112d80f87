#include "platform/qt_platform.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <QStyle>
#include <algorithm>

void CQtPlatform::MessageBox(const std::string& text, const std::string& caption) {
  QWidget* owner = m_owner != nullptr ? m_owner : QApplication::activeWindow();
  QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(caption),
                  QString::fromStdString(text), QMessageBox::Ok, owner);
  // A box no wider than its OK button gets a title bar too short for its
  // caption, which the window manager cuts to an ellipsis; with no text the
  // box then says nothing. So it is made wide enough for the caption in a
  // bold title font beside the title bar's icon and three buttons.
  QFont title = box.font();
  title.setBold(true);
  const int titleBar = std::max(box.style()->pixelMetric(QStyle::PM_TitleBarHeight), 16);
  const int width = QFontMetrics(title).horizontalAdvance(box.windowTitle()) + 5 * titleBar;
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
  box.exec();
}
