// What reading aloud costs the whole desktop, and how soon the first sound
// comes. Run it alone on a quiet machine (about six minutes):
//
//   build/bench/sound_cpu_bench [--benchmark_filter=pipewire]
//
// Each path gets its own private Xvfb and, where it has one, its own private
// sound server (the tests' CSoundServer: PulseAudio, or PipeWire with
// WirePlumber and pipewire-pulse, on a null sink):
//   dummy           SDL's dummy driver, no server
//   pulseaudio      the libpulse stream on PulseAudio
//   pipewire        SDL's pipewire driver on PipeWire
//   pipewire_pulse  the libpulse stream on PipeWire's pulse server
//
//   CpuPerMinuteOfSpeech/<path>
//       `slogo open DOCUMENT`, its window shown and Play pressed (Space,
//       through xdotool), reading a plain-text document of some ten minutes
//       of speech from its first page. Over 45 s of reading (from 5 s after
//       Play on), the CPU seconds (user + system, from /proc/<pid>/stat) per
//       minute of speech of slogo_s: the reader's process; server_s: every
//       process of the sound server; x_s: the X server; total_s: the three.
//       The label holds the targets (the reader at most 0.30 on every path;
//       the total at most 0.6 on PulseAudio, 0.8 on PipeWire and
//       pipewire-pulse). Skipped when no sound plays at the end.
//   CpuWhileIdle/<path>
//       The window shown with nothing to read, over 20 s after 4 s of
//       settling: the same figures, per minute of that. The reader's and
//       the X server's are near 0 when idle costs nothing; the server's
//       holds what it costs with no client at all (the private PulseAudio's
//       null sink keeps rendering silence: about 0.15 s/min).
//   FirstSample/norewinds
//       From starting `slogo - мама` to its first sample on a private
//       PulseAudio null sink without rewinds, from a recording of the sink
//       started beforehand; the recorder's own latency is in the figure.
//       (With rewinds the monitor hands over what the sink rewrote, and the
//       recording's timeline says nothing about when a sample was played.)
//
// Above each CPU row, the same span per thread (/proc/<pid>/task/*/stat,
// named by their comm), the costliest first, for the reader and the
// server's processes ("process/thread" there): which part costs what. A
// process's main thread is "(main)"; threads started without a name of
// their own carry the process's name and are summed as "(unnamed)": in the
// reader, libpipewire's loops on SDL's pipewire driver. The reader's sound
// device thread (which runs libpulse's main loop on the libpulse paths) is
// "slogo-sound".
// "(rest)" is what the process used beyond its live threads: threads that
// ended within the span, and rounding. Every figure has the grain of the
// kernel's 10 ms ticks (0.013 s/min reading, 0.03 idle), and a shared
// machine moves them by more: compare runs, not digits.
//
// These are figures, not checks: nothing fails on time. A path whose server
// or Xvfb cannot start is skipped, with the reason.

#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "tests/sound_server/sound_server.h"
#include "tests/xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using CClock = std::chrono::steady_clock;

const std::string SENTENCE = "Мама мыла раму, а папа читал газету. ";

