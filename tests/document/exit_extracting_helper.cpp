// Opens the small book named by its first argument, then gives up the wait for
// the big one named by its second and returns from main while that book is
// still being extracted, as the reader does when told to end then. The book
// cache is $XDG_CACHE_HOME/slogo/books. Exits 0 when the exit went well.

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "bookcache/book_cache.h"

namespace {

char g_books[4096];  // the cache folder, set before main returns

// The texts stored in g_books; found with no allocation, for it runs at the
// very end of the exit.
int StoredTexts() {
  const int folder = ::open(g_books, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return 0;
  int texts = 0;
  alignas(8) char entries[8192];
  for (long n; (n = ::syscall(SYS_getdents64, folder, entries, sizeof entries)) > 0;) {
    for (long at = 0; at < n;) {
      const char* name = entries + at + 19;  // d_ino, d_off, d_reclen, d_type
      const size_t length = std::strlen(name);
      if (length > 4 && std::strcmp(name + length - 4, ".txt") == 0) ++texts;
      unsigned short size;
      std::memcpy(&size, entries + at + 16, sizeof size);
      at += size;
    }
  }
  ::close(folder);
  return texts;
}

// Constructed before the program's other static objects, so destroyed after
// them: the end of the exit waits here, up to 10 s, until both texts are
// stored, so that the given-up extraction finishes while the other static
// objects are already gone.
struct CLastToGo {
  ~CLastToGo() {
    if (g_books[0] == '\0') return;
    const timespec pause{0, 10 * 1000 * 1000};
    for (int i = 0; i < 1000 && StoredTexts() < 2; ++i) ::nanosleep(&pause, nullptr);
    ::nanosleep(&pause, nullptr);
  }
};
__attribute__((init_priority(101))) CLastToGo g_lastToGo;

}  // namespace

int main(int argc, char** argv) {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (argc != 3 || cache == nullptr) return 2;
  const int small = OpenBookText(argv[1]);
  if (small < 0) return 3;
  ::close(small);
  if (OpenBookText(argv[2], [] { return false; }) != BOOK_TEXT_GIVEN_UP) return 4;
  std::snprintf(g_books, sizeof g_books, "%s/slogo/books", cache);
  return 0;
}
