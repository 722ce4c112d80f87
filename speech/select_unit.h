#pragma once
// The choice of the next unit: a pure function of the page and two indices.

#include <cstdint>

struct CUnitChoice {
  const char* name;  // a unit name, never empty
  int consumed;      // page bytes the unit voices: 1 or 2
};

// `page` holds the 380 page bytes; 0 <= cursor <= lastIndex <= 379.
// A pair becomes a syllable only when cursor < lastIndex - 2 (signed), so a
// syllable never covers either of the last two bytes of the voiced range.
CUnitChoice SelectUnit(const uint8_t* page, int32_t cursor, int32_t lastIndex);