fs::path Folder() {
  const fs::path dir =
      fs::temp_directory_path() / ("slogo-cpu-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

// A plain-text document of some ten minutes of speech, in paragraphs.
fs::path LongDocument() {
  const fs::path file = Folder() / "long.txt";
  std::ofstream out(file);
  for (int paragraph = 0; paragraph < 40; ++paragraph) {
    for (int i = 0; i < 5; ++i) out << SENTENCE;
    out << "\n";
  }
  return file;
}

std::string ReadText(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Field `n` (from 1, as proc(5) counts) of a stat line, after the name in
// parentheses (which may hold spaces); empty when there is none.
std::string StatField(const std::string& stat, int n) {
  const size_t close = stat.rfind(')');
  if (close == std::string::npos || n < 3) return "";
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  for (int i = 3; fields >> field; ++i) {
    if (i == n) return field;
  }
  return "";
}

// User + system CPU seconds in the stat file `stat` (of a process: all its
// threads, ended ones too; of a task: that thread); -1 when it is gone.
double CpuOf(const fs::path& stat) {
  const std::string text = ReadText(stat);
  const std::string user = StatField(text, 14);
  const std::string system = StatField(text, 15);
  if (user.empty() || system.empty()) return -1;
  return (std::stod(user) + std::stod(system)) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::string CommOf(const fs::path& folder) {
  std::string name = ReadText(folder / "comm");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// One process's CPU at a moment: the whole, and each live thread's by id.
struct CProcessCpu {
  std::string name;
  double total = -1;
  std::map<pid_t, std::pair<std::string, double>> threads;
};

CProcessCpu CpuNow(pid_t pid) {
  const fs::path proc = "/proc/" + std::to_string(pid);
  CProcessCpu out;
  out.name = CommOf(proc);
  out.total = CpuOf(proc / "stat");
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(proc / "task", ec)) {
    const double cpu = CpuOf(task.path() / "stat");
    if (cpu >= 0) {
      out.threads[std::stoi(task.path().filename().string())] = {CommOf(task.path()), cpu};
    }
  }
  return out;
}

// The processes this bench started whose parent it is, but for `except`.
std::vector<pid_t> OwnChildren(const std::vector<pid_t>& except) {
  std::vector<pid_t> out;
  const std::string self = std::to_string(::getpid());
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (StatField(ReadText(entry.path() / "stat"), 4) != self) continue;
    const pid_t pid = std::stoi(name);
    if (std::find(except.begin(), except.end(), pid) == except.end()) out.push_back(pid);
  }
  return out;
}

// What a group of processes (the reader, the sound server, the X server)
// cost between two moments, scaled to a minute of speech: the whole, and
// per thread name ("process/thread" for a group of several processes).
struct CCost {
  double total = 0;
  std::map<std::string, double> byThread;
};

class CCpuSpan {
 public:
  explicit CCpuSpan(std::vector<pid_t> pids) : m_pids(std::move(pids)) {
    for (pid_t pid : m_pids) m_before.push_back(CpuNow(pid));
  }

  CCost End(double scale) const {
    CCost cost;
    for (size_t i = 0; i < m_pids.size(); ++i) {
      const CProcessCpu& before = m_before[i];
      const CProcessCpu after = CpuNow(m_pids[i]);
      if (before.total < 0 || after.total < 0) continue;
      const double whole = after.total - before.total;
      cost.total += whole * scale;
      const std::string prefix = m_pids.size() > 1 ? after.name + "/" : "";
      const pid_t pid = m_pids[i];
      double threads = 0;
      for (const auto& [tid, thread] : after.threads) {
        const auto was = before.threads.find(tid);
        const double used = thread.second - (was != before.threads.end() ? was->second.second : 0);
        threads += used;
        const char* kind = tid == pid ? " (main)" : thread.first == after.name ? " (unnamed)" : "";
        cost.byThread[prefix + thread.first + kind] += used * scale;
      }
      if (whole - threads > 0.005) cost.byThread[prefix + "(rest)"] += (whole - threads) * scale;
    }
    return cost;
  }

 private:
  std::vector<pid_t> m_pids;
  std::vector<CProcessCpu> m_before;
};

// The costliest threads of `cost`, at most `n`, as "name 0.12, ..."; none
// that cost nothing.
std::string TopThreads(const CCost& cost, size_t n) {
  std::vector<std::pair<double, std::string>> sorted;
  for (const auto& [name, s] : cost.byThread) sorted.emplace_back(s, name);
  std::sort(sorted.rbegin(), sorted.rend());
  std::string out;
  char figure[32];
  for (size_t i = 0; i < sorted.size() && i < n && sorted[i].first > 0.0005; ++i) {
    std::snprintf(figure, sizeof figure, " %.3f", sorted[i].first);
    out += (i > 0 ? ", " : "") + sorted[i].second + figure;
  }
  return out.empty() ? "-" : out;
}

struct CPath {
  const char* name;
  std::optional<CSoundServer::EKind> server;
  const char* driver;  // SDL_AUDIODRIVER
  double totalTarget;  // s/min, the reader, the server and the X server
};

constexpr double SLOGO_TARGET = 0.30;

const CPath DUMMY{"dummy", std::nullopt, "dummy", 0};
const CPath PULSEAUDIO{"pulseaudio", CSoundServer::EKind::PULSEAUDIO, "pulseaudio", 0.6};
const CPath PIPEWIRE{"pipewire", CSoundServer::EKind::PIPEWIRE, "pipewire", 0.8};
const CPath PIPEWIRE_PULSE{"pipewire-pulse", CSoundServer::EKind::PIPEWIRE, "pulseaudio", 0.8};

// A window's world for one path: its Xvfb, its sound server if any, and the
// environment of the reader in it.
struct CDesktop {
  CXvfbServer x;
  std::unique_ptr<CSoundServer> server;
  CSoundServer::Env env;

  // An empty answer when everything runs; otherwise why not.
  std::string Start(const CPath& path) {
    const std::string why = x.Start("800x600x24");
    if (!why.empty()) return why;
    if (path.server) {
      server = std::make_unique<CSoundServer>(*path.server, true);
      const std::string noServer = server->Start();
      if (!noServer.empty()) return "no private sound server: " + noServer;
      env = server->ClientEnv();
    }
    env["SDL_AUDIODRIVER"] = path.driver;
    env["SLOGO_WAV"] = "";
    env["SLOGO_ROOT"] = Folder().string();
    // The reading state, settings and book cache in the bench's folder, and
    // no session bus: nothing of the user's is touched.
    env["XDG_STATE_HOME"] = (Folder() / "state").string();
    env["XDG_CONFIG_HOME"] = (Folder() / "config").string();
    env["XDG_CACHE_HOME"] = (Folder() / "cache").string();
    env["DBUS_SESSION_BUS_ADDRESS"] = "";
    env["DISPLAY"] = x.Display();
    env["WAYLAND_DISPLAY"] = "";
    env["QT_QPA_PLATFORM"] = "xcb";
    return "";
  }

  CRunResult Xdotool(std::vector<std::string> args) const {
    args.insert(args.begin(), FindProgram("xdotool"));
    return RunProgram(args, {{"DISPLAY", x.Display()}}, 5s);
  }

  // Waits for the window of `pid`, gives it the keyboard focus (there is no
  // window manager to do it) and presses Space: Play. Empty when done.
  std::string PressPlay(pid_t pid) const {
    if (FindProgram("xdotool").empty()) return "xdotool is not installed";
    std::string window;
    for (int i = 0; i < 100 && window.empty(); ++i) {
      const CRunResult r =
          Xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid), "--name", "Slogo$"});
      if (r.exitCode == 0) {
        window = r.stdOut.substr(0, r.stdOut.find('\n'));
      } else {
        std::this_thread::sleep_for(100ms);
      }
    }
    if (window.empty()) return "the window did not show";
    if (Xdotool({"windowfocus", "--sync", window}).exitCode != 0 ||
        Xdotool({"key", "space"}).exitCode != 0) {
      return "xdotool could not press Play";
    }
    return "";
  }

  // Sound is being played: a stream on the server, or SDL's device thread
  // in the reader on the dummy driver (open only while it plays).
  bool Playing(pid_t reader) const {
    if (server) return !server->Pactl({"list", "short", "sink-inputs"}).empty();
    std::error_code ec;
    const fs::path tasks = "/proc/" + std::to_string(reader) + "/task";
    for (const auto& task : fs::directory_iterator(tasks, ec)) {
      if (CommOf(task.path()).starts_with("SDLAudioP")) return true;
    }
    return false;
  }
};

