/*
 * Converts single characters between UTF-8 and code points; the decoder checks its input, while
 * the encoder relies on its caller.
 */
#include "document/utf8.h"

int DecodeUtf8(const uint8_t* p, size_t available, char32_t* c) {
  // Read before `available` is looked at, so callers must supply at least one byte.
  const uint8_t lead = p[0];
  if (lead < 0x80) {
    *c = lead;
    return 1;
  }
  int length;
  char32_t value;
  uint8_t low = 0x80;   // the bounds of the second byte rule out overlongs,
  uint8_t high = 0xBF;  // surrogates and values above U+10FFFF
  // 0xC0 and 0xC1 could only start overlong forms of values below 0x80.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Must precede the reads of p[1] and beyond; on each return of 0, `*c` stays unwritten.
  if (available < static_cast<size_t>(length)) return 0;
  if (p[1] < low || p[1] > high) return 0;
  // Each continuation byte adds six bits: E2 82 AC gives 0x2, 0x82, then 0x20AC.
  value = value << 6 | (p[1] & 0x3F);
  for (int k = 2; k < length; ++k) {
    if (p[k] < 0x80 || p[k] > 0xBF) return 0;
    value = value << 6 | (p[k] & 0x3F);
  }
  *c = value;
  return length;
}

// Nothing is checked here: a surrogate would become three bytes that DecodeUtf8 rejects. U+0416
// gives D0 96.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}
