// The choice of units over a whole page, walked as the reading engine walks
// it: from index 0, moving past the one or two bytes each unit voices, until
// the last index of the voiced range has been voiced.
//
// Input: bytes 0..379 are the page (spaces where the input is shorter);
// bytes 380 and 381, when present, give the last index (little-endian,
// modulo 380), else it is 379.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "document/page.h"
#include "fuzz/fuzz_check.h"
#include "sounds/recordings.h"
#include "speech/select_unit.h"

namespace {

bool IsLetter(uint8_t b) { return b >= 0xC0 || b == 0xA8 || b == 0xB8; }
bool IsSmallLetter(uint8_t b) { return b >= 0xE0; }
bool IsSign(uint8_t b) { return b == 0xDA || b == 0xFA || b == 0xDC || b == 0xFC; }  // ъ ь

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One byte more than the page: the engine's buffer ends in a zero byte.
  uint8_t page[PAGE_SIZE + 1];
  std::memset(page, ' ', PAGE_SIZE);
  page[PAGE_SIZE] = 0;
  std::memcpy(page, data, size < PAGE_SIZE ? size : PAGE_SIZE);
  int32_t lastIndex = PAGE_SIZE - 1;
  if (size >= PAGE_SIZE + 2) lastIndex = (data[PAGE_SIZE] | data[PAGE_SIZE + 1] << 8) % PAGE_SIZE;

  int32_t cursor = 0;
  int steps = 0;
  while (cursor <= lastIndex) {
    const CUnitChoice choice = SelectUnit(page, cursor, lastIndex);
    FUZZ_CHECK(choice.name != nullptr);
    const std::string_view name(choice.name);
    FUZZ_CHECK(!name.empty() && name.size() <= 5);
    FUZZ_CHECK(FindRecording(name) != nullptr);
    FUZZ_CHECK(choice.consumed == 1 || choice.consumed == 2);
    FUZZ_CHECK(cursor + choice.consumed - 1 <= lastIndex);

    // Past the bound the last index makes no difference; within it the byte
    // is voiced as it would be alone.
    const CUnitChoice alone = SelectUnit(page, cursor, cursor);
    FUZZ_CHECK(alone.consumed == 1);
    if (cursor < lastIndex - 2) {
      const CUnitChoice far = SelectUnit(page, cursor, PAGE_SIZE - 1);
      FUZZ_CHECK(far.consumed == choice.consumed && name == far.name);
    } else {
      FUZZ_CHECK(choice.consumed == 1 && name == alone.name);
    }

    const uint8_t b0 = page[cursor];
    if (choice.consumed == 2) {
      // A syllable: two small letters, never reaching the last two bytes.
      FUZZ_CHECK(cursor < lastIndex - 2);
      FUZZ_CHECK(IsSmallLetter(b0) && IsSmallLetter(page[cursor + 1]));
      FUZZ_CHECK(name[0] == 'Q');
    } else {
      // A letter unit: the same for both cases of a letter; a pause otherwise.
      FUZZ_CHECK(name[0] != 'Q');
      if (b0 == ',' || b0 == '.') {
        FUZZ_CHECK(name == "NA2");
      } else if (!IsLetter(b0) || IsSign(b0)) {
        FUZZ_CHECK(name == "NA");
      } else {
        FUZZ_CHECK(name != "NA" && name != "NA2");
        const uint8_t other = b0 >= 0xC0 ? b0 ^ 0x20 : (b0 == 0xA8 ? 0xB8 : 0xA8);
        // The other case, voiced alone (the cursor as the last index).
        page[cursor] = other;
        FUZZ_CHECK(name == SelectUnit(page, cursor, cursor).name);
        page[cursor] = b0;
      }
    }
    cursor += choice.consumed;
    ++steps;
    FUZZ_CHECK(steps <= lastIndex + 1);
  }
  FUZZ_CHECK(cursor == lastIndex + 1);
  return 0;
}
