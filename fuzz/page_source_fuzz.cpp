// Pages of a document file with any contents, against a plain model of the
// document: the whole file decoded at once, then cut into pages. The page
// source reads in small chunks and keeps a small index, so that a few KiB
// reach every path of the scan and of the search from an index entry.
//
// Input: an 8-byte header, then the file.
//   byte 0      the variant: low three bits all set, the file starts with
//               about one scan chunk of 'a' (bit 3: after a byte-order mark);
//               bits 4..7 choose the byte appended for the last round
//   bytes 1..4  a page index (int32 little-endian) read besides the first,
//               second, last and past-the-end pages
//   bytes 5..6  with the filling: how many of the bytes after the header (0..1023, a
//               16-bit little-endian value modulo 1024) lie before the end
//               of the index scan's first read, so that characters and page
//               starts fall across the point where it reads its next chunk
//   byte 7      bits 0..1: the file changes while it is scanned: not, grows
//               (the input appended), shrinks (to half), or is replaced (by
//               a file of the input's bytes reversed); bits 2..4: after which
//               read of the scan (0..7; after the scan when it reads fewer);
//               bits 5..6: the index entries kept (2, 5, 64, the default);
//               bit 7: scan chunks of 16 bytes instead of 4 KiB
// After a change the pages are read again through the same source and must
// be the new file's; then one byte is appended and they are read again.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bookcache/document_open.h"
#include "document/codepage.h"
#include "document/page.h"
#include "document/page_source.h"
#include "fuzz/fuzz_check.h"

namespace {

constexpr size_t HEADER = 8;
constexpr size_t INDEX_ENTRIES[4] = {2, 5, 64, CPageSource::DEFAULT_INDEX_ENTRIES};

// The document as the reader should see it.
struct CModel {
  bool utf8 = false;
  int64_t size = 0;
  // UTF-8 only, after the byte-order mark: `filler` characters 'a', then
  // `characters`.
  int64_t filler = 0;
  std::vector<char32_t> characters;

