// The process ends cleanly while a book's extraction it gave up still runs.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/document/document_files.h"
#include "tests/spawn.h"

TEST(ExitWhileExtracting, GivenUpExtractionOutlivesTheProgramsStaticObjects) {
  CScratchFolder folder;
  // The small book's facts (title, authors, chapters) are kept in memory when
  // the big one starts, so that the end of the process has them to destroy.
  std::string small =
      "<FictionBook><description><title-info><book-title>A title longer than "
      "any short string</book-title><author><first-name>Firstname</first-name>"
      "<last-name>Lastname of the author</last-name></author></title-info>"
      "</description><body>";
  for (int i = 0; i < 20; ++i) {
    small += "<section><title><p>Chapter number " + std::to_string(i) +
             " with a long name</p></title><p>Its text.</p></section>";
  }
  small += "</body></FictionBook>";
  std::string big = "<FictionBook><body><section>";
  for (int i = 0; i < 100000; ++i) big += "<p>word number " + std::to_string(i) + "</p>";
  big += "</section></body></FictionBook>";
  const std::filesystem::path smallBook = folder.Write("small.fb2", small);
  const std::filesystem::path bigBook = folder.Write("big.fb2", big);
  const std::filesystem::path err = folder.Path() / "err";

  const std::string cacheHome = "XDG_CACHE_HOME=" + (folder.Path() / "cache").string();
  const std::string sanitizer = "ASAN_OPTIONS=detect_leaks=0";
  char* envp[] = {const_cast<char*>(cacheHome.c_str()), const_cast<char*>(sanitizer.c_str()),
                  nullptr};
  const pid_t pid = SpawnProgram({EXIT_EXTRACTING_HELPER, smallBook.string(), bigBook.string()},
                                 envp, "", err.string());
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "status " << status << ": " << (std::ostringstream() << std::ifstream(err).rdbuf()).str();
}
