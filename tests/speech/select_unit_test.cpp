/*
 * Checks which sound unit SelectUnit gives for a cursor on a page and how many bytes it consumes,
 * mostly close to the page's end. Each test plants a few bytes on a blank page and compares the
 * unit's name and count. The rule pinned down is that a pair is voiced as one syllable only while
 * the cursor is below lastIndex - 2; from there on each byte is voiced alone.
 */
#include "speech/select_unit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct Page {
  uint8_t bytes[381];
  // Blank means 380 spaces with a zero byte after them at index 380.
  Page() { std::memset(bytes, 0x20, 380), bytes[380] = 0; }
  Page& At(int index, std::initializer_list<uint8_t> text) {
    for (uint8_t b : text) bytes[index++] = b;
    return *this;
  }
};

constexpr uint8_t RA[] = {0xF0, 0xE0};  // ра
constexpr uint8_t MAMA[] = {0xEC, 0xE0, 0xEC, 0xE0};

TEST(SelectUnit, Boundaries) {
  struct Case {
    const char* name;
    int pairAt;  // index of р of ра
    int cursor;
    int lastIndex;
    const char* unit;
    int consumed;
  };
  const Case cases[] = {
      {"pair at 376/377, last 379", 376, 376, 379, "QRA", 2},
      {"pair at 377/378, last 379", 377, 377, 379, "R", 1},
      {"pair at 378/379, last 379", 378, 378, 379, "R", 1},
      {"second byte alone", 377, 378, 379, "A", 1},
      {"lastIndex 3: pair at 0", 0, 0, 3, "QRA", 2},
      {"lastIndex 2: never a syllable", 0, 0, 2, "R", 1},
      {"lastIndex 1", 0, 0, 1, "R", 1},
      {"lastIndex 0", 0, 0, 0, "R", 1},
  };
  for (const Case& c : cases) {
    Page page;
    page.At(c.pairAt, {RA[0], RA[1]});
    const CUnitChoice choice = SelectUnit(page.bytes, c.cursor, c.lastIndex);
    EXPECT_STREQ(choice.name, c.unit) << c.name;
    EXPECT_EQ(choice.consumed, c.consumed) << c.name;
  }
}

TEST(SelectUnit, MamaIsTwoSyllablesOnAFullPage) {
  Page page;
  page.At(0, {MAMA[0], MAMA[1], MAMA[2], MAMA[3]});
  EXPECT_STREQ(SelectUnit(page.bytes, 0, 379).name, "QMA");
  EXPECT_EQ(SelectUnit(page.bytes, 0, 379).consumed, 2);
  EXPECT_STREQ(SelectUnit(page.bytes, 2, 379).name, "QMA");
}

TEST(SelectUnit, HyphenMamaOnTheCommandLine) {
  // "-мама": lastIndex 4, so the second pair (index 3) is not below 4 - 2.
  Page page;
  page.At(0, {'-', MAMA[0], MAMA[1], MAMA[2], MAMA[3]});
  std::string voiced;
  // The cursor moves by what was consumed, 0, 1, 3, 4, so a count of 0 would never end the loop.
  for (int cursor = 0; cursor <= 4;) {
    const CUnitChoice c = SelectUnit(page.bytes, cursor, 4);
    voiced += std::string(c.name) + " ";
    cursor += c.consumed;
  }
  EXPECT_EQ(voiced, "NA QMA M A ");
}

}  // namespace
