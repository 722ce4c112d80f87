// slogo-export, the built tool, on a 10 MB Windows-1251 document: to each
// format (WAVE, FLAC, Ogg Vorbis, MP3, M4B; M4B's target is 100 times real
// time or more), as times real time (seconds of speech written per
// second of wall time) and the tool's peak memory; and the stretch of the
// units that a reading speed costs.
//
// A 10 MB document is some 13 days of speech (about 41 s a page, 27,600
// pages), far more than one run should write here (25 GB of WAVE). Each run
// exports a window of pages, at the start and at the end of the document,
// and the same window of a document no longer than it (380 KB): equal peak
// memory for both shows
// that the tool's memory does not grow with the document, equal speed at
// both ends that a page costs the same wherever it is. SLOGO_BENCH_PAGES
// scales the windows (default 1: 1000 pages to WAVE, 300 to FLAC, 100 to the
// lossy formats).
//
// The output goes to the temporary folder, which should be on a real disk:
// the WAVE figure is mostly the disk's. user_s and sys_s are the tool's CPU
// seconds. For WAVE, x_realtime_was and sys_s_was are the figures of the
// same runs on the development machine when every recording went to the
// file in a write of its own (about 29,000 writes per 100 pages), before
// the writes were gathered into blocks of a megabyte.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "document/codepage.h"
#include "document/page.h"
#include "sounds/unit_speed.h"

extern char** environ;

namespace {

const std::u32string RUSSIAN =
    U"Город стоял на реке, и много его жителей ходили к воде по утрам. Что было "
    U"дальше, никто не знал, но все ждали весны.\r\n";

struct CDocuments {
  std::filesystem::path folder;
  std::filesystem::path large;  // 10 MB
  std::filesystem::path small;  // just the longest window: 1000 pages
  int32_t largePages = 0;
  int32_t smallPages = 0;
};
CDocuments g_docs;

std::filesystem::path MakeDocument(const std::string& name, size_t size) {
  std::string line;
  for (char32_t c : RUSSIAN) line += static_cast<char>(WideToCp1251(c));
  std::string text;
  while (text.size() < size) text += line;
  text.resize(size);
  const auto file = g_docs.folder / name;
  std::ofstream(file, std::ios::binary) << text;
  return file;
}

struct CRun {
  bool ok = false;
  double seconds = 0;
  double userSeconds = 0;
  double systemSeconds = 0;
  long peakKb = 0;
};

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

CRun RunTool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{SLOGO_EXPORT_BINARY, "--quiet"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, raw[0], nullptr, nullptr, raw.data(), environ) != 0) return {};
  // The peak memory is the child's VmHWM, read while it runs: the rusage of
  // a spawned child counts this process's peak too, which Linux keeps
  // across exec.
  CRun run;
  int status = 0;
  rusage usage{};
  const std::string statusFile = "/proc/" + std::to_string(pid) + "/status";
  while (::wait4(pid, &status, WNOHANG, &usage) == 0) {
    std::ifstream in(statusFile);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("VmHWM:", 0) == 0)
        run.peakKb = std::max(run.peakKb, std::atol(line.c_str() + 6));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.userSeconds = Seconds(usage.ru_utime);
  run.systemSeconds = Seconds(usage.ru_stime);
  return run;
}

// Seconds of speech in pages first..last: the length of their WAVE export.
double SpeechSeconds(const std::filesystem::path& document, int32_t first, int32_t last) {
  const auto wav = g_docs.folder / "length.wav";
  RunTool({"--pages", std::to_string(first) + "-" + std::to_string(last), document.string(),
           wav.string()});
  // The data chunk's size, in the header libsndfile writes (44 bytes); the
  // tags follow the samples.
  uint8_t header[44] = {};
  std::ifstream(wav, std::ios::binary).read(reinterpret_cast<char*>(header), sizeof header);
  const uint32_t data = uint32_t{header[40]} | uint32_t{header[41]} << 8 |
                        uint32_t{header[42]} << 16 | uint32_t{header[43]} << 24;
  const double seconds = static_cast<double>(data) / 22050.0;
  std::filesystem::remove(wav);
  return seconds;
}

