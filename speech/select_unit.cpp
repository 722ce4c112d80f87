#include "speech/select_unit.h"

#include "speech/unit_tables.h"

CUnitChoice SelectUnit(const uint8_t* page, int32_t cursor, int32_t lastIndex) {
  const uint8_t b0 = page[cursor];
  CUnitChoice choice{LetterUnit(b0), 1};
  // lastIndex - 2, not - 1: the handheld's bound, kept so that the same text
  // is voiced the same way.
  if (cursor < lastIndex - 2) {
    if (const char* syllable = SyllableUnit(b0, page[cursor + 1])) {
      choice = {syllable, 2};
    }
  }
  return choice;
}
