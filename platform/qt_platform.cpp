/*
 * Shows the reader's messages in a modal Qt box; exec() runs a nested event loop, so timers fire
 * until it closes.
 */
#include "platform/qt_platform.h"

#include <QApplication>
#include <QMessageBox>

void CQtPlatform::MessageBox(const std::string& text, const std::string& caption) {
  QWidget* owner = m_owner != nullptr ? m_owner : QApplication::activeWindow();
  QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(caption),
                  QString::fromStdString(text), QMessageBox::Ok, owner);
  box.exec();
}
