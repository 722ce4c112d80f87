#pragma once
// Reading one page of a document file.
//
// A document is Windows-1251 unless it is UTF-8: it begins with the UTF-8
// byte-order mark, or its bytes are valid UTF-8 with at least one multi-byte
// sequence. The choice is made at every read, from the file as it is then.
//
// Windows-1251: page k is bytes [380 k, 380 k + 380); size / 380 + 1 pages.
// UTF-8: page k is characters [380 k, 380 k + 380), the mark not counted;
// characters / 380 + 1 pages. Each character becomes its Windows-1251 byte in
// the page ('?' where it has none), so one page byte is one character either
// way.
//
// The file is opened and closed at every read and never held open. For UTF-8
// the start of every page is kept in an index, rebuilt only when the file's
// path, size or modification time changes (or its inode or change time, which
// catch a rewrite that keeps the other two), so that a page turn does not
// rescan the file.
//
// A book (.fb2, .fb2.zip, .epub) is read as the UTF-8 text extracted from it
// (book_cache.h); it cannot be opened when it cannot be read as a book.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "document/page.h"

struct CPageRead {
  bool opened = false;      // false: the file could not be opened or read
  bool utf8 = false;        // the document was read as UTF-8
  int32_t pageCount = 0;    // pages of the document, capped at INT32_MAX
  int bytesRead = 0;        // characters of the document on this page, 0..380
  // The page: bytesRead bytes of the document, then spaces up to 380.
  std::array<uint8_t, PAGE_SIZE> bytes{};
  // What each page byte shows on screen: the character as written (for
  // UTF-8 the document's own character, which may have no Windows-1251
  // byte), a space for each filling byte.
  std::array<char32_t, PAGE_SIZE> shown{};
};

class CPageSource {
 public:
  CPageSource();
  ~CPageSource();
  CPageSource(const CPageSource&) = delete;
  CPageSource& operator=(const CPageSource&) = delete;

  // Reads page `page` (any int32: negative or past the end gives an empty,
  // all-space last page) of `file`. Never throws.
  CPageRead Read(const std::filesystem::path& file, int32_t page);

 private:
  struct CIndex;
  std::unique_ptr<CIndex> m_index;
};
