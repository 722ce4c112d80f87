/*
 * Holds the two Windows-1251 conversions against each other and against iconv's own table. One
 * test walks the 256 bytes, the other the code points up to one past the last, so together they
 * show that byte and character pair off one to one, except that '?' also stands for what has no
 * byte.
 */
#include "document/codepage.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>

namespace {

// The character glibc's own CP1251 table gives `b`, or 0 where it has none.
char32_t IconvCp1251(uint8_t b) {
  iconv_t cd = iconv_open("UTF-32LE", "CP1251");
  if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
  char in[1] = {static_cast<char>(b)};
  unsigned char out[4] = {};
  char* inPtr = in;
  char* outPtr = reinterpret_cast<char*>(out);
  size_t inLeft = 1, outLeft = 4;
  const size_t done = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  if (done == static_cast<size_t>(-1) || outLeft != 0) return 0;
  // UTF-32LE puts the lowest byte first: 'А', U+0410, arrives as 10 04 00 00 and gives 0x10 | 0x04
  // << 8 = 0x410.
  return char32_t{out[0]} | char32_t{out[1]} << 8 | char32_t{out[2]} << 16 | char32_t{out[3]} << 24;
}

TEST(CodepageTest, AgreesWithTheSystemTableAndRoundTrips) {
  // IconvCp1251 returns 0 both for an undefined byte and for a converter it cannot open. This
  // probe tells the two apart before the loop would blame the table.
  if (IconvCp1251('A') != U'A') GTEST_SKIP() << "no CP1251 in this iconv";
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<uint8_t>(b);
    const char32_t c = Cp1251ToWide(byte);
    if (b == 0x98) {
      EXPECT_EQ(c, U'\uFFFD');
      EXPECT_EQ(IconvCp1251(byte), 0u) << "iconv defines 0x98";
      continue;
    }
    EXPECT_EQ(c, IconvCp1251(byte)) << "byte 0x" << std::hex << b;
    EXPECT_EQ(WideToCp1251(c), byte) << "byte 0x" << std::hex << b;
  }
}

TEST(CodepageTest, EveryOtherCharacterBecomesAQuestionMark) {
  int mapped = 0;
  for (char32_t c = 0; c <= 0x10FFFF + 1; ++c) {
    const uint8_t b = WideToCp1251(c);
    // 0x98 decodes to U+FFFD, so a character encoded to it would be lost on the way back.
    ASSERT_NE(b, 0x98) << "U+" << std::hex << static_cast<uint32_t>(c);
    if (b != '?') {
      ASSERT_EQ(Cp1251ToWide(b), c) << "U+" << std::hex << static_cast<uint32_t>(c);
      ++mapped;
    }
  }
  EXPECT_EQ(mapped, 254) << "all 255 defined bytes but '?' itself";
  struct {
    const char* name;
    char32_t c;
    uint8_t b;
  } const cases[] = {
      {"А", U'А', 0xC0},
      {"я", U'я', 0xFF},
      {"Ё", U'Ё', 0xA8},
      {"ё", U'ё', 0xB8},
      {"№", U'№', 0xB9},
      {"€", U'€', 0x88},
      {"NBSP", U'\u00A0', 0xA0},
      {"SHY", U'\u00AD', 0xAD},
      {"U+FFFD", U'\uFFFD', '?'},
      {"emoji", U'😀', '?'},
      {"中", U'中', '?'},
      {"surrogate", 0xD800, '?'},
      {"above U+10FFFF", 0x110000, '?'},
  };
  for (const auto& c : cases) EXPECT_EQ(WideToCp1251(c.c), c.b) << c.name;
}

}  // namespace
