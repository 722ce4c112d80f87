// LoadPage in the reader window (read, show, rewrite) at the first and the
// last page of a 1 GiB document, a sparse file: the cost must not grow with
// the document's size or the page index.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/reader/test_services.h"
#include "ui/reader_dlg.h"

namespace {

namespace fs = std::filesystem;

struct CBenchReader {
  CBenchReader() {
    root = fs::temp_directory_path() / ("slogo-load-bench-" + std::to_string(::getpid()));
    fs::create_directories(root / "My Documents");
    const fs::path file = root / "My Documents" / "big.txt";
    { std::ofstream(file, std::ios::binary) << "\xEC\xED\xEE\xE3\xEE \xE3\xEE\xF0\xEE\xE4"; }
    fs::resize_file(file, 1LL << 30);  // sparse: zero bytes after the text
    platform.m_folders.root = root;
    core = std::make_unique<CReader>(services);
    window = std::make_unique<CReaderDlg>(*core);
    window->StartReader();
    TestState(*core).m_strPath = u"\\My Documents\\big.txt";
    TestState(*core).m_bLoaded = 1;
  }
  ~CBenchReader() {
    window.reset();
    core.reset();
    fs::remove_all(root);
  }
  fs::path root;
  CRecordingClipPlayer player;
  CTestPlatform platform;
  CTestHotKeys hotKeys;
  CTestDisplay display;
  CReaderServices services{player, platform, hotKeys, display};
  std::unique_ptr<CReader> core;
  std::unique_ptr<CReaderDlg> window;
};

// Made in main, inside the life of the QApplication that its widgets need.
CBenchReader* s_reader = nullptr;

CBenchReader& Reader() { return *s_reader; }

void BM_LoadPage(benchmark::State& state, bool last) {
  CReader& r = *Reader().core;
  TestState(r).m_nPage = 0;
  r.LoadPage();  // the page count
  const int32_t page = last ? r.State().m_nPageCount - 1 : 0;
  for (auto _ : state) {
    TestState(r).m_nPage = page;
    r.LoadPage();
  }
  state.counters["page"] = page;
  state.counters["pages"] = r.State().m_nPageCount;
}

BENCHMARK_CAPTURE(BM_LoadPage, first_page, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_LoadPage, last_page, true)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  CBenchReader reader;
  s_reader = &reader;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
