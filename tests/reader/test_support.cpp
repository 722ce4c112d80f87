// Helpers shared by the tests of the reader and of its window.

#include <string>
#include <string_view>

std::string Cp1251(std::string_view utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char b = utf8[i];
    if (b < 0x80) {
      out += static_cast<char>(b);
      continue;
    }
    const char32_t c = ((b & 0x1F) << 6) | (utf8[++i] & 0x3F);
    if (c == 0x401) {
      out += '\xA8';
    } else if (c == 0x451) {
      out += '\xB8';
    } else {
      out += static_cast<char>(c - 0x410 + 0xC0);  // А..я
    }
  }
  return out;
}
