#include "app/qt_platform.h"

#include <unistd.h>

#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <QStyle>
#include <algorithm>
#include <cstdio>

#include "app/clip_player.h"

CQtPlatform::CQtPlatform(IClipPlayer& player, std::u16string commandLine, CHostFolders folders)
    : m_player(player), m_commandLine(std::move(commandLine)), m_folders(std::move(folders)) {}

void CQtPlatform::MessageBox(QWidget* owner, const QString& text, const QString& caption) {
  QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, owner);
  // A box no wider than its OK button gets a title bar too short for its
  // caption, which the window manager cuts to an ellipsis; with no text the
  // box then says nothing. So it is made wide enough for the caption in a
  // bold title font beside the title bar's icon and three buttons.
  QFont title = box.font();
  title.setBold(true);
  const int titleBar = std::max(box.style()->pixelMetric(QStyle::PM_TitleBarHeight), 16);
  const int width = QFontMetrics(title).horizontalAdvance(caption) + 5 * titleBar;
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
  box.exec();
}

void CQtPlatform::EndProcess(int code) {
  m_player.Drain();
  for (auto& step : m_atEnd) step();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

std::optional<std::filesystem::path> CQtPlatform::HostPath(std::u16string_view devicePath) {
  return MapDevicePath(devicePath, m_folders);
}

void CQtPlatform::Report(const std::string& line) {
  std::fprintf(stderr, "slogo: %s\n", line.c_str());
  std::fflush(stderr);
}