int Scale() {
  const char* s = std::getenv("SLOGO_BENCH_PAGES");
  const int n = s ? std::atoi(s) : 1;
  return n > 0 ? n : 1;
}

// Each format and the pages of its window (fewer for the slower encoders);
// for WAVE, the figures before block writes (medians over runs at the three
// places, SLOGO_BENCH_PAGES=1; 0: none kept).
struct CFormat {
  const char* extension;
  int32_t pages;
  double realTimeWas = 0;
  double systemSecondsWas = 0;
};
constexpr CFormat FORMATS[] = {
    {"wav", 1000, 20.4e3, 1.21}, {"flac", 300}, {"ogg", 100}, {"mp3", 100}, {"m4b", 100},
};

// state.range(0): the format, in FORMATS; range(1): 0 large document,
// start; 1 large document, end; 2 small document.
void BM_Export(benchmark::State& state) {
  const CFormat& format = FORMATS[state.range(0)];
  const int32_t window = format.pages * Scale();
  const bool small = state.range(1) == 2;
  const auto& document = small ? g_docs.small : g_docs.large;
  const int32_t pages = small ? g_docs.smallPages : g_docs.largePages;
  const int32_t first = state.range(1) == 1 ? pages - window : 0;
  const int32_t last = first + window - 1;
  if (first < 0 || last >= pages) {
    state.SkipWithError("the document is shorter than the window");
    return;
  }
  const double speech = SpeechSeconds(document, first, last);
  const auto out = g_docs.folder / (std::string("out.") + format.extension);
  CRun run;
  for (auto _ : state) {
    run = RunTool({"--pages", std::to_string(first) + "-" + std::to_string(last), document.string(),
                   out.string()});
    state.SetIterationTime(run.seconds);
    std::filesystem::remove(out);
  }
  if (!run.ok) {
    state.SkipWithError("slogo-export failed");
    return;
  }
  state.counters["pages"] = window;
  state.counters["speech_h"] = speech / 3600.0;
  state.counters["x_realtime"] = speech / run.seconds;
  state.counters["peak_MB"] = static_cast<double>(run.peakKb) / 1024.0;
  state.counters["user_s"] = run.userSeconds;
  state.counters["sys_s"] = run.systemSeconds;
  if (format.realTimeWas > 0 && Scale() == 1) {
    state.counters["x_realtime_was"] = format.realTimeWas;
    state.counters["sys_s_was"] = format.systemSecondsWas;
  }
  state.SetLabel(std::string(format.extension) + " " +
                 (small                 ? "1000-page document"
                  : state.range(1) == 1 ? "10 MB, last pages"
                                        : "10 MB, first pages"));
}
BENCHMARK(BM_Export)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1, 2}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// Setting a reading speed stretches all 94 units once (the target: at most
// 0.1 s). state.range(0): the speed in hundredths.
void BM_StretchAllUnits(benchmark::State& state) {
  const int percent = static_cast<int>(state.range(0));
  size_t samples = 0;
  for (auto _ : state) {
    samples = 0;
    for (const CRecording& r : AllRecordings()) {
      samples += StretchUnit(RecordingSamples(r), percent).size();
    }
    benchmark::DoNotOptimize(samples);
  }
  state.counters["units"] = static_cast<double>(AllRecordings().size());
  state.counters["out_s"] = static_cast<double>(samples) / RECORDING_RATE;
}
BENCHMARK(BM_StretchAllUnits)->Arg(75)->Arg(150)->Arg(200)->Arg(250)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  g_docs.folder =
      std::filesystem::temp_directory_path() / ("slogo-export-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(g_docs.folder);
  g_docs.large = MakeDocument("large.txt", 10'000'000);
  g_docs.small = MakeDocument("small.txt", size_t{1000} * PAGE_SIZE * static_cast<size_t>(Scale()));
  g_docs.largePages = static_cast<int32_t>(10'000'000 / PAGE_SIZE + 1);
  g_docs.smallPages =
      static_cast<int32_t>(std::filesystem::file_size(g_docs.small) / PAGE_SIZE + 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(g_docs.folder);
  return 0;
}
