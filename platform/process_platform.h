#pragma once
// CProcessPlatform: IPlatform for the desktop program, without a window: its
// message box is a line on standard error (CQtPlatform, qt_platform.h, shows
// a real one). No Qt.

#include <functional>
#include <vector>

#include "platform/device_paths.h"
#include "platform/platform.h"

class IClipPlayer;

class CProcessPlatform : public IPlatform {
 public:
  CProcessPlatform(IClipPlayer& player, std::u16string commandLine, CHostFolders folders);

  // One line on standard error, "slogo: caption: text"; returns at once.
  void MessageBox(const std::string& text, const std::string& caption) override;
  // Drains the audio, runs the registered exit steps, flushes standard
  // output and error, and ends with _exit: nothing of Qt is torn down, so no
  // window closes and no timer fires on the way out.
  void EndProcess(int code) override;
  std::optional<std::filesystem::path> HostPath(std::u16string_view devicePath) override;
  std::optional<std::u16string> DevicePath(const std::filesystem::path& host) override;
  std::u16string CommandLine() override { return m_commandLine; }
  void Report(const std::string& line) override;

  // Work that must be done just before the process ends (flushing X11).
  void AtEnd(std::function<void()> step) { m_atEnd.push_back(std::move(step)); }

 private:
  IClipPlayer& m_player;
  std::u16string m_commandLine;
  CHostFolders m_folders;
  std::vector<std::function<void()>> m_atEnd;
};