// The three groups' cost from now until End, per minute of speech, with the
// figures as counters and a report above the row.
class CDesktopSpan {
 public:
  CDesktopSpan(pid_t reader, pid_t xServer)
      : m_reader({reader}), m_server(OwnChildren({reader, xServer})), m_x({xServer}) {}

  void End(benchmark::State& state, const CPath& path, double scale, const char* what) {
    const CCost reader = m_reader.End(scale);
    const CCost server = m_server.End(scale);
    const CCost x = m_x.End(scale);
    const double total = reader.total + server.total + x.total;
    state.counters["slogo_s"] = reader.total;
    state.counters["server_s"] = server.total;
    state.counters["x_s"] = x.total;
    state.counters["total_s"] = total;
    char line[256];
    std::snprintf(line, sizeof line,
                  "%s/%s, CPU s per minute: slogo %.3f (target <= %.2f), server %.3f, X %.3f, "
                  "total %.3f",
                  what, path.name, reader.total, SLOGO_TARGET, server.total, x.total, total);
    std::string report = line;
    if (path.totalTarget > 0) {
      std::snprintf(line, sizeof line, " (target <= %.1f)", path.totalTarget);
      report += line;
    }
    report += "\n  slogo threads: " + TopThreads(reader, 6) +
              "\n  server threads: " + TopThreads(server, 6) + "\n";
    std::fputs(report.c_str(), stdout);
    std::fflush(stdout);
    std::snprintf(line, sizeof line, "targets: slogo<=%.2f", SLOGO_TARGET);
    std::string label = line;
    if (path.totalTarget > 0) {
      std::snprintf(line, sizeof line, " total<=%.1f", path.totalTarget);
      label += line;
    }
    state.SetLabel(label);
  }

