// One read of a page opens the document once and takes its status once,
// whatever it is, as strace sees the process do it.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/document/book_files.h"
#include "tests/document/document_files.h"
#include "tests/spawn.h"

namespace {

namespace fs = std::filesystem;

struct CCounts {
  int opens = 0;  // open calls naming the document
  int stats = 0;  // status calls on it, by name or by a descriptor of it
};

// The calls a trace made on `file` (strace -y names each descriptor's file).
CCounts CountCalls(const fs::path& trace, const fs::path& file) {
  CCounts counts;
  std::ifstream in(trace);
  const std::string named = "\"" + file.string() + "\"";
  const std::string byDescriptor = "<" + file.string() + ">";
  for (std::string line; std::getline(in, line);) {
    const std::string call = line.substr(line.find_first_not_of("0123456789 "));
    const bool about =
        line.find(named) != std::string::npos || line.find(byDescriptor) != std::string::npos;
    if (!about) continue;
    if (call.rfind("open", 0) == 0) ++counts.opens;
    if (call.rfind("stat", 0) == 0 || call.rfind("lstat", 0) == 0 || call.rfind("fstat", 0) == 0 ||
        call.rfind("newfstatat", 0) == 0 || call.rfind("statx", 0) == 0) {
      ++counts.stats;
    }
  }
  return counts;
}

// Runs the helper on `file` (under strace when `trace` is given) with the
// book cache in `cache`; its exit status.
int RunHelper(const fs::path& file, const fs::path& cache, const fs::path& trace = {}) {
  std::vector<std::string> argv;
  if (!trace.empty()) {
    argv = {"strace", "-f",
            "-y",     "-qq",
            "-o",     trace.string(),
            "-e",     "trace=open,openat,openat2,stat,lstat,fstat,newfstatat,statx"};
  }
  argv.push_back(OPEN_ONCE_HELPER);
  argv.push_back(file.string());
  const std::string cacheHome = "XDG_CACHE_HOME=" + cache.string();
  const std::string home = "HOME=" + cache.string();
  // The leak checker of a sanitizer build cannot run under ptrace.
  const std::string sanitizer = "ASAN_OPTIONS=detect_leaks=0";
  char* envp[] = {const_cast<char*>(cacheHome.c_str()), const_cast<char*>(home.c_str()),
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

}  // namespace

TEST(OpenOnce, OneReadOpensAndStatsTheDocumentOnce) {
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "no strace";
  struct CCase {
    const char* name;
    const char* file;
    std::string bytes;
    bool cachedBefore;  // a read before the traced one leaves the book's text cached
  };
  const std::vector<CCase> cases = {
      {"Windows-1251 text", "a.txt", std::string(1000, '\xE0'), false},
      {"UTF-8 text", "u.txt", "\xEF\xBB\xBF\xD0\xB0\xD0\xB1", false},
      {"book extracted", "b.fb2", FB2, false},
      {"book cached", "c.fb2", FB2, true},
      {"zipped book cached", "z.fb2.zip", ZipOf({{"book.fb2", FB2}}), true},
  };
  for (const CCase& c : cases) {
    CScratchFolder folder;
    const fs::path file = folder.Write(c.file, c.bytes);
    const fs::path cache = folder.Path() / "cache";
    fs::create_directories(cache);
    if (c.cachedBefore) ASSERT_EQ(RunHelper(file, cache), 0) << c.name;
    const fs::path trace = folder.Path() / "trace";
    const int status = RunHelper(file, cache, trace);
    if (status != 0 && !fs::exists(trace)) GTEST_SKIP() << "strace cannot trace here";
    ASSERT_EQ(status, 0) << c.name;
    const CCounts counts = CountCalls(trace, file);
    EXPECT_EQ(counts.opens, 1) << c.name;
    EXPECT_EQ(counts.stats, 1) << c.name;
  }
}
