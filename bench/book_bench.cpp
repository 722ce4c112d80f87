// Books through the page source: opening a 10 MB FictionBook and a 10 MB
// EPUB to their first page (extraction, the cached text written, the page
// index built), opening them again with the text cached, and a page turn at
// the first and the last page, beside the same turn in a UTF-8 document of
// the same text. Then what the book's facts cost: its extraction with and
// without its facts and chapters, the timing of its whole speech on the
// worker thread, and a page turn while that timing runs.
//
// Files, made in the temporary folder and removed at the end; the text cache
// is a temporary folder too (XDG_CACHE_HOME):
//   book.fb2    10 MB, UTF-8: sections of titled paragraphs of Russian text
//   book.epub   the same paragraphs in 20 spine documents, 10 MB unpacked
//   book.txt    the FictionBook's text as a UTF-8 document

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bookcache/document_open.h"
#include "document/book_facts.h"
#include "document/book_text.h"
#include "document/page.h"
#include "document/page_source.h"
#include "document/rewrite.h"
#include "reader/speech_timeline.h"
#include "sounds/recordings.h"
#include "tests/document/book_files.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t BOOK_SIZE = 10'000'000;
constexpr int EPUB_DOCUMENTS = 20;

const std::string PARAGRAPH =
    "Город стоял на реке, и много его жителей ходили к воде по утрам. "
    "Что было <emphasis>дальше</emphasis>, никто не знал, но все ждали весны.";

struct CBooks {
  fs::path folder;
  fs::path fb2, epub, txt;
  int32_t fb2Last = 0, epubLast = 0, txtLast = 0;
};
CBooks g_books;