  // Characters of UTF-8, bytes of Windows-1251.
  int64_t Units() const { return utf8 ? filler + static_cast<int64_t>(characters.size()) : size; }
  char32_t CharacterAt(int64_t k) const {
    return k < filler ? U'a' : characters[static_cast<size_t>(k - filler)];
  }
  int32_t PageCount() const {
    return static_cast<int32_t>(std::min<int64_t>(Units() / PAGE_SIZE + 1, INT32_MAX));
  }
};

// The model and the checks are no target of the fuzzing: no coverage
// feedback from them, which also keeps each input quick.
#define NO_COVERAGE __attribute__((no_sanitize("coverage")))

// The well-formed UTF-8 sequence at s[i], by the table of well-formed byte
// ranges; 0 when there is none.
NO_COVERAGE int WellFormed(const std::string& s, size_t i, char32_t* c) {
  const auto at = [&](size_t k) { return static_cast<uint8_t>(s[i + k]); };
  const auto within = [&](size_t k, uint8_t lo, uint8_t hi) {
    return i + k < s.size() && at(k) >= lo && at(k) <= hi;
  };
  const uint8_t b = at(0);
  if (b <= 0x7F) {
    *c = b;
    return 1;
  }
  if (b >= 0xC2 && b <= 0xDF && within(1, 0x80, 0xBF)) {
    *c = (b & 0x1Fu) << 6 | (at(1) & 0x3Fu);
    return 2;
  }
  if (b >= 0xE0 && b <= 0xEF && within(1, b == 0xE0 ? 0xA0 : 0x80, b == 0xED ? 0x9F : 0xBF) &&
      within(2, 0x80, 0xBF)) {
    *c = (b & 0x0Fu) << 12 | (at(1) & 0x3Fu) << 6 | (at(2) & 0x3Fu);
    return 3;
  }
  if (b >= 0xF0 && b <= 0xF4 && within(1, b == 0xF0 ? 0x90 : 0x80, b == 0xF4 ? 0x8F : 0xBF) &&
      within(2, 0x80, 0xBF) && within(3, 0x80, 0xBF)) {
    *c = (b & 0x07u) << 18 | (at(1) & 0x3Fu) << 12 | (at(2) & 0x3Fu) << 6 | (at(3) & 0x3Fu);
    return 4;
  }
  return 0;
}

// UTF-8 when the file starts with the byte-order mark (then a byte that
// starts no well-formed sequence is one U+FFFD), or when all of it is
// well-formed and some character takes more than one byte. The text starts
// with `filler` bytes 'a', known to be ASCII and not decoded one by one.
NO_COVERAGE CModel ModelOf(const std::string& file, int64_t filler) {
  CModel model;
  model.size = static_cast<int64_t>(file.size());
  const bool bom = file.compare(0, 3, "\xEF\xBB\xBF") == 0;
  bool multibyte = false;
  const size_t start = std::min(file.size(), (bom ? 3 : 0) + static_cast<size_t>(filler));
  // No more characters than bytes; filled by index, not grown.
  model.characters.resize(file.size() - start);
  char32_t* out = model.characters.data();
  size_t n = 0;
  for (size_t i = start; i < file.size();) {
    char32_t c = static_cast<uint8_t>(file[i]);
    int length = c < 0x80 ? 1 : WellFormed(file, i, &c);
    if (length == 0) {
      if (!bom) {
        model.characters.clear();
        return model;
      }
      c = 0xFFFD, length = 1;
    }
    multibyte = multibyte || length > 1;
    out[n++] = c;
    i += static_cast<size_t>(length);
  }
  model.utf8 = bom || multibyte;
  model.characters.resize(model.utf8 ? n : 0);
  model.filler = model.utf8 ? filler : 0;
  return model;
}

NO_COVERAGE void CheckPage(CPageSource& source, const char* path, const std::string& file,
                           const CModel& model, int32_t page) {
  const CPageRead read = ReadDocumentPage(source, path, page);
  FUZZ_CHECK(read.opened);
  FUZZ_CHECK(read.utf8 == model.utf8);
  FUZZ_CHECK(read.pageCount >= 1);
  FUZZ_CHECK(read.pageCount == model.PageCount());
  FUZZ_CHECK(read.bytesRead >= 0 && read.bytesRead <= PAGE_SIZE);

  // The model's page: units [380 page, 380 page + 380) of the document.
  int expectedRead = 0;
  if (page >= 0 && page < model.PageCount()) {
    expectedRead =
        static_cast<int>(std::clamp<int64_t>(model.Units() - PageOffset(page), 0, PAGE_SIZE));
  }
  FUZZ_CHECK(read.bytesRead == expectedRead);
  for (int i = 0; i < read.bytesRead; ++i) {
    if (model.utf8) {
      const char32_t c = model.CharacterAt(PageOffset(page) + i);
      FUZZ_CHECK(read.shown[i] == c);
      FUZZ_CHECK(read.bytes[i] == WideToCp1251(c));
    } else {
      FUZZ_CHECK(read.bytes[i] ==
                 static_cast<uint8_t>(file[static_cast<size_t>(PageOffset(page) + i)]));
      FUZZ_CHECK(read.shown[i] == Cp1251ToWide(read.bytes[i]));
    }
  }
  for (int i = read.bytesRead; i < PAGE_SIZE; ++i) {
    FUZZ_CHECK(read.bytes[i] == ' ' && read.shown[i] == U' ');
  }

  // Again, from the index the first read left.
  const CPageRead again = ReadDocumentPage(source, path, page);
  FUZZ_CHECK(again.opened == read.opened && again.utf8 == read.utf8 &&
             again.pageCount == read.pageCount && again.bytesRead == read.bytesRead &&
             again.bytes == read.bytes && again.shown == read.shown);
}

NO_COVERAGE void CheckDocument(CPageSource& source, const char* path, const std::string& file,
                               int32_t extraPage, int64_t filler) {
  const CModel model = ModelOf(file, filler);
  const int32_t last = model.PageCount() - 1;
  std::vector<int32_t> pages = {0, 1, last, extraPage, -1, INT32_MIN, INT32_MAX};
  if (last < INT32_MAX) pages.push_back(last + 1);
  if (last > 0) pages.push_back(last - 1);
  if (filler > 0) {
    // The pages around the fuzzed bytes after the filling.
    const auto around = static_cast<int32_t>(filler / PAGE_SIZE);
    for (int32_t k = 0; k < 3; ++k) pages.push_back(around + k);
  }
  for (int32_t page : pages) CheckPage(source, path, file, model, page);
}

bool WriteFile(const char* path, const std::string& bytes, bool append) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return done == bytes.size();
}

// What any read of a regular file gives, whatever happened to the file
// meanwhile: a page of the right form.
NO_COVERAGE void CheckForm(const CPageRead& read) {
  FUZZ_CHECK(read.opened && !read.cancelled);
  FUZZ_CHECK(read.pageCount >= 1);
  FUZZ_CHECK(read.bytesRead >= 0 && read.bytesRead <= PAGE_SIZE);
  for (int i = 0; i < PAGE_SIZE; ++i) {
    if (i >= read.bytesRead) {
      FUZZ_CHECK(read.bytes[i] == ' ' && read.shown[i] == U' ');
    } else if (read.utf8) {
      FUZZ_CHECK(read.bytes[i] == WideToCp1251(read.shown[i]));
    } else {
      FUZZ_CHECK(read.shown[i] == Cp1251ToWide(read.bytes[i]));
    }
  }
}

