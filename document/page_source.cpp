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

#include "document/book_cache.h"
#include "document/book_text.h"
#include "document/codepage.h"
#include "document/utf8.h"

static_assert(sizeof(off_t) == 8, "page offsets past 2 GiB need a 64-bit off_t");

namespace {

inline constexpr int MAX_UTF8_LENGTH = 4;
// Bytes of one page of a UTF-8 document at most: 380 characters of 4 bytes.
inline constexpr int MAX_PAGE_BYTES = MAX_UTF8_LENGTH * PAGE_SIZE;
// Read size of the scan that builds the index. Big enough that the scan of a
// 1 GiB document costs few system calls, small enough to be no burden.
inline constexpr size_t SCAN_CHUNK = size_t{1} << 20;
inline constexpr int64_t MAX_PAGES = std::numeric_limits<int32_t>::max();
inline constexpr uint8_t BOM[3] = {0xEF, 0xBB, 0xBF};

// An open document, closed when it goes out of scope.
class CFile {
 public:
  // O_NONBLOCK: opening a FIFO must not wait for a writer. It has no effect
  // on the regular files that are read afterwards.
  explicit CFile(const std::filesystem::path& path)
      : m_nFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)) {}
  explicit CFile(int fd) : m_nFd(fd) {}
  ~CFile() {
    if (m_nFd >= 0) ::close(m_nFd);
  }
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;

  int Fd() const { return m_nFd; }

 private:
  int m_nFd;
};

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
// each page begins. Offsets are of the file; the text runs from textStart
// (after the byte-order mark) to textEnd (the file size when scanned).
struct CPageSource::CIndex {
  std::string path;
  CFileStamp stamp;
  bool current = true;  // false: the file changed under the scan; rebuild next time
  bool utf8 = false;
  int64_t textStart = 0;
  int64_t textEnd = 0;
  int64_t characters = 0;
  // Start of page k at pageStarts[k]. Empty while the text is ASCII, where
  // page k starts at textStart + 380 k; only a document with a byte-order
  // mark and no multi-byte character ends the scan that way.
  std::vector<int64_t> pageStarts;

  int32_t PageCount() const {
    const int64_t pages = characters / PAGE_SIZE + 1;
    return static_cast<int32_t>(std::min(pages, MAX_PAGES));
  }
  int64_t PageStart(int32_t page) const {
    return pageStarts.empty() ? textStart + PageOffset(page) : pageStarts[page];
  }
  int64_t PageEnd(int32_t page) const {
    return page + 1 < PageCount() ? PageStart(page + 1) : textEnd;
  }

  // Scans the document once: decides its encoding and, for UTF-8, where each
  // page begins. Reads no more than the `size` bytes the file had when it was
  // stamped. Returns false when the file cannot be read.
  bool Scan(int fd, int64_t size);

  // Reads page `page` of a UTF-8 document into `read`: one seek, at most
  // 4 * 380 bytes. Clears read->opened when the read fails.
  void ReadPage(int fd, int32_t page, CPageRead* read) const;
};

