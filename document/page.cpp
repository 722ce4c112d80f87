#include "document/page.h"

#include <limits>

int32_t PageCountForSize(int64_t size) {
  constexpr int64_t MAX_PAGES = std::numeric_limits<int32_t>::max();
  if (size < 0) size = 0;  // no such file size; read as empty rather than wrap
  const int64_t pages = size / PAGE_SIZE + 1;
  return static_cast<int32_t>(pages < MAX_PAGES ? pages : MAX_PAGES);
}
