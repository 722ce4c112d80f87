// Page turns of the document core: CPageSource::Read plus RewritePageBytes,
// at the first, a middle and the last page of large documents, to show that
// the cost of a page does not grow with its index. The first read of a file
// scans it once (encoding and page index); that cost is measured apart, with
// the longest time between two calls of the scan's progress callback (where
// the reader window lets its events through) and the bytes the index keeps.
//
// A UTF-8 index keeps the start of every k-th page only. Reading the same
// page again, or the page after the one last read, needs no search; a jump
// to a page just before an index entry (PageJump) reads forward the most.
//
// Files, made in the temporary folder and removed at the end:
//   1 GiB Windows-1251, sparse: Russian text on its first and last pages,
//     a hole of zero bytes between; the first Cyrillic byte settles the
//     encoding, so its first read scans almost nothing.
//   1 GiB of zero bytes, sparse: all ASCII, so the first read must scan all
//     of it to rule out UTF-8; the worst case of that scan.
//   100 MB UTF-8 Russian text: the first read builds the page index.
//   8 GiB UTF-8, sparse: "ж", then zero bytes: 22.6 million pages, the index
//     as coarse as it gets here.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "bookcache/document_open.h"
#include "document/codepage.h"
#include "document/page.h"
#include "document/page_source.h"
#include "document/rewrite.h"

