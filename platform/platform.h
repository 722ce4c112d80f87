#pragma once
// IPlatform: the services of the handheld's system that the reader and its
// views call, other than sound (clip_player.h) and the device keys and
// display (device/). See app/README.md for what each promises.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

class IPlatform {
 public:
  virtual ~IPlatform() = default;

  // A modal message box over the program's window with exactly this caption
  // and text (UTF-8) and one OK button. Returns when it is dismissed; the
  // reading timer keeps ticking meanwhile.
  virtual void MessageBox(const std::string& text, const std::string& caption) = 0;

  // Ends the process with `code` after draining the audio. In the program it
  // does not return; a test double records the code and returns, so callers
  // make it their last statement.
  virtual void EndProcess(int code) = 0;

  // The file on this machine for a device path such as "\My Documents\x.txt",
  // or nothing when the path is not mapped (it then fails to open like a
  // missing file).
  virtual std::optional<std::filesystem::path> HostPath(std::u16string_view devicePath) = 0;

  // The path by which the reader opens the file `host` of this machine (see
  // DevicePathOf in device_paths.h); nothing when it has none, and where the
  // platform opens no files from elsewhere.
  virtual std::optional<std::u16string> DevicePath(const std::filesystem::path& host) {
    (void)host;
    return std::nullopt;
  }

  // The command line: the arguments after the program name, joined with
  // single spaces, as UTF-16.
  virtual std::u16string CommandLine() = 0;

  // One line for the user on standard error (a state file that could not be
  // written, say).
  virtual void Report(const std::string& line) = 0;
};
