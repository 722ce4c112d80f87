// What speaking costs the whole process, and how soon the first sound comes:
//
//   BM_CpuPerMinuteOfSpeech/dummy, /pulseaudio
//       `slogo - TEXT` with its window shown on a private Xvfb, TEXT about a
//       minute of speech, on SDL's dummy driver or a private PulseAudio
//       server. cpu_s_per_min: user + system CPU seconds of the process
//       (all its threads, start-up and exit too) per minute of speech;
//       reading_cpu_s_per_min: the same over 30 s of reading alone.
//   BM_CpuWhileIdle/dummy, /pulseaudio
//       The window shown with nothing to read, for 10 s after 3 s of
//       settling. cpu_s_per_min: CPU seconds per minute of that.
//   BM_FirstSample
//       From starting `slogo - мама` to its first sample on a private
//       PulseAudio null sink without rewinds, from a recording of the sink
//       started beforehand; the recorder's own latency is in the figure.
//       (With rewinds the monitor hands over what the sink rewrote, and the
//       recording's timeline says nothing about when a sample was played.)
//
// Skipped, with the reason, where Xvfb or PulseAudio is missing.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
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

// The speech's length in seconds, from the WAVE writer.
double SpeechSeconds(const std::string& text, CSoundServer::Env env) {
  const fs::path wav = Folder() / "length.wav";
  env["SLOGO_WAV"] = wav.string();
  env["DISPLAY"] = "";
  env["QT_QPA_PLATFORM"] = "offscreen";
  RunProgram({SLOGO_BINARY, "-", text}, env, 60s);
  const double n = static_cast<double>(fs::exists(wav) ? fs::file_size(wav) : 44) - 44;
  fs::remove(wav);
  return n / 22050;
}

// CPU seconds of the children that have ended and been waited for.
double ChildrenCpu() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds a running process has used so far.
double CpuSoFar(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
    if (i == 15) break;
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The environment of the window on the started Xvfb `x`, for a driver:
// dummy, or a started private PulseAudio.
bool WindowEnv(benchmark::State& state, const std::string& driver, CXvfbServer& x,
               std::unique_ptr<CSoundServer>& server, CSoundServer::Env& env) {
  const std::string why = x.Start("800x600x24");
  if (!why.empty()) {
    state.SkipWithError(why.c_str());
    return false;
  }
  if (driver == "pulseaudio") {
    server = std::make_unique<CSoundServer>(CSoundServer::EKind::PULSEAUDIO, true);
    const std::string noServer = server->Start();
    if (!noServer.empty()) {
      state.SkipWithError(("no private PulseAudio: " + noServer).c_str());
      return false;
    }
    env = server->ClientEnv();
  }
  env["SDL_AUDIODRIVER"] = driver;
  env["SLOGO_WAV"] = "";
  env["SLOGO_ROOT"] = Folder().string();
  env["DISPLAY"] = x.Display();
  env["QT_QPA_PLATFORM"] = "";
  return true;
}

void CpuPerMinute(benchmark::State& state, const std::string& driver) {
  CXvfbServer x;
  std::unique_ptr<CSoundServer> server;
  CSoundServer::Env env;
  if (!WindowEnv(state, driver, x, server, env)) return;
  std::string text;
  for (int i = 0; i < 14; ++i) text += SENTENCE;
  const double seconds = SpeechSeconds(text, env);  // headless, whatever `env` says
  double cpu = 0;
  double reading = 0;
  for (auto _ : state) {
    const double before = ChildrenCpu();
    CProcess p({SLOGO_BINARY, "-", text}, env);
    // Reading, start-up and exit aside: 30 s from 5 s on.
    std::this_thread::sleep_for(5s);
    const double from = CpuSoFar(p.Pid());
    std::this_thread::sleep_for(30s);
    reading = CpuSoFar(p.Pid()) - from;
    const CRunResult r = p.Wait(180s);
    cpu = ChildrenCpu() - before;
    if (r.exitCode != 0) state.SkipWithError(("the program failed: " + r.stdErr).c_str());
  }
  state.counters["speech_s"] = seconds;
  state.counters["cpu_s"] = cpu;
  state.counters["cpu_s_per_min"] = cpu / (seconds / 60);
  state.counters["reading_cpu_s_per_min"] = reading * 2;
}

void CpuWhileIdle(benchmark::State& state, const std::string& driver) {
  CXvfbServer x;
  std::unique_ptr<CSoundServer> server;
  CSoundServer::Env env;
  if (!WindowEnv(state, driver, x, server, env)) return;
  double cpu = 0;
  for (auto _ : state) {
    CProcess p({SLOGO_BINARY}, env);
    std::this_thread::sleep_for(3s);
    const double before = CpuSoFar(p.Pid());
    std::this_thread::sleep_for(10s);
    cpu = CpuSoFar(p.Pid()) - before;
  }
  state.counters["cpu_s_per_min"] = cpu * 6;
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

BENCHMARK_CAPTURE(CpuPerMinute, dummy, std::string("dummy"))
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(CpuPerMinute, pulseaudio, std::string("pulseaudio"))
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(CpuWhileIdle, dummy, std::string("dummy"))
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(CpuWhileIdle, pulseaudio, std::string("pulseaudio"))
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(FirstSample, norewinds, true)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