void Write(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

int32_t LastPage(const fs::path& file) {
  CPageSource source;
  return ReadDocumentPage(source, file, 0).pageCount - 1;
}

void Make() {
  g_books.folder = fs::temp_directory_path() / ("slogo-book-bench-" + std::to_string(::getpid()));
  fs::create_directories(g_books.folder);
  ::setenv("XDG_CACHE_HOME", (g_books.folder / "cache").c_str(), 1);

  std::string body, text;
  std::string html[EPUB_DOCUMENTS];
  std::string paragraphText = PARAGRAPH;
  for (const char* tag : {"<emphasis>", "</emphasis>"}) {
    paragraphText.erase(paragraphText.find(tag), std::string(tag).size());
  }
  std::string htmlParagraph = "<p>" + PARAGRAPH + "</p>\n";
  for (const auto& [from, to] :
       {std::pair{"<emphasis>", "<em>"}, std::pair{"</emphasis>", "</em>"}}) {
    htmlParagraph.replace(htmlParagraph.find(from), std::string(from).size(), to);
  }
  for (int section = 0; static_cast<int64_t>(body.size()) < BOOK_SIZE; ++section) {
    const std::string title = "Глава " + std::to_string(section + 1);
    body += "<section><title><p>" + title + "</p></title>\n";
    text += title + "\r\n\r\n";
    std::string& document = html[section % EPUB_DOCUMENTS];
    document += "<h2>" + title + "</h2>\n";
    for (int k = 0; k < 40; ++k) {
      body += "<p>" + PARAGRAPH + "</p>\n";
      text += paragraphText + "\r\n";
      document += htmlParagraph;
    }
    body += "</section>\n";
    text += "\r\n";
  }

  g_books.fb2 = g_books.folder / "book.fb2";
  Write(g_books.fb2, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<FictionBook><body>" + body +
                         "</body></FictionBook>\n");
  g_books.txt = g_books.folder / "book.txt";
  Write(g_books.txt, "\xEF\xBB\xBF" + text);

  std::vector<CZipEntry> entries = {{"mimetype", "application/epub+zip"},
                                    {"META-INF/container.xml", EpubContainer("content.opf")}};
  std::vector<std::pair<std::string, std::string>> items;
  std::vector<std::string> spine;
  for (int d = 0; d < EPUB_DOCUMENTS; ++d) {
    const std::string id = "d" + std::to_string(d);
    items.push_back({id, id + ".xhtml"});
    spine.push_back(id);
    entries.push_back({id + ".xhtml", Xhtml(html[d])});
  }
  entries.push_back({"content.opf", EpubPackage(items, spine)});
  g_books.epub = g_books.folder / "book.epub";
  Write(g_books.epub, ZipOf(entries));

  g_books.fb2Last = LastPage(g_books.fb2);
  g_books.epubLast = LastPage(g_books.epub);
  g_books.txtLast = LastPage(g_books.txt);
}

void Remove() {
  std::error_code ignored;
  fs::remove_all(g_books.folder, ignored);
}

// A new reader's first page: with `cached` false the text is extracted
// (the cache emptied first, outside the timing).
void Open(benchmark::State& state, const fs::path& book, bool cached) {
  for (auto _ : state) {
    if (!cached) {
      state.PauseTiming();
      std::error_code ignored;
      fs::remove_all(g_books.folder / "cache", ignored);
      state.ResumeTiming();
    }
    CPageSource source;
    CPageRead read = ReadDocumentPage(source, book, 0);
    if (!read.opened) state.SkipWithError("book did not open");
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(fs::file_size(book)));
}

// A page turn in an open book: Read and RewritePageBytes. Argument 0: the
// first page, 1: the last.
void PageTurn(benchmark::State& state, const fs::path& book, int32_t last) {
  const int32_t page = state.range(0) == 0 ? 0 : last;
  CPageSource source;
  ReadDocumentPage(source, book, page);
  for (auto _ : state) {
    CPageRead read = ReadDocumentPage(source, book, page);
    RewritePageBytes(read.bytes.data());
    benchmark::DoNotOptimize(read);
  }
  const CPageRead read = ReadDocumentPage(source, book, page);
  if (!read.opened) state.SkipWithError("book did not open");
  state.counters["page"] = page;
}

void BM_FictionBookOpen(benchmark::State& state) { Open(state, g_books.fb2, false); }
void BM_EpubOpen(benchmark::State& state) { Open(state, g_books.epub, false); }
void BM_FictionBookOpenCached(benchmark::State& state) { Open(state, g_books.fb2, true); }
void BM_EpubOpenCached(benchmark::State& state) { Open(state, g_books.epub, true); }
void BM_FictionBookPageTurn(benchmark::State& state) {
  PageTurn(state, g_books.fb2, g_books.fb2Last);
}
void BM_EpubPageTurn(benchmark::State& state) { PageTurn(state, g_books.epub, g_books.epubLast); }
void BM_Utf8DocumentPageTurn(benchmark::State& state) {
  PageTurn(state, g_books.txt, g_books.txtLast);
}

// The FictionBook's text from its bytes in memory; argument 1: with its
// facts and chapters.
void BM_FictionBookFacts(benchmark::State& state) {
  std::ifstream in(g_books.fb2, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  CBookFacts facts;
  for (auto _ : state) {
    const auto text =
        ExtractBookText(EBookFormat::FictionBook, bytes, state.range(0) ? &facts : nullptr);
    if (!text) state.SkipWithError("no text");
    benchmark::DoNotOptimize(text);
  }
  state.counters["chapters"] = static_cast<double>(facts.chapters.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytes.size()));
}

int64_t RecordingLength(std::string_view name) {
  const CRecording* recording = FindRecording(name);
  return recording == nullptr ? 0 : recording->size - WAVE_HEADER_SIZE;
}

// The whole FictionBook's speech timed, as the window's worker times it
// (its text cached).
void BM_FictionBookTiming(benchmark::State& state) {
  CPageSource source;
  ReadDocumentPage(source, g_books.fb2, 0);
  CSpeechTimeline timeline(RecordingLength, RECORDING_RATE);
  for (auto _ : state) {
    std::atomic<bool> done = false;
    timeline.Start(g_books.fb2, false, {}, [&] { done = true; });
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  state.counters["pages"] = g_books.fb2Last + 1;
  state.counters["speech_hours"] = static_cast<double>(timeline.Total()) / RECORDING_RATE / 3600.0;
}

// A page turn of the FictionBook while its speech is timed again and again
// on the worker (compare BM_FictionBookPageTurn).
void BM_FictionBookPageTurnWhileTimed(benchmark::State& state) {
  CSpeechTimeline timeline(RecordingLength, RECORDING_RATE);
  std::atomic<int> timings = 0;
  std::atomic<bool> stop = false;
  std::thread restarter([&] {
    while (!stop) {
      std::atomic<bool> done = false;
      timeline.Start(g_books.fb2, false, {}, [&] { done = true; });
      while (!done && !stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++timings;
    }
  });
  CPageSource source;
  const int32_t page = g_books.fb2Last;
  ReadDocumentPage(source, g_books.fb2, page);
  for (auto _ : state) {
    CPageRead read = ReadDocumentPage(source, g_books.fb2, page);
    RewritePageBytes(read.bytes.data());
    benchmark::DoNotOptimize(read);
  }
  stop = true;
  restarter.join();
  state.counters["timings"] = timings.load();
}

BENCHMARK(BM_FictionBookOpen)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_EpubOpen)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_FictionBookOpenCached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EpubOpenCached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FictionBookPageTurn)->ArgName("last")->Arg(0)->Arg(1);
BENCHMARK(BM_EpubPageTurn)->ArgName("last")->Arg(0)->Arg(1);
// Books that cost much for their size, and how soon each is refused:
// 200 MB of one paragraph packed into about 1.4 MB, and an EPUB whose spine
// names one chapter 10 million times (1.1 MB). "peak_MiB" is the process's
// peak resident size after the refusal: it only grows, and it includes the
// books this benchmark makes (the 200 MB package is built in memory before
// it is packed).
void BM_CostlyBookRefused(benchmark::State& state) {
  static const std::string bomb =
      ZipOfRepeated("book.fb2", "<FictionBook><body>", "<p>" + std::string(58, 'a') + "</p>",
                    int64_t{200} << 20 >> 6, "</body></FictionBook>");
  const bool epub = state.range(0) == 1;
  std::string book = bomb;
  if (epub) {
    static const std::string whole = [] {
      std::string opf = "<package><manifest><item id=\"a\" href=\"a.xhtml\"/></manifest><spine>";
      for (int i = 0; i < 10'000'000; ++i) opf += "<itemref idref=\"a\"/>";
      opf += "</spine></package>";
      return ZipOf({{"META-INF/container.xml", EpubContainer("content.opf")},
                    {"content.opf", opf},
                    {"a.xhtml", Xhtml("<p>a</p>")}});
    }();
    book = whole;
  }
  for (auto _ : state) {
    std::string why;
    const auto text =
        ExtractBookText(epub ? EBookFormat::Epub : EBookFormat::ZippedFictionBook, book, &why);
    if (text) state.SkipWithError("accepted");
  }
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["packed_KiB"] = static_cast<double>(book.size()) / 1024;
  state.counters["peak_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024;
}

BENCHMARK(BM_Utf8DocumentPageTurn)->ArgName("last")->Arg(0)->Arg(1);
BENCHMARK(BM_CostlyBookRefused)->ArgName("epub")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FictionBookFacts)->ArgName("facts")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FictionBookTiming)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FictionBookPageTurnWhileTimed);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Make();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Remove();
  return 0;
}
