#pragma once
// The two tables that turn page bytes (Windows-1251) into unit names.

#include <cstdint>

// The letter table's unit for a byte: one of the 31 letter units for the
// Cyrillic letters (upper and lower case alike), "NA2" for comma and full
// stop, "NA" for every other byte. Never null or empty.
const char* LetterUnit(uint8_t b);

// The syllable unit of the pair (b0, b1), or nullptr when the pair is not one
// of the 61 rows. Only lower-case letters 0xE0..0xFF occur in the rows.
const char* SyllableUnit(uint8_t b0, uint8_t b1);

struct CSyllableRow {
  uint8_t first;
  uint8_t second;
  const char* unit;
};

inline constexpr int SYLLABLE_ROWS = 61;
extern const CSyllableRow SYLLABLE_TABLE[SYLLABLE_ROWS];
