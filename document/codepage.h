#pragma once
// Windows-1251, the 8-bit code page of the documents: one byte per character.

#include <cstdint>

// The Windows-1251 byte of a character, or '?' (0x3F) when it has none.
uint8_t WideToCp1251(char32_t c);

// The character of a Windows-1251 byte. The one undefined byte (0x98) gives
// U+FFFD.
char32_t Cp1251ToWide(uint8_t b);
