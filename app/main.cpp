// The program's entry. Command-line speech where nobody can see a window is
// spoken here, with the reader core and no Qt at all (starting Qt would only
// delay the first unit); everything else is the window program's, which
// takes this process's place.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "app/console_view.h"
#include "app/process_start.h"
#include "device/absent_device.h"
#include "platform/clip_player.h"
#include "platform/device_paths.h"
#include "platform/process_platform.h"
#include "reader/command_line.h"
#include "reader/reader.h"
#include "reader/reading_speed.h"

namespace {

namespace fs = std::filesystem;

int SpeakWithoutWindow(std::u16string commandLine, int endSignals) {
  std::unique_ptr<IClipPlayer> player = MakeClipPlayer();
  CProcessPlatform platform(*player, std::move(commandLine), HostFoldersFromEnvironment());
  CNoHotKeys hotKeys;  // without a display there is nothing to grab
  CNoDisplayEscapes display;
  CReaderServices services{*player, platform, hotKeys, display};
  std::string problem;
  const CReadingSpeed speed(nullptr, platform, CommandLineSpeed(problem));
  if (!problem.empty()) platform.Report(problem);
  CReader reader(services);
  CConsoleView view(platform, player->KeepsRealTime());
  reader.AttachView(&view);
  reader.StartReader();
  view.Run(reader, endSignals);
  player->Drain();
  return 0;
}

// The window program beside this one (the build tree), or where it is
// installed; found from this program's own place, never from the
// environment.
fs::path WindowProgram() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  const fs::path folder = ec ? fs::path(".") : self.parent_path();
  for (const fs::path& candidate :
       {folder / "slogo-window", folder / ".." / "libexec" / "slogo" / "slogo-window"}) {
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return folder / ".." / "libexec" / "slogo" / "slogo-window";
}

}  // namespace

int main(int argc, char** argv) {
  const bool offscreen = ChoosePlatform();
  std::u16string commandLine = JoinArguments(argc, argv);
  uint8_t scratch[PAGE_SIZE];
  const bool speech =
      !OpenFormFile(argc, argv) && ScanCommandText(commandLine, scratch).cmdLine == 1;
  if (speech && NoWindowCanBeSeen()) {
    return SpeakWithoutWindow(std::move(commandLine), CatchEndSignals());
  }
  if (const char* variable = MissingDisplay(); variable != nullptr && !speech) {
    std::fprintf(stderr, "slogo: no display answers at %s=%s, so the window cannot be shown\n",
                 variable, std::getenv(variable));
    return 1;
  }
  if (offscreen && !speech) {
    // Nobody can see the window: say why nothing seems to happen.
    std::fprintf(stderr, "slogo: no display, so the window cannot be shown; Ctrl+C ends it\n");
  }
  const fs::path window = WindowProgram();
  ::execv(window.c_str(), argv);
  std::fprintf(stderr, "slogo: cannot start %s: %s\n", window.c_str(), std::strerror(errno));
  return 1;
}
