// What the extraction of a large book's text costs in memory, as the book
// cache extracts it (from the open file, with its facts):
//
//   BM_ExtractionMemory/fb2, /fb2zip, /epub
//       A FictionBook of about 150 MB, the same packed as .fb2.zip, and an
//       EPUB of the same paragraphs in 20 spine documents (about 150 MB
//       unpacked). Each extraction runs in a child process of its own;
//       peak_MiB is how far its resident size rose above where it began
//       (VmHWM less VmRSS at the start), text_MiB the text's size, and
//       peak_per_text their ratio (the text itself, which the extraction
//       returns, counts once in it).
//
//   BM_OpenMemory/fb2, /epub
//       The same, for the reader's whole first open of the book: its text
//       extracted and stored in the text cache (a fresh one), and its first
//       page read from there; text_MiB is the text of the extraction above.
//
// The book is read as a stream (a FictionBook from the file, a zip entry
// through libzip), so what remains is the text: the string it is gathered
// in doubles its capacity as it grows, and for a moment holds the old
// buffer and the copy of it, which makes the peak up to twice the text
// (1.9 times for these books, whatever their format).
//
// The books are written to the temporary folder and removed at the end.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "bookcache/document_open.h"
#include "document/book_facts.h"
#include "document/book_text.h"
#include "document/page_source.h"
#include "tests/document/book_files.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t BOOK_SIZE = 150'000'000;
constexpr int EPUB_DOCUMENTS = 20;

const char* const WORDS[] = {"город",  "стоял",  "на",     "реке",  "и",     "много",  "его",
                             "жители", "ходили", "к",      "воде",  "по",    "утрам",  "что",
                             "было",   "дальше", "никто",  "не",    "знал",  "но",     "все",
                             "ждали",  "весны",  "дорога", "лес",   "дом",   "окно",   "ветер",
                             "снег",   "солнце", "мост",   "берег", "школа", "письмо", "сад"};

// A paragraph of words drawn from WORDS, one in emphasis, different each
// time (`seed` moves on), so that the book packs about as a real one does.
std::string Paragraph(uint64_t& seed) {
  std::string p;
  for (int i = 0; i < 24; ++i) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    const char* word = WORDS[(seed >> 33) % std::size(WORDS)];
    if (!p.empty()) p += (seed >> 20) % 7 == 0 ? ", " : " ";
    p += i == 10 ? std::string("<emphasis>") + word + "</emphasis>" : word;
  }
  return p + ".";
}

struct CBooks {
  fs::path folder, fb2, fb2zip, epub;
};
CBooks g_books;

// A zip at `file` of the files `entries` (name in the zip, file on disk),
// deflated.
void WriteZip(const fs::path& file, const std::vector<std::pair<std::string, fs::path>>& entries) {
  int error = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("cannot make " + file.string());
  for (const auto& [name, source] : entries) {
    zip_source_t* data = zip_source_file(archive, source.c_str(), 0, -1);
    const zip_int64_t index = zip_file_add(archive, name.c_str(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error("cannot add " + name);
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
  }
  if (zip_close(archive) != 0) throw std::runtime_error("cannot write " + file.string());
}

void Make() {
  g_books.folder =
      fs::temp_directory_path() / ("slogo-book-memory-bench-" + std::to_string(::getpid()));
  fs::create_directories(g_books.folder);
  uint64_t seed = 1;
  g_books.fb2 = g_books.folder / "book.fb2";
  std::ofstream fb2(g_books.fb2, std::ios::binary);
  fb2 << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<FictionBook><body>";
  std::vector<std::ofstream> html;
  std::vector<std::pair<std::string, fs::path>> entries;
  std::vector<std::pair<std::string, std::string>> items;
  std::vector<std::string> spine;
  const fs::path container = g_books.folder / "container.xml";
  std::ofstream(container, std::ios::binary) << EpubContainer("content.opf");
  entries.push_back({"META-INF/container.xml", container});
  for (int d = 0; d < EPUB_DOCUMENTS; ++d) {
    const std::string id = "d" + std::to_string(d);
    const fs::path file = g_books.folder / (id + ".xhtml");
    html.emplace_back(file, std::ios::binary);
    html.back() << Xhtml("").substr(0, Xhtml("").find("</body>"));
    entries.push_back({id + ".xhtml", file});
    items.push_back({id, id + ".xhtml"});
    spine.push_back(id);
  }
  for (int section = 0; fb2.tellp() < BOOK_SIZE; ++section) {
    const std::string title = "Глава " + std::to_string(section + 1);
    std::string body = "<section><title><p>" + title + "</p></title>\n";
    std::string document = "<h2>" + title + "</h2>\n";
    for (int k = 0; k < 40; ++k) {
      const std::string paragraph = Paragraph(seed);
      body += "<p>" + paragraph + "</p>\n";
      std::string html = "<p>" + paragraph + "</p>\n";
      for (const auto& [from, to] :
           {std::pair{"<emphasis>", "<em>"}, std::pair{"</emphasis>", "</em>"}}) {
        html.replace(html.find(from), std::string(from).size(), to);
      }
      document += html;
    }
    fb2 << body << "</section>\n";
    html[section % EPUB_DOCUMENTS] << document;
  }
  fb2 << "</body></FictionBook>\n";
  fb2.close();
  for (std::ofstream& document : html) {
    document << "</body></html>\n";
    document.close();
  }
  const fs::path package = g_books.folder / "content.opf";
  std::ofstream(package, std::ios::binary) << EpubPackage(items, spine);
  entries.push_back({"content.opf", package});
  g_books.epub = g_books.folder / "book.epub";
  WriteZip(g_books.epub, entries);
  g_books.fb2zip = g_books.folder / "book.fb2.zip";
  WriteZip(g_books.fb2zip, {{"book.fb2", g_books.fb2}});
}

void Remove() {
  std::error_code ignored;
  fs::remove_all(g_books.folder, ignored);
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
int64_t StatusKiB(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1));
  }
  return -1;
}

