// The reader window's own CPU for what it shows while reading: one highlight
// step (the next unit of a page read) and one page turn (a new page's text,
// its label and progress, the highlight back at its start), each with the
// event loop's pending work done after it as the running program does.
// The pages are those the reader core makes of Russian prose, in the
// window's first size; the calls are the ones the core makes, straight to
// the window, so the core's own work is not counted.
//
// The figures are process CPU time per step. On the offscreen platform
// (the default here) a flush to the screen costs nothing; run with
// QT_QPA_PLATFORM=xcb and a DISPLAY to count the X11 flush too.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/offscreen_qt.h"
#include "tests/reader/test_services.h"
#include "ui/reader_dlg.h"

namespace {

namespace fs = std::filesystem;

// What the core tells its observers while it reads: each page's text and
// its label, and the highlight of each of its units.
class CPageRecorder : public IReaderObserver {
 public:
  struct CPage {
    std::u32string text;
    uint32_t page = 0;
    int32_t pageCount = 0, value = 0, maximum = 1;
    std::vector<int32_t> highlights;
  };
  void PageShown(const char32_t* shown, int count) override {
    CPage page;
    page.text.assign(shown, static_cast<size_t>(count));
    m_pages.push_back(std::move(page));
  }
  void PageChanged(uint32_t page, int32_t pageCount, int32_t value, int32_t maximum) override {
    if (m_pages.empty()) return;
    CPage& last = m_pages.back();
    last.page = page;
    last.pageCount = pageCount;
    last.value = value;
    last.maximum = maximum;
  }
  void HighlightMoved(int32_t index) override {
    if (!m_pages.empty()) m_pages.back().highlights.push_back(index);
  }
  std::vector<CPage> m_pages;
};

// A few pages of plain Russian prose in paragraphs, UTF-8.
std::string Prose() {
  static const char* const SENTENCES[] = {
      "Мама мыла раму, а папа читал вслух длинную книгу о море. ",
      "Ночью над городом шёл тихий снег, и улицы стояли пустые. ",
      "Волга впадает в Каспийское море, сказал учитель и закрыл журнал. ",
      "Мы долго шли через лес за грибами и вернулись домой только к вечеру. ",
      "В доме пахло хлебом, на столе горела лампа, за окном шумела река. ",
  };
  std::string text;
  for (int i = 0; i < 60; ++i) {
    text += SENTENCES[i % std::size(SENTENCES)];
    if (i % 4 == 3) text += "\n";
  }
  return text;
}

struct CPageBench {
  CPageBench() {
    root = fs::temp_directory_path() / ("slogo-page-view-bench-" + std::to_string(::getpid()));
    fs::create_directories(root / "My Documents");
    std::ofstream(root / "My Documents" / "prose.txt", std::ios::binary) << Prose();
    platform.m_folders.root = root;
    core = std::make_unique<CReader>(services);
    window = std::make_unique<CReaderDlg>(*core);
    window->StartReader();
    window->show();
    core->AddObserver(&recorder);
    core->OpenDocument(u"\\My Documents\\prose.txt");
    core->StartReading();
    while (core->IsReadTimerRunning() && recorder.m_pages.size() < 3) core->ReadTick(READ_TIMER_ID);
    core->StopReading();
    core->RemoveObserver(&recorder);
    QApplication::processEvents();
  }
  ~CPageBench() {
    window.reset();
    core.reset();
    fs::remove_all(root);
  }
  // Shows `page` as the core does when it turns to it.
  void Turn(const CPageRecorder::CPage& page) {
    window->PageShown(page.text.data(), static_cast<int>(page.text.size()));
    window->PageChanged(page.page, page.pageCount, page.value, page.maximum);
    window->HighlightMoved(0);
    QApplication::processEvents();
  }
  fs::path root;
  CRecordingClipPlayer player;
  CTestPlatform platform;
  CTestHotKeys hotKeys;
  CTestDisplay display;
  CReaderServices services{player, platform, hotKeys, display};
  CPageRecorder recorder;
  std::unique_ptr<CReader> core;
  std::unique_ptr<CReaderDlg> window;
};

// Made in main, inside the life of the QApplication that its widgets need.
CPageBench* s_bench = nullptr;

// Argument `pictures`: 1, the page text painted from its pictures; 0, as
// the plain-text edit paints itself (the window before the pictures).
void BM_HighlightStep(benchmark::State& state) {
  CPageBench& bench = *s_bench;
  bench.window->m_edit->SetPicturesUsed(state.range(0) != 0);
  const CPageRecorder::CPage& page = bench.recorder.m_pages.at(0);
  bench.Turn(page);
  size_t step = 0;
  int64_t pages = 0;
  for (auto _ : state) {
    bench.window->HighlightMoved(page.highlights[step]);
    QApplication::processEvents();
    if (++step == page.highlights.size()) {
      // The page read to its end: from its start again, as a new page.
      state.PauseTiming();
      bench.Turn(page);
      step = 0;
      ++pages;
      state.ResumeTiming();
    }
  }
  state.counters["units_a_page"] = static_cast<double>(page.highlights.size());
  state.counters["pages"] = static_cast<double>(pages);
}
BENCHMARK(BM_HighlightStep)
    ->ArgName("pictures")
    ->Arg(0)
    ->Arg(1)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

void BM_PageTurn(benchmark::State& state) {
  CPageBench& bench = *s_bench;
  bench.window->m_edit->SetPicturesUsed(state.range(0) != 0);
  size_t turn = 0;
  for (auto _ : state) bench.Turn(bench.recorder.m_pages.at(turn++ % 2 + 1));
}
BENCHMARK(BM_PageTurn)
    ->ArgName("pictures")
    ->Arg(0)
    ->Arg(1)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  PrepareOffscreenQt();
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CPageBench bench;
  s_bench = &bench;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  s_bench = nullptr;
  return 0;
}
