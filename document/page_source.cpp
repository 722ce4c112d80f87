#include "document/page_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "document/codepage.h"
#include "document/utf8.h"

static_assert(sizeof(off_t) == 8, "page offsets past 2 GiB need a 64-bit off_t");

namespace {

inline constexpr int MAX_UTF8_LENGTH = 4;
// Bytes of one page of a UTF-8 document at most: 380 characters of 4 bytes.
inline constexpr int MAX_PAGE_BYTES = MAX_UTF8_LENGTH * PAGE_SIZE;
// Smallest scan chunk: a whole sequence must fit before the chunk's end.
inline constexpr size_t MIN_SCAN_CHUNK = 16;
// Read size of the forward search from an index entry to a page.
inline constexpr int64_t SKIP_BLOCK = int64_t{1} << 16;
inline constexpr int64_t MAX_PAGES = std::numeric_limits<int32_t>::max();
inline constexpr uint8_t BOM[3] = {0xEF, 0xBB, 0xBF};

// What tells one state of a file from another. The device, inode and change
// time catch a file replaced or rewritten within the modification time's
// granularity, or with its modification time set back.
struct CFileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  int64_t size = 0;
  int64_t modifiedSec = 0;
  int64_t modifiedNsec = 0;
  int64_t changedSec = 0;
  int64_t changedNsec = 0;

  bool operator==(const CFileStamp&) const = default;
};