struct CMemory {
  int64_t text = -1;  // bytes, -1: refused
  int64_t startKiB = 0;
  int64_t peakKiB = 0;
};

// The book's text extracted in a child process (with bOpen, the book opened
// as the reader opens it): what it cost there.
CMemory InChild(EBookFormat format, const fs::path& book, bool bOpen) {
  int pipe[2];
  if (::pipe(pipe) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe[0]);
    CMemory m;
    m.startKiB = StatusKiB("VmRSS");
    if (bOpen) {
      ::setenv("XDG_CACHE_HOME", (g_books.folder / ("cache-" + std::to_string(::getpid()))).c_str(),
               1);
      CPageSource source;
      if (ReadDocumentPage(source, book, 0).opened) m.text = 0;
    } else {
      const int fd = ::open(book.c_str(), O_RDONLY | O_CLOEXEC);
      CBookFacts facts;
      const auto text = ExtractBookText(format, fd, &facts);
      if (text) m.text = static_cast<int64_t>(text->size());
    }
    m.peakKiB = StatusKiB("VmHWM");
    [[maybe_unused]] ssize_t n = ::write(pipe[1], &m, sizeof m);
    ::_exit(0);
  }
  ::close(pipe[1]);
  CMemory m;
  if (pid < 0 || ::read(pipe[0], &m, sizeof m) != sizeof m) m = {};
  ::close(pipe[0]);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  return m;
}

void Memory(benchmark::State& state, EBookFormat format, const fs::path* book, bool bOpen) {
  CMemory m;
  for (auto _ : state) m = InChild(format, *book, bOpen);
  if (m.text < 0) {
    state.SkipWithError("the book was refused");
    return;
  }
  if (bOpen) m.text = InChild(format, *book, false).text;
  const double peak = static_cast<double>(m.peakKiB - m.startKiB) / 1024;
  const double text = static_cast<double>(m.text) / (1 << 20);
  state.counters["book_MiB"] = static_cast<double>(fs::file_size(*book)) / (1 << 20);
  state.counters["text_MiB"] = text;
  state.counters["peak_MiB"] = peak;
  state.counters["peak_per_text"] = peak / text;
}

void ExtractionMemory(benchmark::State& state, EBookFormat format, const fs::path* book) {
  Memory(state, format, book, false);
}
void OpenMemory(benchmark::State& state, EBookFormat format, const fs::path* book) {
  Memory(state, format, book, true);
}

BENCHMARK_CAPTURE(ExtractionMemory, fb2, EBookFormat::FictionBook, &g_books.fb2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ExtractionMemory, fb2zip, EBookFormat::ZippedFictionBook, &g_books.fb2zip)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ExtractionMemory, epub, EBookFormat::Epub, &g_books.epub)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OpenMemory, fb2, EBookFormat::FictionBook, &g_books.fb2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OpenMemory, epub, EBookFormat::Epub, &g_books.epub)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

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