namespace {

constexpr int64_t GIB = int64_t{1} << 30;
constexpr int64_t UTF8_SIZE = 100'000'000;
constexpr int64_t HUGE_UTF8_SIZE = int64_t{8} << 30;

const std::u32string RUSSIAN =
    U"Город стоял на реке, и много его жителей ходили к воде по утрам. Что было "
    U"дальше, никто не знал, но все ждали весны.\r\n";

std::string Utf8(std::u32string_view text) {
  std::string bytes;
  for (char32_t c : text) {
    if (c < 0x80) {
      bytes += static_cast<char>(c);
    } else {  // the text holds nothing past U+07FF
      bytes += static_cast<char>(0xC0 | c >> 6);
      bytes += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return bytes;
}

struct CFiles {
  std::filesystem::path cp1251;
  std::filesystem::path zeros;
  std::filesystem::path utf8;
  std::filesystem::path hugeUtf8;
  int32_t cp1251Last = 0;
  int32_t zerosLast = 0;
  int32_t utf8Last = 0;
  int32_t hugeUtf8Last = 0;
};
CFiles g_files;

void Make() {
  const auto folder = std::filesystem::temp_directory_path();
  const std::string stem = "slogo-bench-" + std::to_string(::getpid());
  g_files.cp1251 = folder / (stem + "-cp1251.txt");
  g_files.zeros = folder / (stem + "-zeros.txt");
  g_files.utf8 = folder / (stem + "-utf8.txt");
  g_files.hugeUtf8 = folder / (stem + "-huge-utf8.txt");

  std::string page;
  for (const char32_t c : RUSSIAN) page += static_cast<char>(WideToCp1251(c));
  page.resize(PAGE_SIZE, ' ');
  {
    std::ofstream out(g_files.cp1251, std::ios::binary);
    out << page;
    out.seekp(GIB - PAGE_SIZE);
    out << page;
  }
  std::filesystem::resize_file(g_files.cp1251, GIB);
  { std::ofstream out(g_files.zeros, std::ios::binary); }
  std::filesystem::resize_file(g_files.zeros, GIB);

  const std::string line = Utf8(RUSSIAN);
  int64_t characters = 0;
  {
    std::ofstream out(g_files.utf8, std::ios::binary);
    for (int64_t written = 0; written + static_cast<int64_t>(line.size()) <= UTF8_SIZE;
         written += static_cast<int64_t>(line.size())) {
      out << line;
      characters += static_cast<int64_t>(RUSSIAN.size());
    }
  }
  { std::ofstream(g_files.hugeUtf8, std::ios::binary) << "\xD0\xB6"; }
  std::filesystem::resize_file(g_files.hugeUtf8, HUGE_UTF8_SIZE);
  g_files.hugeUtf8Last = static_cast<int32_t>((HUGE_UTF8_SIZE - 1) / PAGE_SIZE);

  g_files.cp1251Last = PageCountForSize(GIB) - 1;
  g_files.zerosLast = g_files.cp1251Last;
  g_files.utf8Last = static_cast<int32_t>(characters / PAGE_SIZE);
}

void Remove() {
  std::error_code ignored;
  std::filesystem::remove(g_files.cp1251, ignored);
  std::filesystem::remove(g_files.zeros, ignored);
  std::filesystem::remove(g_files.utf8, ignored);
  std::filesystem::remove(g_files.hugeUtf8, ignored);
}

int32_t PageOf(int64_t which, int32_t last) {
  return which == 0 ? 0 : which == 1 ? last / 2 : last;
}

// A page turn on a file whose index is built: Read and RewritePageBytes.
void PageTurn(benchmark::State& state, const std::filesystem::path& file, int32_t last) {
  const int32_t page = PageOf(state.range(0), last);
  CPageSource source;
  ReadDocumentPage(source, file, page);  // builds the index, outside the timing
  for (auto _ : state) {
    CPageRead read = ReadDocumentPage(source, file, page);
    RewritePageBytes(read.bytes.data());
    benchmark::DoNotOptimize(read);
  }
  const CPageRead read = ReadDocumentPage(source, file, page);
  if (!read.opened) state.SkipWithError("document did not open");
  state.counters["page"] = page;
  state.counters["bytesRead"] = read.bytesRead;
}

// A jump to page `page`, then to another far away, and back: neither is the
// page last read nor the one after it. Their low ten bits are set, so with
// any index stride up to 1024 each lies just before an index entry: the
// longest search forward.
void PageJump(benchmark::State& state, const std::filesystem::path& file, int32_t last) {
  const int32_t pages[2] = {std::min(last / 2 | 0x3FF, last), std::min(last / 3 | 0x3FF, last)};
  CPageSource source;
  ReadDocumentPage(source, file, 0);
  int k = 0;
  for (auto _ : state) {
    CPageRead read = ReadDocumentPage(source, file, pages[k ^= 1]);
    RewritePageBytes(read.bytes.data());
    benchmark::DoNotOptimize(read);
  }
  state.counters["page"] = pages[0];
  state.counters["indexKiB"] = static_cast<double>(source.IndexBytes()) / 1024;
}

// Turning pages in order from the middle on, as reading does.
void NextPage(benchmark::State& state, const std::filesystem::path& file, int32_t last) {
  CPageSource source;
  int32_t page = last / 2;
  ReadDocumentPage(source, file, page);
  for (auto _ : state) {
    if (++page > last) page = last / 2;
    CPageRead read = ReadDocumentPage(source, file, page);
    RewritePageBytes(read.bytes.data());
    benchmark::DoNotOptimize(read);
  }
}

// The first read of a file: the scan that settles the encoding and builds
// the page index, then the page. longestGapMs: the longest stretch without a
// progress call, from the start of the read to its end.
void FirstRead(benchmark::State& state, const std::filesystem::path& file) {
  using CClock = std::chrono::steady_clock;
  double longest = 0;
  size_t indexBytes = 0;
  for (auto _ : state) {
    CPageSource source;
    CClock::time_point previous = CClock::now();
    const auto gap = [&] {
      const CClock::time_point now = CClock::now();
      longest =
          std::max(longest, std::chrono::duration<double, std::milli>(now - previous).count());
      previous = now;
    };
    source.SetScanProgress([&] {
      gap();
      return true;
    });
    CPageRead read = ReadDocumentPage(source, file, 0);
    gap();
    benchmark::DoNotOptimize(read);
    indexBytes = source.IndexBytes();
  }
  state.counters["longestGapMs"] = longest;
  state.counters["indexKiB"] = static_cast<double>(indexBytes) / 1024;
}

void BM_Cp1251PageTurn(benchmark::State& state) {
  PageTurn(state, g_files.cp1251, g_files.cp1251Last);
}
void BM_Utf8PageTurn(benchmark::State& state) { PageTurn(state, g_files.utf8, g_files.utf8Last); }
void BM_Utf8PageJump(benchmark::State& state) { PageJump(state, g_files.utf8, g_files.utf8Last); }
void BM_Utf8NextPage(benchmark::State& state) { NextPage(state, g_files.utf8, g_files.utf8Last); }
void BM_HugeUtf8PageJump(benchmark::State& state) {
  PageJump(state, g_files.hugeUtf8, g_files.hugeUtf8Last);
}
void BM_HugeUtf8NextPage(benchmark::State& state) {
  NextPage(state, g_files.hugeUtf8, g_files.hugeUtf8Last);
}
void BM_Cp1251FirstRead(benchmark::State& state) { FirstRead(state, g_files.cp1251); }
void BM_AsciiFirstRead(benchmark::State& state) { FirstRead(state, g_files.zeros); }
void BM_Utf8FirstRead(benchmark::State& state) { FirstRead(state, g_files.utf8); }
void BM_HugeUtf8FirstRead(benchmark::State& state) { FirstRead(state, g_files.hugeUtf8); }

// Argument: 0 the first page, 1 a middle page, 2 the last page.
BENCHMARK(BM_Cp1251PageTurn)->ArgName("page")->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_Utf8PageTurn)->ArgName("page")->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_Utf8PageJump);
BENCHMARK(BM_Utf8NextPage);
BENCHMARK(BM_HugeUtf8PageJump)->Iterations(200);
BENCHMARK(BM_HugeUtf8NextPage)->Iterations(2000);
BENCHMARK(BM_Cp1251FirstRead);
BENCHMARK(BM_AsciiFirstRead)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Utf8FirstRead)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_HugeUtf8FirstRead)->Unit(benchmark::kMillisecond)->Iterations(1);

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
