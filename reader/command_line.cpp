#include "reader/command_line.h"

#include <cstring>

#include "document/codepage.h"
#include "document/page.h"
#include "document/utf8.h"

CCommandLineScan ScanCommandText(std::u16string_view text, uint8_t* page) {
  std::memset(page, 0x20, PAGE_SIZE);
  CCommandLineScan scan;
  scan.count = text.size() >= PAGE_SIZE ? PAGE_SIZE : static_cast<int>(text.size());
  int copy = 0;
  for (int i = 0; i < scan.count; ++i) {
    const char16_t c = text[i];
    if (c == u'-') scan.cmdLine = 1;
    // One code unit in, one byte out: a lone surrogate has no byte either.
    if (scan.cmdLine == 1) page[copy++] = WideToCp1251(c);
  }
  return scan;
}

namespace {

// Appends the UTF-16 form of `s`, read as UTF-8; each byte of an invalid or
// truncated sequence becomes one U+FFFD.
void AppendUtf16(std::u16string& out, const char* s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s);
  const size_t n = std::strlen(s);
  for (size_t i = 0; i < n;) {
    char32_t c = 0;
    const int length = DecodeUtf8(p + i, n - i, &c);
    if (length == 0) {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += static_cast<size_t>(length);
  }
}

}  // namespace

std::u16string JoinArguments(int argc, const char* const* argv) {
  std::u16string text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) text.push_back(u' ');
    AppendUtf16(text, argv[i]);
  }
  return text;
}

std::optional<std::string> OpenFormFile(int argc, const char* const* argv) {
  if (argc != 3 || std::string_view(argv[1]) != "open") return std::nullopt;
  return std::string(argv[2]);
}
