// The command-line scan and the joining of the arguments.
//
// Input: the bytes are read twice. As UTF-16LE code units (an odd last byte
// dropped) they are the text that ScanCommandText scans. Split at the NUL
// bytes they are the arguments that JoinArguments joins.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "document/codepage.h"
#include "document/page.h"
#include "fuzz/fuzz_check.h"
#include "reader/command_line.h"

namespace {

constexpr int GUARD = 32;  // sentinel bytes after the page
constexpr uint8_t SENTINEL = 0xA5;

void CheckScan(const uint8_t* data, size_t size) {
  std::u16string text(size / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  }

  uint8_t page[PAGE_SIZE + GUARD];
  std::memset(page, SENTINEL, sizeof page);
  const CCommandLineScan scan = ScanCommandText(text, page);

  const int expectedCount = static_cast<int>(std::min<size_t>(text.size(), PAGE_SIZE));
  FUZZ_CHECK(scan.count >= 0 && scan.count <= PAGE_SIZE);
  FUZZ_CHECK(scan.count == expectedCount);
  for (int i = PAGE_SIZE; i < PAGE_SIZE + GUARD; ++i) FUZZ_CHECK(page[i] == SENTINEL);

  // The first '-' among the first 380 units, or -1.
  int dash = -1;
  for (int i = 0; i < expectedCount && dash < 0; ++i) {
    if (text[i] == u'-') dash = i;
  }
  FUZZ_CHECK(scan.cmdLine == (dash >= 0 ? 1 : 0));
  const int copyEnd = dash >= 0 ? expectedCount - dash : 0;
  if (dash >= 0) FUZZ_CHECK(page[0] == '-');
  for (int i = 0; i < copyEnd; ++i) FUZZ_CHECK(page[i] == WideToCp1251(text[dash + i]));
  for (int i = copyEnd; i < PAGE_SIZE; ++i) FUZZ_CHECK(page[i] == ' ');
}

// The text well-formed UTF-8 decodes to: a byte that starts no well-formed
// sequence (bad lead, stray continuation, overlong form, surrogate, above
// U+10FFFF, cut short) becomes one U+FFFD and the decoding goes on at the
// next byte. Written from the ranges of well-formed sequences, not from the
// decoder under test.
std::u16string ReferenceDecode(const std::string& s) {
  std::u16string out;
  size_t i = 0;
  while (i < s.size()) {
    const auto at = [&](size_t k) { return static_cast<uint8_t>(s[i + k]); };
    const auto within = [&](size_t k, uint8_t lo, uint8_t hi) {
      return i + k < s.size() && at(k) >= lo && at(k) <= hi;
    };
    const uint8_t b = at(0);
    char32_t c = 0;
    size_t length = 0;
    if (b <= 0x7F) {
      c = b, length = 1;
    } else if (b >= 0xC2 && b <= 0xDF && within(1, 0x80, 0xBF)) {
      c = (b & 0x1Fu) << 6 | (at(1) & 0x3Fu), length = 2;
    } else if (b >= 0xE0 && b <= 0xEF &&
               within(1, b == 0xE0 ? 0xA0 : 0x80, b == 0xED ? 0x9F : 0xBF) &&
               within(2, 0x80, 0xBF)) {
      c = (b & 0x0Fu) << 12 | (at(1) & 0x3Fu) << 6 | (at(2) & 0x3Fu), length = 3;
    } else if (b >= 0xF0 && b <= 0xF4 &&
               within(1, b == 0xF0 ? 0x90 : 0x80, b == 0xF4 ? 0x8F : 0xBF) &&
               within(2, 0x80, 0xBF) && within(3, 0x80, 0xBF)) {
      c = (b & 0x07u) << 18 | (at(1) & 0x3Fu) << 12 | (at(2) & 0x3Fu) << 6 | (at(3) & 0x3Fu);
      length = 4;
    }
    if (length == 0) {
      out.push_back(u'\uFFFD');
      ++i;
    } else if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
      i += length;
    } else {
      out.push_back(static_cast<char16_t>(c));
      i += length;
    }
  }
  return out;
}

void CheckJoin(const uint8_t* data, size_t size) {
  // argv[0] is the program's name and is not joined.
  std::vector<std::string> args{"slogo"};
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current), current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  args.push_back(current);
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);

  const std::u16string text = JoinArguments(static_cast<int>(args.size()), argv.data());

  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      FUZZ_CHECK(i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF);
      ++i;
    } else {
      FUZZ_CHECK(!(u >= 0xDC00 && u <= 0xDFFF));
    }
  }
  std::u16string expected;
  for (size_t a = 1; a < args.size(); ++a) {
    if (a > 1) expected.push_back(u' ');
    expected += ReferenceDecode(args[a]);
  }
  FUZZ_CHECK(text == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckScan(data, size);
  CheckJoin(data, size);
  return 0;
}
