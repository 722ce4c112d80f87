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
// the start of every k-th page is kept in an index, rebuilt only when the
// file's path, size or modification time changes (or its inode or change
// time, which catch a rewrite that keeps the other two), so that a page turn
// does not rescan the file. The index holds at most `indexEntries` starts
// whatever the document's size: k doubles whenever it would hold more, and a
// page is found by reading forward from the start before it (at most k - 1
// pages; the page after the one last read is found at once).
//
// The scan that builds the index reads `scanChunk` bytes at a time and calls
// the scan progress callback after each read, so that a caller can keep
// handling its events through the scan of a huge document, or give it up.
//
// The source reads what it is handed, opened once by its caller: the
// document's own bytes, or for a book the UTF-8 text extracted from it.

#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "document/page.h"

struct CPageRead {
  bool opened = false;     // false: the file could not be opened or read
  bool cancelled = false;  // the scan progress callback gave the read up (opened is false)
  bool utf8 = false;       // the document was read as UTF-8
  int32_t pageCount = 0;   // pages of the document, capped at INT32_MAX
  int bytesRead = 0;       // characters of the document on this page, 0..380
  // The page: bytesRead bytes of the document, then spaces up to 380.
  std::array<uint8_t, PAGE_SIZE> bytes{};
  // What each page byte shows on screen: the character as written (for
  // UTF-8 the document's own character, which may have no Windows-1251
  // byte), a space for each filling byte.
  std::array<char32_t, PAGE_SIZE> shown{};
};

class CPageSource {
 public:
  // Bytes of one read of the index scan: few system calls for a 1 GiB
  // document, small enough to be no burden.
  static constexpr size_t DEFAULT_SCAN_CHUNK = size_t{1} << 20;
  // Page starts kept: 512 KiB of index. A 100 MB Russian document keeps every
  // fourth page; 64 GiB every 2048th, about 1.5 MB read to find a page.
  static constexpr size_t DEFAULT_INDEX_ENTRIES = size_t{1} << 16;

  // `scanChunk` at least 16 bytes and `indexEntries` at least 2 (smaller
  // values are taken as those); an odd `indexEntries` is rounded up.
  explicit CPageSource(size_t scanChunk = DEFAULT_SCAN_CHUNK,
                       size_t indexEntries = DEFAULT_INDEX_ENTRIES);
  ~CPageSource();
  CPageSource(const CPageSource&) = delete;
  CPageSource& operator=(const CPageSource&) = delete;

  // Called on the reading thread after each read of the index scan, that is
  // at least once every `scanChunk` bytes scanned. Returning false gives the
  // read up: it returns with `cancelled` set, keeps no index, and the next
  // read scans again. It must not call Read of this source.
  using CScanProgress = std::function<bool()>;
  void SetScanProgress(CScanProgress progress);
  const CScanProgress& ScanProgress() const { return m_progress; }

  // Reads page `page` (any int32: negative or past the end gives an empty,
  // all-space last page) of the text open as `fd`, whose status is
  // `identity`, the text of `file`. The index is kept for `file` in that
  // state. Throws nothing but what the scan progress callback throws.
  CPageRead Read(int fd, const struct stat& identity, const std::filesystem::path& file,
                 int32_t page);

  // Bytes the page index holds now (for figures: it is bounded).
  size_t IndexBytes() const;

 private:
  struct CIndex;
  std::unique_ptr<CIndex> m_index;
  size_t m_nScanChunk;
  size_t m_nIndexEntries;
  CScanProgress m_progress;
};
