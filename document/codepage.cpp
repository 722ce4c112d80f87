#include "document/codepage.h"

#include <array>
#include <cstddef>

namespace {

inline constexpr char32_t NO_CHARACTER = 0xFFFD;
inline constexpr uint8_t NO_BYTE = 0x3F;  // '?'

// Characters of bytes 0x80..0xBF. 0xC0..0xFF are А..я (U+0410..U+044F) in
// alphabet order, without Ё and ё, which sit at 0xA8 and 0xB8.
inline constexpr std::array<char32_t, 64> UPPER_HALF = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80: Ђ Ѓ ‚ ѓ „ … † ‡
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88: € ‰ Љ ‹ Њ Ќ Ћ Џ
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90: ђ ‘ ’ “ ” • – —
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98: (none) ™ љ › њ ќ ћ џ
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0: NBSP Ў ў Ј ¤ Ґ ¦ §
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8: Ё © Є « ¬ SHY ® Ї
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0: ° ± І і ґ µ ¶ ·
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8: ё № є » ј Ѕ ѕ ї
};

inline constexpr uint8_t UNDEFINED_BYTE = 0x98;

}  // namespace

uint8_t WideToCp1251(char32_t c) {
  if (c < 0x80) return static_cast<uint8_t>(c);
  if (c >= 0x0410 && c <= 0x044F) return static_cast<uint8_t>(0xC0 + (c - 0x0410));
  // U+FFFD stands in the table for the undefined byte: it must not map back.
  if (c == NO_CHARACTER) return NO_BYTE;
  for (std::size_t i = 0; i < UPPER_HALF.size(); ++i) {
    if (UPPER_HALF[i] == c) return static_cast<uint8_t>(0x80 + i);
  }
  return NO_BYTE;
}

char32_t Cp1251ToWide(uint8_t b) {
  if (b < 0x80) return b;
  if (b >= 0xC0) return 0x0410 + (b - 0xC0);
  if (b == UNDEFINED_BYTE) return NO_CHARACTER;
  return UPPER_HALF[b - 0x80];
}