bool CPageSource::CIndex::Scan(int fd, int64_t size) {
  // No bigger than the file: most documents are far below one chunk.
  const size_t chunk =
      static_cast<size_t>(std::min<int64_t>(SCAN_CHUNK, std::max<int64_t>(size, 1)));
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
    return true;
  };

  if (!refill(0)) return false;
  const bool bom = held >= sizeof BOM && std::memcmp(buffer.data(), BOM, sizeof BOM) == 0;
  textStart = bom ? sizeof BOM : 0;
  size_t at = static_cast<size_t>(textStart);  // in the buffer
  int onPage = 0;                              // characters on the current page so far
  bool multibyte = false;
  std::vector<int64_t>& starts = pageStarts;

  for (;;) {
    // Before `safe` a whole sequence lies in the buffer, so none is judged
    // cut short where the scan's reads meet; past it the buffer is refilled.
    const size_t safe = atEnd ? held : held - (MAX_UTF8_LENGTH - 1);
    while (at < safe) {
      const uint8_t* p = buffer.data() + at;
      if (onPage == 0 && multibyte && static_cast<int64_t>(starts.size()) < MAX_PAGES) {
        starts.push_back(bufferOffset + static_cast<int64_t>(at));
      }
      size_t length;
      int count = 1;
      if (p[0] < 0x80) {
        // ASCII, the bulk of most text, goes a word at a time up to the page end.
        length = AsciiRun(p, std::min<size_t>(held - at, PAGE_SIZE - onPage));
        count = static_cast<int>(length);
      } else if (multibyte && p[0] >= 0xC2 && p[0] <= 0xDF && held - at >= 2 &&
                 (p[1] & 0xC0) == 0x80) {
        // Two bytes, the Cyrillic of Russian text. The first multi-byte
        // character goes the long way below and turns the page list on.
        length = 2;
      } else {
        char32_t c;
        length = static_cast<size_t>(DecodeUtf8(p, held - at, &c));
        if (length == 0) {
          if (!bom) {
            // Not UTF-8: a Windows-1251 document, whose pages need no index.
            starts.clear();
            starts.shrink_to_fit();
            utf8 = false;
            return true;
          }
          length = 1;  // one U+FFFD, as NextCharacter reads it
        } else if (!multibyte) {
          // The text so far had one byte per character (ASCII, or stray bytes
          // after a byte-order mark): its page starts follow from the offsets,
          // up to and including the current page.
          multibyte = true;
          for (int64_t page = 0; page <= characters / PAGE_SIZE && page < MAX_PAGES; ++page) {
            starts.push_back(textStart + page * PAGE_SIZE);
          }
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
  utf8 = bom || multibyte;
  if (!utf8) {
    starts.clear();
  } else if (multibyte && static_cast<int64_t>(starts.size()) < PageCount()) {
    starts.push_back(textEnd);  // the text fills its last page: one empty page follows
  }
  return true;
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

void CPageSource::CIndex::ReadPage(int fd, int32_t page, CPageRead* read) const {
  read->pageCount = PageCount();
  if (page < 0 || page >= read->pageCount) return;
  const int64_t start = PageStart(page);
  const int64_t length = std::min<int64_t>(PageEnd(page) - start, MAX_PAGE_BYTES);
  uint8_t raw[MAX_PAGE_BYTES];
  const int64_t got = ReadAt(fd, raw, length, start);
  if (got < 0) {
    read->opened = false;
    return;
  }
  // Fewer bytes than indexed: the file shrank since the scan. The page ends
  // there; the next read sees the new size and scans again.
  int n = 0;
  for (int64_t at = 0; at < got && n < PAGE_SIZE; ++n) {
    char32_t c;
    at += NextCharacter(raw + at, static_cast<size_t>(got - at), &c);
    read->bytes[n] = WideToCp1251(c);
    read->shown[n] = c;
  }
  read->bytesRead = n;
}

CPageSource::CPageSource() = default;
CPageSource::~CPageSource() = default;

CPageRead CPageSource::Read(const std::filesystem::path& file, int32_t page) {
  CPageRead read;
  // A book is read as the UTF-8 text extracted from it.
  const CFile document =
      BookFormatOf(file) == EBookFormat::NotABook ? CFile(file) : CFile(OpenBookText(file));
  struct stat st;
  if (document.Fd() < 0 || ::fstat(document.Fd(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return read;
  }
  const CFileStamp stamp = StampOf(st);
  if (!m_index || !m_index->current || m_index->stamp != stamp || m_index->path != file.native()) {
    m_index.reset();
    try {
      auto index = std::make_unique<CIndex>();
      index->path = file.native();
      index->stamp = stamp;
      if (!index->Scan(document.Fd(), stamp.size)) return read;
      m_index = std::move(index);
    } catch (const std::bad_alloc&) {
      return read;  // the page index of a huge document did not fit
    }
  }

  read.opened = true;
  read.utf8 = m_index->utf8;
  if (read.utf8) {
    m_index->ReadPage(document.Fd(), page, &read);
  } else {
    ReadCp1251Page(document.Fd(), page, stamp.size, &read);
  }
  if (!read.opened) return CPageRead{};
  std::fill(read.bytes.begin() + read.bytesRead, read.bytes.end(), uint8_t{' '});
  std::fill(read.shown.begin() + read.bytesRead, read.shown.end(), U' ');
  return read;
}