CFileStamp StampOf(const struct stat& st) {
  return {st.st_dev,          st.st_ino,         st.st_size,        st.st_mtim.tv_sec,
          st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

// Reads up to `count` bytes at `offset`. Returns the bytes read, fewer only
// at the end of the file, or -1 when the read fails.
int64_t ReadAt(int fd, uint8_t* buffer, int64_t count, int64_t offset) {
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd, buffer + done, static_cast<size_t>(count - done),
                              static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

// The character at `p` of a UTF-8 document: a byte that begins no
// well-formed sequence is one character U+FFFD. The scan and the page read
// both step through the text this way, so they agree on where each
// character, and so each page, begins.
int NextCharacter(const uint8_t* p, size_t available, char32_t* c) {
  const int length = DecodeUtf8(p, available, c);
  if (length > 0) return length;
  *c = 0xFFFD;
  return 1;
}

// Length of the run of ASCII bytes at the start of [p, p + count).
size_t AsciiRun(const uint8_t* p, size_t count) {
  constexpr uint64_t HIGH_BITS = 0x8080808080808080u;
  size_t run = 0;
  while (run + 8 <= count) {
    uint64_t word;
    std::memcpy(&word, p + run, 8);
    if (word & HIGH_BITS) break;
    run += 8;
  }
  while (run < count && p[run] < 0x80) ++run;
  return run;
}

}  // namespace

// The reading of one state of one file: its encoding, and for UTF-8 where
// pages begin. Offsets are of the file; the text runs from textStart (after
// the byte-order mark) to textEnd (the file size when scanned).
struct CPageSource::CIndex {
  std::string path;
  CFileStamp stamp;
  bool current = true;  // false: the file changed under the scan; rebuild next time
  bool utf8 = false;
  int64_t textStart = 0;
  int64_t textEnd = 0;
  int64_t characters = 0;
  // Start of page k * stride at marks[k], stride a power of two. Empty while
  // the text is ASCII, where page k starts at textStart + 380 k; only a
  // document with a byte-order mark and no multi-byte character ends the scan
  // that way.
  std::vector<int64_t> marks;
  int64_t stride = 1;
  size_t maxMarks = 2;  // even, so that halving keeps page k * stride at marks[k]
  // The page found last, where it starts and where the next one does: a page
  // turn in order reads no more than its own page.
  int32_t lastPage = -1;
  int64_t lastStart = 0;
  int64_t lastEnd = 0;

  int32_t PageCount() const {
    const int64_t pages = characters / PAGE_SIZE + 1;
    return static_cast<int32_t>(std::min(pages, MAX_PAGES));
  }

  // Keeps the start of page `page` when it is a multiple of the stride; the
  // scan calls it for every page in order. A full index drops every other
  // entry and doubles the stride.
  void AddPageStart(int64_t page, int64_t offset) {
    if ((page & (stride - 1)) != 0 || page >= MAX_PAGES) return;
    if (marks.size() == maxMarks) {
      for (size_t k = 0; 2 * k < marks.size(); ++k) marks[k] = marks[2 * k];
      marks.resize(marks.size() / 2);
      stride *= 2;
      if ((page & (stride - 1)) != 0) return;
    }
    marks.push_back(offset);
  }

  // Scans the document once: decides its encoding and, for UTF-8, where the
  // pages begin. Reads no more than the `size` bytes the file had when it was
  // stamped, `chunk` bytes at a time, calling `progress` after each read.
  // Returns false when the file cannot be read or `progress` gives up
  // (`*cancelled` set).
  bool Scan(int fd, int64_t size, size_t chunk, const CScanProgress& progress, bool* cancelled);

  // The offset `count` characters after `at`, or textEnd when the text ends
  // first; -1 when the read fails.
  int64_t Skip(int fd, int64_t at, int64_t count) const;

  // Reads page `page` of a UTF-8 document into `read`: at most 4 * 380 bytes,
  // after a forward search from the nearest index entry when the page is not
  // the one last read or the one after it. Clears read->opened when a read
  // fails.
  void ReadPage(int fd, int32_t page, CPageRead* read);
};

bool CPageSource::CIndex::Scan(int fd, int64_t size, size_t chunkSize,
                               const CScanProgress& progress, bool* cancelled) {
  // No bigger than the file: most documents are far below one chunk.
  const size_t chunk = static_cast<size_t>(
      std::min<int64_t>(static_cast<int64_t>(chunkSize), std::max<int64_t>(size, 1)));
  std::vector<uint8_t> buffer(chunk + MAX_UTF8_LENGTH);
  int64_t bufferOffset = 0;  // file offset of buffer[0]
  size_t held = 0;           // bytes of the file in the buffer
  bool atEnd = false;        // nothing past the buffer: the end of the scanned text

  // Moves the bytes from `at` on to the front of the buffer and reads more
  // after them, up to the size the file was stamped with.
  auto refill = [&](size_t at) -> bool {
    std::memmove(buffer.data(), buffer.data() + at, held - at);
    held -= at;
    bufferOffset += static_cast<int64_t>(at);
    const int64_t filled = bufferOffset + static_cast<int64_t>(held);
    const int64_t want = std::min(static_cast<int64_t>(buffer.size() - held), size - filled);
    const int64_t got = ReadAt(fd, buffer.data() + held, want, filled);
    if (got < 0) return false;
    held += static_cast<size_t>(got);
    if (got < want) current = false;  // the file shrank under the scan
    atEnd = got < want || filled + got == size;
    if (progress && !progress()) {
      *cancelled = true;
      return false;
    }
    return true;
  };

  if (!refill(0)) return false;
  const bool bom = held >= sizeof BOM && std::memcmp(buffer.data(), BOM, sizeof BOM) == 0;
  textStart = bom ? sizeof BOM : 0;
  size_t at = static_cast<size_t>(textStart);  // in the buffer
  int onPage = 0;                              // characters on the current page so far
  bool multibyte = false;

  for (;;) {
    // Before `safe` a whole sequence lies in the buffer, so none is judged
    // cut short where the scan's reads meet; past it the buffer is refilled.
    const size_t safe = atEnd ? held : held - (MAX_UTF8_LENGTH - 1);
    while (at < safe) {
      const uint8_t* p = buffer.data() + at;
      if (onPage == 0)
        AddPageStart(characters / PAGE_SIZE, bufferOffset + static_cast<int64_t>(at));
      size_t length;
      int count = 1;
      if (p[0] < 0x80) {
        // ASCII, the bulk of most text, goes a word at a time up to the page end.
        length = AsciiRun(p, std::min<size_t>(held - at, PAGE_SIZE - onPage));
        count = static_cast<int>(length);
      } else if (multibyte && p[0] >= 0xC2 && p[0] <= 0xDF && held - at >= 2 &&
                 (p[1] & 0xC0) == 0x80) {
        // Two bytes, the Cyrillic of Russian text. The first multi-byte
        // character goes the long way below.
        length = 2;
      } else {
        char32_t c;
        length = static_cast<size_t>(DecodeUtf8(p, held - at, &c));
        if (length == 0) {
          if (!bom) {
            // Not UTF-8: a Windows-1251 document, whose pages need no index.
            marks.clear();
            marks.shrink_to_fit();
            utf8 = false;
            return true;
          }
          length = 1;  // one U+FFFD, as NextCharacter reads it
        } else {
          multibyte = true;
        }
      }
      at += length;
      characters += count;
      onPage += count;
      if (onPage == PAGE_SIZE) onPage = 0;
    }
    if (atEnd) break;
    if (!refill(at)) return false;
    at = 0;
  }

  textEnd = bufferOffset + static_cast<int64_t>(at);
  // The text fills its last page: one empty page follows, starting at the end.
  if (onPage == 0) AddPageStart(characters / PAGE_SIZE, textEnd);
  utf8 = bom || multibyte;
  if (!multibyte) {
    marks.clear();
    marks.shrink_to_fit();
  }
  return true;
}

int64_t CPageSource::CIndex::Skip(int fd, int64_t at, int64_t count) const {
  std::vector<uint8_t> block;
  while (count > 0 && at < textEnd) {
    const int64_t want = std::min(SKIP_BLOCK + MAX_UTF8_LENGTH - 1, textEnd - at);
    block.resize(static_cast<size_t>(want));
    const int64_t got = ReadAt(fd, block.data(), want, at);
    if (got < 0) return -1;
    if (got == 0) return textEnd;  // the file shrank since the scan
    // As in the scan: a sequence is judged whole only where all of it was read.
    const bool end = got < want || at + got == textEnd;
    const int64_t safe = end ? got : got - (MAX_UTF8_LENGTH - 1);
    int64_t i = 0;
    while (i < safe && count > 0) {
      if (block[static_cast<size_t>(i)] < 0x80) {
        const auto run = static_cast<int64_t>(
            AsciiRun(block.data() + i, static_cast<size_t>(std::min(safe - i, count))));
        i += run;
        count -= run;
      } else {
        char32_t c;
        i += NextCharacter(block.data() + i, static_cast<size_t>(got - i), &c);
        --count;
      }
    }
    at += i;
  }
  return std::min(at, textEnd);
}

namespace {

void ReadCp1251Page(int fd, int32_t page, int64_t size, CPageRead* read) {
  read->pageCount = PageCountForSize(size);
  if (page < 0) return;
  const int64_t got = ReadAt(fd, read->bytes.data(), PAGE_SIZE, PageOffset(page));
  if (got < 0) {
    read->opened = false;
    return;
  }
  read->bytesRead = static_cast<int>(got);
  for (int i = 0; i < read->bytesRead; ++i) read->shown[i] = Cp1251ToWide(read->bytes[i]);
}

}  // namespace

void CPageSource::CIndex::ReadPage(int fd, int32_t page, CPageRead* read) {
  read->pageCount = PageCount();
  if (page < 0 || page >= read->pageCount) return;
  int64_t start;
  if (marks.empty()) {
    start = textStart + PageOffset(page);
  } else if (page == lastPage) {
    start = lastStart;
  } else if (lastPage >= 0 && page == lastPage + 1) {
    start = lastEnd;
  } else {
    const int64_t mark = page / stride;
    start = Skip(fd, marks[static_cast<size_t>(mark)], (page - mark * stride) * PAGE_SIZE);
    if (start < 0) {
      read->opened = false;
      return;
    }
  }
  const int64_t length = std::clamp<int64_t>(textEnd - start, 0, MAX_PAGE_BYTES);
  uint8_t raw[MAX_PAGE_BYTES];
  const int64_t got = ReadAt(fd, raw, length, start);
  if (got < 0) {
    read->opened = false;
    return;
  }
  // Fewer bytes than indexed: the file shrank since the scan. The page ends
  // there; the next read sees the new size and scans again.
  int n = 0;
  int64_t at = 0;
  for (; at < got && n < PAGE_SIZE; ++n) {
    char32_t c;
    at += NextCharacter(raw + at, static_cast<size_t>(got - at), &c);
    read->bytes[n] = WideToCp1251(c);
    read->shown[n] = c;
  }
  read->bytesRead = n;
  if (got == length) {
    lastPage = page;
    lastStart = start;
    lastEnd = start + at;
  } else {
    lastPage = -1;
  }
}

CPageSource::CPageSource(size_t scanChunk, size_t indexEntries)
    : m_nScanChunk(std::max(scanChunk, MIN_SCAN_CHUNK)),
      m_nIndexEntries(std::max<size_t>(indexEntries + indexEntries % 2, 2)) {}
CPageSource::~CPageSource() = default;

void CPageSource::SetScanProgress(CScanProgress progress) { m_progress = std::move(progress); }

size_t CPageSource::IndexBytes() const {
  return m_index ? m_index->marks.capacity() * sizeof(int64_t) : 0;
}

CPageRead CPageSource::Read(int fd, const struct stat& identity, const std::filesystem::path& file,
                            int32_t page) {
  CPageRead read;
  if (fd < 0 || !S_ISREG(identity.st_mode)) return read;
  const CFileStamp stamp = StampOf(identity);
  if (!m_index || !m_index->current || m_index->stamp != stamp || m_index->path != file.native()) {
    m_index.reset();
    try {
      auto index = std::make_unique<CIndex>();
      index->path = file.native();
      index->stamp = stamp;
      index->maxMarks = m_nIndexEntries;
      if (!index->Scan(fd, stamp.size, m_nScanChunk, m_progress, &read.cancelled)) {
        return read;
      }
      m_index = std::move(index);
    } catch (const std::bad_alloc&) {
      return read;  // no room for the scan's buffer
    }
  }

  read.opened = true;
  read.utf8 = m_index->utf8;
  if (read.utf8) {
    m_index->ReadPage(fd, page, &read);
  } else {
    ReadCp1251Page(fd, page, stamp.size, &read);
  }
  if (!read.opened) return CPageRead{};
  std::fill(read.bytes.begin() + read.bytesRead, read.bytes.end(), uint8_t{' '});
  std::fill(read.shown.begin() + read.bytesRead, read.shown.end(), U' ');
  return read;
}