enum class EChange { None, Grow, Shrink, Replace };

// Changes the file at `path` (now `file`) and returns what it holds after.
std::string Change(const char* path, const std::string& file, EChange change,
                   const std::string& input) {
  switch (change) {
    case EChange::None:
      return file;
    case EChange::Grow:
      if (!WriteFile(path, input, true)) std::abort();
      return file + input;
    case EChange::Shrink:
      if (::truncate(path, static_cast<off_t>(file.size() / 2)) != 0) std::abort();
      return file.substr(0, file.size() / 2);
    case EChange::Replace: {
      const std::string replacement(input.rbegin(), input.rend());
      const std::string temporary = std::string(path) + ".new";
      if (!WriteFile(temporary.c_str(), replacement, false) ||
          ::rename(temporary.c_str(), path) != 0) {
        std::abort();
      }
      return replacement;
    }
  }
  return file;
}

// One scratch file for the whole run, in $TMPDIR (else /tmp), removed at its
// end. A run that is killed leaves it behind; run.sh points TMPDIR into the
// folder it removes.
struct CScratchFile {
  std::string path = Folder() + "/slogo-page-source-fuzz-" + std::to_string(::getpid()) + ".txt";
  ~CScratchFile() { ::unlink(path.c_str()); }

  static std::string Folder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CScratchFile scratch;
  const uint8_t mode = size > 0 ? data[0] : 0;
  uint32_t rawPage = 0;
  for (size_t i = 1; i < 5 && i < size; ++i) rawPage |= uint32_t{data[i]} << (8 * (i - 1));
  const auto extraPage = static_cast<int32_t>(rawPage);
  const size_t gap = size >= 7 ? (data[5] | data[6] << 8) % 1024u : 0;
  const uint8_t scanMode = size >= HEADER ? data[7] : 0;
  const auto change = static_cast<EChange>(scanMode & 0x03);
  const int changeAfter = scanMode >> 2 & 0x07;
  const size_t chunk = scanMode & 0x80 ? 16 : 4096;

  const std::string input =
      size > HEADER ? std::string(reinterpret_cast<const char*>(data + HEADER), size - HEADER)
                    : std::string();
  std::string file;
  int64_t filler = 0;
  if ((mode & 0x07) == 0x07) {
    if (mode & 0x08) file = "\xEF\xBB\xBF";
    // The first read takes the chunk and room for the longest sequence.
    filler = std::max<int64_t>(0, static_cast<int64_t>(chunk + 4 - gap - file.size()));
    file.append(static_cast<size_t>(filler), 'a');
  }
  file += input;

  const char* path = scratch.path.c_str();
  if (!WriteFile(path, file, false)) std::abort();  // the machine, not the code under test
  CPageSource source(chunk, INDEX_ENTRIES[scanMode >> 5 & 0x03]);

  if (change == EChange::None) {
    CheckDocument(source, path, file, extraPage, filler);
  } else {
    // The file changes under the scan of the first read, which must still
    // give a page of the right form; every read after it sees the new file.
    int reads = 0;
    bool changed = false;
    std::string after = file;
    source.SetScanProgress([&] {
      if (reads++ == changeAfter) {
        after = Change(path, file, change, input);
        changed = true;
      }
      return true;
    });
    CheckForm(ReadDocumentPage(source, path, extraPage));
    source.SetScanProgress(nullptr);
    if (!changed) after = Change(path, file, change, input);
    file = after;
    if (change != EChange::Grow) filler = 0;  // the text may no longer start with it
    CheckDocument(source, path, file, extraPage, filler);
  }

  // The same source after the file grows by one byte: a new size, so a new
  // reading (the byte may end a multi-byte character, or break the UTF-8).
  static const char TAILS[16] = {'x',    ' ',    '\n',   '\xD0', '\xB0', '\xE5', '\x80', '\xEF',
                                 '\xBB', '\xBF', '\xF0', '\x9F', '\xC0', '\xFF', '\0',   '.'};
  const std::string tail(1, TAILS[mode >> 4]);
  if (!WriteFile(path, tail, true)) std::abort();
  CheckDocument(source, path, file + tail, extraPage, filler);
  return 0;
}
