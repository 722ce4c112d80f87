#include "app/qt_platform.h"

#include <unistd.h>

#include <QMessageBox>
#include <cstdio>

#include "app/clip_player.h"

CQtPlatform::CQtPlatform(IClipPlayer& player, std::u16string commandLine, CHostFolders folders)
    : m_player(player), m_commandLine(std::move(commandLine)), m_folders(std::move(folders)) {}

void CQtPlatform::MessageBox(QWidget* owner, const QString& text, const QString& caption) {
  QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, owner);
  box.exec();
}

void CQtPlatform::EndProcess(int code) {
  // The last sample is heard and the device closed (both bounded) before
  // anything else ends.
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
