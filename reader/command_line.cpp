#include "reader/command_line.h"

#include <cstring>

#include "document/codepage.h"
#include "document/page.h"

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
void AppendUtf8(std::u16string& out, const char* s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  const size_t n = std::strlen(s);
  size_t i = 0;
  while (i < n) {
    const unsigned char b = p[i];
    char32_t c = 0;
    size_t len = 0;
    char32_t min = 0;
    if (b < 0x80) {
      c = b, len = 1;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F, len = 2, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F, len = 3, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07, len = 4, min = 0x10000;
    }
    bool valid = len > 0 && i + len <= n;
    for (size_t k = 1; valid && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) valid = false;
      c = (c << 6) | (p[i + k] & 0x3F);
    }
    if (valid && (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) valid = false;
    if (!valid) {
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
    i += len;
  }
}

}  // namespace

std::u16string JoinArguments(int argc, const char* const* argv) {
  std::u16string text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) text.push_back(u' ');
    AppendUtf8(text, argv[i]);
  }
  return text;
}
