// From process start to the first sample, for `slogo - мама`, headless,
// median of 20 starts:
//
//   BM_StartToFirstSample/disk  the real sound path, on SDL's disk driver.
//       The driver creates its file when the device opens (device_open_ms)
//       and from then on writes one device buffer per period in real time,
//       the device's silence (16-bit 0) while nothing is queued; the units'
//       own silence is 130, 16-bit 512. So the first voiced sample k of the
//       file was played k / 22050 s after the device opened, and handed over at most
//       one buffer (46 ms) before that: the manual time is start to played.
//       (The driver writes through stdio, four buffers at a time, so the
//       file's size says nothing about when a sample was written; only the
//       offset counts.)
//   BM_StartToFirstSample/wav   SLOGO_WAV: start until the file holds more
//       than its 44-byte header.
//
//   BM_HeadlessAgainstEspeak   with no display at all, start to the first
//       sample in a SLOGO_WAV file, next to espeak-ng's whole run for the
//       same word into a file: medians and their ratio (goal: at most 1).
//
// Each start is killed once its first sample is seen.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/spawn.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using CClock = std::chrono::steady_clock;

constexpr double SAMPLE_RATE = 22050;
constexpr std::chrono::seconds LIMIT{10};

// Starts `args` (the program and `- мама` when none) headless with `vars`
// added to the environment; its output goes to /dev/null.
pid_t Spawn(const std::vector<std::string>& vars, std::vector<std::string> args = {}) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    bool replaced = false;
    for (const std::string& name :
         {std::string("DISPLAY="), std::string("WAYLAND_DISPLAY="), std::string("QT_QPA_PLATFORM="),
          std::string("SLOGO_WAV="), std::string("SDL_AUDIODRIVER="),
          std::string("SDL_DISKAUDIOFILE=")}) {
      replaced = replaced || kv.rfind(name, 0) == 0;
    }
    if (!replaced) env.push_back(kv);
  }
  env.insert(env.end(), vars.begin(), vars.end());
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  if (args.empty()) args = {SLOGO_BINARY, "-", "мама"};
  return SpawnProgram(args, envp.data());
}

void Kill(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

double Seconds(CClock::duration d) { return std::chrono::duration<double>(d).count(); }

// Polls `file` from `start` on until `done` says so of its bytes so far;
// `created` is when it was first seen. False after LIMIT.
template <typename Done>
bool PollFile(const fs::path& file, CClock::time_point start, CClock::time_point* created,
              Done done) {
  std::vector<uint8_t> bytes;
  int fd = -1;
  while (CClock::now() - start < LIMIT) {
    if (fd < 0 && (fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC)) >= 0) *created = CClock::now();
    if (fd >= 0) {
      uint8_t buffer[4096];
      ssize_t n;
      while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
      if (done(bytes)) {
        ::close(fd);
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (fd >= 0) ::close(fd);
  return false;
}

void BM_StartToFirstSample(benchmark::State& state, bool disk) {
  const fs::path folder =
      fs::temp_directory_path() / ("slogo-startup-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path out = folder / (disk ? "sound.raw" : "speech.wav");
  std::vector<double> opened;
  for (auto _ : state) {
    fs::remove(out);
    std::vector<std::string> vars = {"QT_QPA_PLATFORM=offscreen", "SLOGO_ROOT=" + folder.string()};
    if (disk) {
      vars.push_back("SDL_AUDIODRIVER=disk");
      vars.push_back("SDL_DISKAUDIOFILE=" + out.string());
    } else {
      vars.push_back("SLOGO_WAV=" + out.string());
    }
    const CClock::time_point start = CClock::now();
    const pid_t pid = Spawn(vars);
    if (pid < 0) {
      state.SkipWithError("cannot start the program");
      break;
    }
    CClock::time_point created{};
    size_t voiced = 0;  // the first voiced sample (disk)
    const bool seen = PollFile(out, start, &created, [&](const std::vector<uint8_t>& bytes) {
      if (!disk) return bytes.size() > 44;
      for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        if (bytes[i] != 0 || bytes[i + 1] != 0) {
          voiced = i / 2;
          return true;
        }
      }
      return false;
    });
    const CClock::time_point seenAt = CClock::now();
    Kill(pid);
    if (!seen) {
      state.SkipWithError("no sample within the limit");
      break;
    }
    if (disk) {
      const double played = Seconds(created - start) + static_cast<double>(voiced) / SAMPLE_RATE;
      state.SetIterationTime(played);
      opened.push_back(Seconds(created - start) * 1000);
    } else {
      state.SetIterationTime(Seconds(seenAt - start));
    }
  }
  if (disk && !opened.empty()) {
    std::sort(opened.begin(), opened.end());
    state.counters["device_open_ms"] = opened[opened.size() / 2];
  }
  fs::remove_all(folder);
}

BENCHMARK_CAPTURE(BM_StartToFirstSample, disk, true)
    ->Iterations(1)
    ->Repetitions(20)
    ->UseManualTime()
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StartToFirstSample, wav, false)
    ->Iterations(1)
    ->Repetitions(20)
    ->UseManualTime()
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_HeadlessAgainstEspeak(benchmark::State& state) {
  const fs::path folder =
      fs::temp_directory_path() / ("slogo-headless-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path out = folder / "speech.wav";
  std::vector<double> slogo, espeak;
  for (auto _ : state) {
    fs::remove(out);
    CClock::time_point start = CClock::now();
    pid_t pid = Spawn({"SLOGO_ROOT=" + folder.string(), "SLOGO_WAV=" + out.string()});
    CClock::time_point created{};
    const bool seen = pid >= 0 && PollFile(out, start, &created, [](const std::vector<uint8_t>& b) {
                        return b.size() > 44;
                      });
    slogo.push_back(Seconds(CClock::now() - start) * 1000);
    if (pid >= 0) Kill(pid);

    fs::remove(out);
    start = CClock::now();
    pid = Spawn({}, {"espeak-ng", "-v", "ru", "-w", out.string(), "мама"});
    int status = 0;
    if (pid >= 0) ::waitpid(pid, &status, 0);
    espeak.push_back(Seconds(CClock::now() - start) * 1000);
    if (!seen || pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("no first sample, or espeak-ng did not run");
      break;
    }
  }
  state.counters["slogo_first_sample_ms"] = Median(slogo);
  state.counters["espeak_ng_run_ms"] = Median(espeak);
  state.counters["ratio"] = Median(espeak) > 0 ? Median(slogo) / Median(espeak) : 0;
  fs::remove_all(folder);
}
BENCHMARK(BM_HeadlessAgainstEspeak)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
