#pragma once
// UTF-8, both ways, as every part of the program reads and writes it.

#include <cstddef>
#include <cstdint>
#include <string>

// Decodes the well-formed UTF-8 sequence at `p` (`available` bytes there).
// Returns its length, 1..4, with the character in `c`; or 0 when the bytes do
// not begin one: a stray continuation or a bad lead byte, an overlong form, a
// surrogate, a value above U+10FFFF, or a sequence cut short.
int DecodeUtf8(const uint8_t* p, size_t available, char32_t* c);

// Appends the UTF-8 form of `c` (at most U+10FFFF, not a surrogate).
void AppendUtf8(std::string& out, char32_t c);
