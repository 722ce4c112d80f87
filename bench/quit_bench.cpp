// How soon a media-control Quit ends a window that is reading aloud:
//
//   BM_QuitWhileReading/dummy, /pulseaudio
//       The window on a private Xvfb and a private session bus, reading a
//       document on SDL's dummy driver or on a private PulseAudio server
//       (libpulse); 3 s into the reading, at a different moment of a unit
//       each time, `dbus-send` calls the player's Quit, and the process is
//       waited for (polled every millisecond). quit_ms_median,
//       quit_ms_worst: from starting dbus-send to the end of the process,
//       the unit still sounding played to its end and the position saved.
//       Goal: worst at most 500 ms.
//
// Skipped, with the reason, where Xvfb, dbus-daemon, dbus-send, playerctl
// or PulseAudio is missing.

#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>

#include "tests/document/book_files.h"
#include "tests/e2e/device_files.h"
#include "tests/session_bus.h"
#include "tests/sound_server/sound_server.h"
#include "tests/xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using CClock = std::chrono::steady_clock;

double Ms(CClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string Missing() {
  for (const char* tool : {"dbus-send", "playerctl"}) {
    if (FindProgram(tool).empty()) return std::string(tool) + " is not installed";
  }
  return "";
}

// Waits for `pid` to end, polling every millisecond; false after `limit`.
bool WaitForEnd(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = CClock::now() + limit;
  while (CClock::now() < end) {
    if (::kill(pid, 0) != 0) return true;
    // A zombie has ended: its pages are gone, only the parent's wait is due.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos || text.compare(close + 2, 1, "Z") == 0) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

void QuitWhileReading(benchmark::State& state, const std::string& driver) {
  const std::string missing = Missing();
  if (!missing.empty()) {
    state.SkipWithError(missing.c_str());
    return;
  }
  CXvfbServer x;
  CSessionBus bus;
  std::string why = x.Start("800x600x24");
  if (why.empty()) why = bus.Start();
  std::unique_ptr<CSoundServer> server;
  CSoundServer::Env env;
  if (why.empty() && driver == "pulseaudio") {
    server = std::make_unique<CSoundServer>(CSoundServer::EKind::PULSEAUDIO);
    why = server->Start();
    env = server->ClientEnv();
  }
  if (!why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  const fs::path root =
      fs::temp_directory_path() / ("slogo-quit-bench-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "My Documents");
  fs::create_directories(root / "runtime");
  WriteFile(root / "My Documents" / "a.txt", Document(u"Мама мыла раму, а папа читал газету. ", 3));
  env["DISPLAY"] = x.Display();
  env["WAYLAND_DISPLAY"] = "";
  env["QT_QPA_PLATFORM"] = "xcb";
  env["DBUS_SESSION_BUS_ADDRESS"] = bus.Address();
  env["SLOGO_ROOT"] = root.string();
  env["SLOGO_CARD"] = (root / "no card").string();
  env["SLOGO_WAV"] = "";
  env["SLOGO_LED"] = "";
  env["SDL_AUDIODRIVER"] = driver;
  env["XDG_STATE_HOME"] = (root / "state").string();
  env["XDG_CONFIG_HOME"] = (root / "config").string();
  if (driver != "pulseaudio") env["XDG_RUNTIME_DIR"] = (root / "runtime").string();
  const CSoundServer::Env clientEnv = {{"DBUS_SESSION_BUS_ADDRESS", bus.Address()}};
  const auto playerctl = [&](const std::string& command) {
    return RunProgram({FindProgram("playerctl"), "--player=slogo", command}, clientEnv, 5s).stdOut;
  };

  std::vector<double> quits;
  int run = 0;
  for (auto _ : state) {
    WriteFile(root / "windows" / "slogos.usr", Utf16Le(u"\\My Documents\\a.txt"));
    WriteFile(root / "windows" / "slogoo.usr", PositionRecord(0));
    CProcess slogo({SLOGO_BINARY}, env);
    if (!PollUntil([&] { return playerctl("status") == "Paused\n"; }, 10s)) {
      state.SkipWithError("no player on the bus");
      break;
    }
    playerctl("play");
    if (!PollUntil([&] { return playerctl("status") == "Playing\n"; }, 5s)) {
      state.SkipWithError("the reading did not start");
      break;
    }
    // Into the reading, at a different point of a unit each time.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000 + 37 * (run++ % 10)));
    const auto sent = CClock::now();
    CProcess quit({FindProgram("dbus-send"), "--session", "--print-reply",
                   "--dest=org.mpris.MediaPlayer2.slogo", "/org/mpris/MediaPlayer2",
                   "org.mpris.MediaPlayer2.Quit"},
                  clientEnv);
    if (!WaitForEnd(slogo.Pid(), 5s)) {
      state.SkipWithError("still running 5 s after Quit");
      break;
    }
    const auto ended = CClock::now();
    if (quit.Wait(5s).exitCode != 0) {
      state.SkipWithError("Quit was not answered");
      break;
    }
    state.SetIterationTime(Ms(ended - sent) / 1000);
    quits.push_back(Ms(ended - sent));
    slogo.Wait(1s);
  }
  fs::remove_all(root);
  std::sort(quits.begin(), quits.end());
  if (!quits.empty()) {
    state.counters["quit_ms_median"] = quits[quits.size() / 2];
    state.counters["quit_ms_worst"] = quits.back();
  }
}

BENCHMARK_CAPTURE(QuitWhileReading, dummy, std::string("dummy"))
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(QuitWhileReading, pulseaudio, std::string("pulseaudio"))
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
