/*
 * Serves the reader's system calls for a program without a window, with messages as lines on
 * standard error and paths mapped through the folders given at construction.
 */
#include "platform/process_platform.h"

#include <unistd.h>

#include <cstdio>

#include "bookcache/book_cache.h"
#include "platform/clip_player.h"

CProcessPlatform::CProcessPlatform(IClipPlayer& player, std::u16string commandLine,
                                   CHostFolders folders)
    : m_player(player), m_commandLine(std::move(commandLine)), m_folders(std::move(folders)) {}

void CProcessPlatform::MessageBox(const std::string& text, const std::string& caption) {
  // An empty text drops the separator too, so caption "Done" alone prints "slogo: Done".
  Report(text.empty() ? caption : caption + ": " + text);
}

void CProcessPlatform::EndProcess(int code) {
  m_player.Drain();
  for (auto& step : m_atEnd) step();
  RemovePartialBookTexts();  // _exit runs no exit handler
  // _exit does not flush the stdio buffers, so output still waiting would be lost without these
  // two calls.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

std::optional<std::filesystem::path> CProcessPlatform::HostPath(std::u16string_view devicePath) {
  return MapDevicePath(devicePath, m_folders);
}

std::optional<std::u16string> CProcessPlatform::DevicePath(const std::filesystem::path& host) {
  return DevicePathOf(host, m_folders);
}

void CProcessPlatform::Report(const std::string& line) {
  std::fprintf(stderr, "slogo: %s\n", line.c_str());
  std::fflush(stderr);
}