 private:
  CCpuSpan m_reader;
  CCpuSpan m_server;
  CCpuSpan m_x;
};

void CpuPerMinuteOfSpeech(benchmark::State& state, const CPath& path) {
  CDesktop desktop;
  const std::string why = desktop.Start(path);
  if (!why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  const fs::path document = LongDocument();
  for (auto _ : state) {
    CProcess p({SLOGO_BINARY, "open", document.string()}, desktop.env);
    const std::string noPlay = desktop.PressPlay(p.Pid());
    if (!noPlay.empty()) {
      state.SkipWithError(noPlay.c_str());
      return;
    }
    // Reading, its start aside: 45 s from 5 s on.
    std::this_thread::sleep_for(5s);
    CDesktopSpan span(p.Pid(), desktop.x.Pid());
    std::this_thread::sleep_for(45s);
    span.End(state, path, 60.0 / 45, "reading");
    const bool bPlaying = desktop.Playing(p.Pid());
    if (!bPlaying) state.SkipWithError("no sound was playing at the end: the window did not read");
  }
}

void CpuWhileIdle(benchmark::State& state, const CPath& path) {
  CDesktop desktop;
  const std::string why = desktop.Start(path);
  if (!why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  for (auto _ : state) {
    CProcess p({SLOGO_BINARY}, desktop.env);
    // Past the start-up and the closing of the device it opened.
    std::this_thread::sleep_for(4s);
    CDesktopSpan span(p.Pid(), desktop.x.Pid());
    std::this_thread::sleep_for(20s);
    span.End(state, path, 3, "idle");
  }
}

void FirstSample(benchmark::State& state, bool bNoRewinds) {
  CSoundServer server(CSoundServer::EKind::PULSEAUDIO, bNoRewinds);
  const std::string why = server.Start();
  if (!why.empty()) {
    state.SkipWithError(("no private PulseAudio: " + why).c_str());
    return;
  }
  CSoundServer::Env env = server.ClientEnv();
  env["SDL_AUDIODRIVER"] = "pulseaudio";
  env["SLOGO_WAV"] = "";
  env["SLOGO_ROOT"] = Folder().string();
  env["QT_QPA_PLATFORM"] = "offscreen";
  std::vector<double> ms;
  for (auto _ : state) {
    // The sink idle again, as for a reader started afresh.
    std::this_thread::sleep_for(3s);
    server.StartRecording();
    const auto recording = CClock::now();
    std::this_thread::sleep_for(200ms);
    const auto start = CClock::now();
    RunProgram({SLOGO_BINARY, "-", "мама"}, env, 30s);
    const CSoundServer::Bytes rec = server.StopRecording();
    // The unit's silence is 130, the device's 128.
    const auto first = std::find_if(rec.begin(), rec.end(), [](uint8_t b) { return b != 0x80; });
    if (first == rec.end()) {
      state.SkipWithError("nothing was heard");
      return;
    }
    const double at = static_cast<double>(first - rec.begin()) / 22.05 -
                      std::chrono::duration<double, std::milli>(start - recording).count();
    state.SetIterationTime(at / 1000);
    ms.push_back(at);
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    state.counters["first_sample_ms_median"] = ms[ms.size() / 2];
    state.counters["first_sample_ms_worst"] = ms.back();
  }
}

BENCHMARK_CAPTURE(CpuPerMinuteOfSpeech, dummy, DUMMY)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(CpuPerMinuteOfSpeech, pulseaudio, PULSEAUDIO)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(CpuPerMinuteOfSpeech, pipewire, PIPEWIRE)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(CpuPerMinuteOfSpeech, pipewire_pulse, PIPEWIRE_PULSE)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(CpuWhileIdle, dummy, DUMMY)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(CpuWhileIdle, pulseaudio, PULSEAUDIO)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(CpuWhileIdle, pipewire, PIPEWIRE)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(CpuWhileIdle, pipewire_pulse, PIPEWIRE_PULSE)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(FirstSample, norewinds, true)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(Folder(), ignored);
  return 0;
}
