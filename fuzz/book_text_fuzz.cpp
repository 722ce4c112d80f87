// The text of a book from any bytes: never a crash, and whatever text comes
// out has the shape of extracted text, the same whether the book is read
// from memory or from a file.
//
// Input: one byte, then the book.
//   byte 0, bits 0..1   the format: 0 FictionBook, 1 zipped FictionBook,
//                       2 and 3 EPUB
//   byte 0, bit 2       the rest is not the book's bytes but its zip entries,
//                       which the target zips (stored): each is a name length
//                       (1 byte), the name, a data length (2 bytes,
//                       little-endian) and the data. So the fuzzing reaches
//                       the package and the spine without having to find
//                       valid checksums.

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "document/book_text.h"
#include "fuzz/fuzz_check.h"

namespace {

#define NO_COVERAGE __attribute__((no_sanitize("coverage")))

NO_COVERAGE std::string ZipOfEntries(std::string_view framed) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  std::string result;
  if (archive != nullptr) {
    while (!framed.empty()) {
      const size_t nameLength = static_cast<uint8_t>(framed[0]);
      if (framed.size() < 1 + nameLength + 2) break;
      const std::string name(framed.substr(1, nameLength));
      const size_t dataLength = static_cast<uint8_t>(framed[1 + nameLength]) |
                                static_cast<size_t>(static_cast<uint8_t>(framed[2 + nameLength]))
                                    << 8;
      framed.remove_prefix(3 + nameLength);
      const std::string_view data = framed.substr(0, dataLength);
      framed.remove_prefix(data.size());
      zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
      const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_RAW);
      if (index < 0) {
        zip_source_free(source);
        continue;
      }
      zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    if (zip_close(archive) == 0) {
      zip_stat_t stat;
      if (zip_source_open(buffer) == 0) {
        if (zip_source_stat(buffer, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE)) {
          result.resize(stat.size);
          zip_source_read(buffer, result.data(), stat.size);
        }
        zip_source_close(buffer);
      }
    } else {
      zip_discard(archive);
    }
  }
  zip_source_free(buffer);
  zip_error_fini(&error);
  return result;
}

// Length of the well-formed UTF-8 sequence at text[i], 0 when there is none.
NO_COVERAGE size_t Utf8Length(std::string_view text, size_t i) {
  const auto at = [&](size_t k) { return static_cast<uint8_t>(text[i + k]); };
  const auto within = [&](size_t k, uint8_t lo, uint8_t hi) {
    return i + k < text.size() && at(k) >= lo && at(k) <= hi;
  };
  const uint8_t b = at(0);
  if (b <= 0x7F) return 1;
  if (b >= 0xC2 && b <= 0xDF) return within(1, 0x80, 0xBF) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    return within(1, b == 0xE0 ? 0xA0 : 0x80, b == 0xED ? 0x9F : 0xBF) && within(2, 0x80, 0xBF) ? 3
                                                                                                : 0;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    return within(1, b == 0xF0 ? 0x90 : 0x80, b == 0xF4 ? 0x8F : 0xBF) && within(2, 0x80, 0xBF) &&
                   within(3, 0x80, 0xBF)
               ? 4
               : 0;
  }
  return 0;
}

// Valid UTF-8 in lines ended by CR LF, no other control byte, and in each
// line single spaces between words only.
NO_COVERAGE void CheckText(std::string_view text) {
  FUZZ_CHECK(static_cast<int64_t>(text.size()) <= MAX_BOOK_TEXT);
  for (size_t i = 0; i < text.size();) {
    const size_t length = Utf8Length(text, i);
    FUZZ_CHECK(length > 0);
    i += length;
  }
  FUZZ_CHECK(text.empty() || text.ends_with("\r\n"));
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    FUZZ_CHECK(end != std::string_view::npos);
    const std::string_view line = text.substr(start, end - start);
    for (char c : line) FUZZ_CHECK(static_cast<uint8_t>(c) >= 0x20);
    FUZZ_CHECK(line.find("  ") == std::string_view::npos);
    FUZZ_CHECK(line.empty() || (line.front() != ' ' && line.back() != ' '));
    start = end + 2;
  }
}

// The same book through a file descriptor.
NO_COVERAGE std::optional<std::string> ExtractFromFile(EBookFormat format,
                                                       const std::string& book) {
  const char* folder = std::getenv("TMPDIR");
  std::string path = std::string(folder && *folder ? folder : "/tmp") + "/book_text_fuzz.XXXXXX";
  const int fd = ::mkstemp(path.data());
  FUZZ_CHECK(fd >= 0);
  ::unlink(path.c_str());
  FUZZ_CHECK(::write(fd, book.data(), book.size()) == static_cast<ssize_t>(book.size()));
  std::optional<std::string> text = ExtractBookText(format, fd);
  ::close(fd);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static constexpr EBookFormat FORMATS[] = {EBookFormat::FictionBook,
                                            EBookFormat::ZippedFictionBook, EBookFormat::Epub,
                                            EBookFormat::Epub};
  const EBookFormat format = FORMATS[data[0] & 3];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string book = (data[0] & 4) ? ZipOfEntries(rest) : std::string(rest);

  const std::optional<std::string> text = ExtractBookText(format, book);
  if (text) CheckText(*text);
  const std::optional<std::string> again = ExtractFromFile(format, book);
  FUZZ_CHECK(again.has_value() == text.has_value());
  if (text) FUZZ_CHECK(*again == *text);
  return 0;
}
