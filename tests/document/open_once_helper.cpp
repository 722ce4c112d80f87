// Reads page 0 of the document named by its argument as the reader does, for
// a test that counts the system calls it makes. Prints the page count;
// exits 1 when the document cannot be opened.

#include <cstdio>

#include "bookcache/document_open.h"
#include "document/page_source.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  CPageSource source;
  source.SetScanProgress([] { return true; });  // a book is extracted on a worker thread
  const CPageRead read = ReadDocumentPage(source, argv[1], 0);
  std::printf("%d\n", read.pageCount);
  return read.opened ? 0 : 1;
}
