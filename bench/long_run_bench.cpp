// A long run of the reader window: a million units of a large document, one
// tick at a time, with the event loop's pending work done after each tick as
// the running program does. The clip player returns at once, so the figures
// are the reader's own cost. Reports the memory (resident set) and the open
// file descriptors before and after, and the ticks per second.
//
// Nothing here fails on a figure. What to look for: the resident set and the
// descriptors the same at the end as at the start (a page load that leaks a
// descriptor would leak some 3,300 of them here; a per-tick leak of a few
// bytes shows as megabytes).
//
// Arguments: the number of ticks, and whether the window is shown. A hidden
// window does everything but paint (its repaint is a no-op); a shown one
// paints the page with its highlight at every tick, on the offscreen
// platform's raster, which costs far more than the rest of the tick, so that
// run is shorter. About 20 s in all.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/offscreen_qt.h"
#include "device/absent_device.h"
#include "platform/clip_player.h"
#include "tests/reader/test_services.h"
#include "ui/reader_dlg.h"

namespace {

namespace fs = std::filesystem;

class CSilentPlayer : public IClipPlayer {
 public:
  void Play(std::string_view) override { ++m_nPlayed; }
  void Drain() override {}
  int64_t m_nPlayed = 0;
};

// Resident set in KiB, from /proc/self/statm (its second field, in pages).
double ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1024;
}

// The peak resident set in KiB (VmHWM).
double PeakResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6));
  }
  return 0;
}

// Open descriptors, not counting the one that lists them.
int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n - 1;
}

// Russian text of common words with punctuation and line ends, `bytes`
// long, as Windows-1251 or UTF-8.
std::string Document(size_t bytes, bool utf8) {
  static const char* const WORDS[] = {"мама",       "мыла", "раму",   "что",  "его",    "город",
                                      "много",      "того", "ее",     "на",   "сказал", "он",
                                      "и",          "ушёл", "в",      "лес",  "за",     "грибами",
                                      "потом",      "дом",  "Москва", "река", "Волга",  "впадает",
                                      "Каспийское", "море", "ночь",   "улица"};
  std::string text;
  uint32_t seed = 7;
  size_t characters = 0;
  while (characters < bytes) {
    seed = seed * 1103515245u + 12345u;
    const std::string_view word = WORDS[(seed >> 16) % std::size(WORDS)];
    const std::string_view after = (seed >> 8) % 13 == 0  ? ".\n"
                                   : (seed >> 8) % 7 == 0 ? ", "
                                                          : " ";
    for (const std::string_view part : {word, after}) {
      for (size_t i = 0; i < part.size(); ++i) {
        const unsigned char b = part[i];
        if (b < 0x80) {
          text += static_cast<char>(b);
        } else {
          const char32_t c = ((b & 0x1F) << 6) | (part[i + 1] & 0x3F);
          if (utf8) {
            text.append(part.substr(i, 2));
          } else {
            text += static_cast<char>(c == 0x451 ? 0xB8 : c - 0x410 + 0xC0);  // ё, А..я
          }
          ++i;
        }
        ++characters;
      }
    }
  }
  return text;
}

void BM_LongRun(benchmark::State& state, bool utf8) {
  const int64_t ticks = state.range(0);
  const bool shown = state.range(1) != 0;
  const fs::path root =
      fs::temp_directory_path() / ("slogo-long-run-" + std::to_string(::getpid()));
  fs::create_directories(root / "My Documents");
  // 380 characters a page, some 300 ticks a page: about a page of text for
  // 300 ticks, and the text starts again when it ends.
  std::ofstream(root / "My Documents" / "long.txt", std::ios::binary)
      << Document(static_cast<size_t>(std::min<int64_t>(ticks, 1000000)) * 3 / 2, utf8);

  CSilentPlayer player;
  CTestPlatform platform;
  platform.m_folders.root = root;
  CNoHotKeys hotKeys;
  CNoDisplayEscapes display;
  CReaderServices services{player, platform, hotKeys, display};
  int64_t pages = 0;
  double rssStart = 0, rssEnd = 0;
  int fdsStart = 0, fdsEnd = 0;
  {
    CReader reader(services);
    CReaderDlg window(reader);
    window.StartReader();
    if (shown) window.show();
    reader.OpenDocument(u"\\My Documents\\long.txt");
    reader.StartReading();
    QApplication::processEvents();
    rssStart = ResidentKiB();
    fdsStart = OpenDescriptors();

    for (auto _ : state) {
      int32_t page = reader.State().m_nPage;
      for (int64_t tick = 0; tick < ticks; ++tick) {
        if (!reader.IsReadTimerRunning()) {
          // The end of the text: from the first page again.
          TestState(reader).m_nPage = 0;
          TestState(reader).m_nCursor = 0;
          reader.LoadPage();
          reader.StartReading();
        }
        reader.ReadTick(READ_TIMER_ID);
        QApplication::processEvents();
        if (reader.State().m_nPage != page) {
          page = reader.State().m_nPage;
          ++pages;
        }
      }
    }
    rssEnd = ResidentKiB();
    fdsEnd = OpenDescriptors();
  }
  fs::remove_all(root);

  state.counters["ticks/s"] =
      benchmark::Counter(static_cast<double>(player.m_nPlayed), benchmark::Counter::kIsRate);
  state.counters["pages"] = static_cast<double>(pages);
  state.counters["rss_start_KiB"] = rssStart;
  state.counters["rss_end_KiB"] = rssEnd;
  state.counters["rss_peak_KiB"] = PeakResidentKiB();
  state.counters["fds_start"] = fdsStart;
  state.counters["fds_end"] = fdsEnd;
  state.counters["boxes"] = static_cast<double>(platform.m_boxes.size());
}

BENCHMARK_CAPTURE(BM_LongRun, windows1251, false)
    ->ArgNames({"ticks", "shown"})
    ->Args({1000000, 0})
    ->Args({20000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_LongRun, utf8, true)
    ->ArgNames({"ticks", "shown"})
    ->Args({1000000, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  PrepareOffscreenQt();
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
