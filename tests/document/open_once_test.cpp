// One read of a page, and one whole open of a document by the reader (its
// first page, its place in the history, its facts, its speech timing), open
// the document once and take its status once, whatever it is, as strace sees
// the process do it.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/document/book_files.h"
#include "tests/document/document_files.h"
#include "tests/spawn.h"

namespace {

namespace fs = std::filesystem;

struct CCounts {
  int opens = 0;  // open calls naming the file
  int stats = 0;  // status calls on it, by name or by a descriptor of it
};

// The calls a trace made on the files that `about` takes (strace -y names
// each descriptor's file, as <path>); with `succeeded`, only those that did
// not fail.
CCounts CountCalls(const fs::path& trace, const std::function<bool(const std::string&)>& about,
                   bool succeeded = false) {
  CCounts counts;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    const size_t start = line.find_first_not_of("0123456789 ");
    if (start == std::string::npos) continue;
    const std::string call = line.substr(start);
    if (succeeded && call.find(") = -1 ") != std::string::npos) continue;
    // Every quoted name and descriptor's file the call names.
    bool named = false;
    for (size_t at = 0; !named && at < call.size(); ++at) {
      const char close = call[at] == '"' ? '"' : call[at] == '<' ? '>' : '\0';
      if (close == '\0') continue;
      const size_t end = call.find(close, at + 1);
      if (end == std::string::npos) break;
      named = about(call.substr(at + 1, end - at - 1));
      at = end;
    }
    if (!named) continue;
    if (call.rfind("open", 0) == 0) ++counts.opens;
    if (call.rfind("stat", 0) == 0 || call.rfind("lstat", 0) == 0 || call.rfind("fstat", 0) == 0 ||
        call.rfind("newfstatat", 0) == 0 || call.rfind("statx", 0) == 0) {
      ++counts.stats;
    }
  }
  return counts;
}

CCounts CountCalls(const fs::path& trace, const fs::path& file) {
  return CountCalls(trace, [&](const std::string& name) { return name == file.string(); });
}

// Runs `helper` on `file` (under strace when `trace` is given) with the book
// cache, the history and the documents under `home`; its exit status.
int RunHelper(const char* helper, const fs::path& file, const fs::path& home,
              const fs::path& trace = {}) {
  std::vector<std::string> argv;
  if (!trace.empty()) {
    argv = {"strace", "-f",
            "-y",     "-qq",
            "-o",     trace.string(),
            "-e",     "trace=open,openat,openat2,stat,lstat,fstat,newfstatat,statx"};
  }
  argv.push_back(helper);
  argv.push_back(file.string());
  const std::string cacheHome = "XDG_CACHE_HOME=" + (home / "cache").string();
  const std::string homeVariable = "HOME=" + home.string();
  // The leak checker of a sanitizer build cannot run under ptrace.
  const std::string sanitizer = "ASAN_OPTIONS=detect_leaks=0";
  char* envp[] = {const_cast<char*>(cacheHome.c_str()), const_cast<char*>(homeVariable.c_str()),
                  const_cast<char*>(sanitizer.c_str()), nullptr};
  const pid_t pid = SpawnProgram(argv, envp);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::string FB2 =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><FictionBook><body><section><p>"
    "\xD0\x9C\xD0\xB0\xD0\xBC\xD0\xB0 \xD0\xBC\xD1\x8B\xD0\xBB\xD0\xB0 "
    "\xD1\x80\xD0\xB0\xD0\xBC\xD1\x83.</p></section></body></FictionBook>";

struct CCase {
  const char* name;
  const char* file;
  std::string bytes;
  bool cachedBefore;  // a run before the traced one leaves the book's text cached
};

// Runs `helper` on each case under strace: the document, and a book's text
// in the cache once found, are each opened once and stat-ed once.
void ExpectEachOpenedOnce(const char* helper, const std::vector<CCase>& cases) {
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "no strace";
  for (const CCase& c : cases) {
    CScratchFolder folder;
    const fs::path file = folder.Write(c.file, c.bytes);
    const fs::path home = folder.Path() / "home";
    fs::create_directories(home / "cache");
    if (c.cachedBefore) ASSERT_EQ(RunHelper(helper, file, home), 0) << c.name;
    const fs::path trace = folder.Path() / "trace";
    const int status = RunHelper(helper, file, home, trace);
    if (status != 0 && !fs::exists(trace)) GTEST_SKIP() << "strace cannot trace here";
    ASSERT_EQ(status, 0) << c.name;
    const CCounts counts = CountCalls(trace, file);
    EXPECT_EQ(counts.opens, 1) << c.name;
    EXPECT_EQ(counts.stats, 1) << c.name;
    const std::string books = (home / "cache" / "slogo" / "books").string() + "/";
    const CCounts text = CountCalls(
        trace,
        [&](const std::string& name) { return name.starts_with(books) && name.ends_with(".txt"); },
        true);
    const bool book = !std::string_view(c.file).ends_with(".txt");
    EXPECT_EQ(text.opens, book ? 1 : 0) << c.name;
    EXPECT_EQ(text.stats, book ? 1 : 0) << c.name;
  }
}

}  // namespace

TEST(OpenOnce, OneReadOpensAndStatsTheDocumentOnce) {
  ExpectEachOpenedOnce(OPEN_ONCE_HELPER,
                       {
                           {"Windows-1251 text", "a.txt", std::string(1000, '\xE0'), false},
                           {"UTF-8 text", "u.txt", "\xEF\xBB\xBF\xD0\xB0\xD0\xB1", false},
                           {"book extracted", "b.fb2", FB2, false},
                           {"book cached", "c.fb2", FB2, true},
                           {"zipped book cached", "z.fb2.zip", ZipOf({{"book.fb2", FB2}}), true},
                       });
}

// The reader's OpenDocument on the program's platform, until the document's
// speech is timed.
TEST(OpenOnce, OneWholeOpenOpensAndStatsTheDocumentOnce) {
  // Chapters of more than a page each, so that the facts and the timing
  // have places to find and pages to read.
  std::string longBook = FB2;
  std::string chapter = "<section><title><p>I</p></title><p>";
  for (int i = 0; i < 40; ++i) chapter += "\xD0\x9C\xD0\xB0\xD0\xBC\xD0\xB0 ";
  chapter += "</p></section>";
  for (int i = 0; i < 3; ++i) longBook.insert(longBook.find("</body>"), chapter);
  const std::string epub = ZipOf({{"META-INF/container.xml", EpubContainer("content.opf")},
                                  {"content.opf", EpubPackage({{"c1", "c1.xhtml"}}, {"c1"})},
                                  {"c1.xhtml", Xhtml("<p>\xD0\x9C\xD0\xB0\xD0\xBC\xD0\xB0</p>")}});
  ExpectEachOpenedOnce(
      OPEN_WHOLE_HELPER,
      {
          // Several pages, so that the timing reads more than the first.
          {"Windows-1251 text", "a.txt", std::string(2000, '\xE0'), false},
          {"UTF-8 text", "u.txt", "\xEF\xBB\xBF" + std::string(500, 'a') + "\xD0\xB0", false},
          {"book extracted", "b.fb2", longBook, false},
          {"book cached", "c.fb2", longBook, true},
          {"zipped book cached", "z.fb2.zip", ZipOf({{"book.fb2", longBook}}), true},
          {"EPUB cached", "e.epub", epub, true},
      });
}
