/*
 * Checks the two lookups from Windows-1251 bytes to unit names, LetterUnit for one byte and
 * SyllableUnit for a pair. LetterUnit is compared over all 256 byte values with a map written
 * independently in the opposite direction, so a missing, extra or swapped entry shows.
 * SyllableUnit is fed each row of its own table and then chosen pairs, some of which must give
 * nullptr. The letter map serves both halves, because its names must not turn up among the
 * syllables.
 */
#include "speech/unit_tables.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

// The letter table written out the other way round: unit -> its two bytes.
const std::map<std::string, std::pair<int, int>> LETTERS = {
    {"A", {0xC0, 0xE0}},  {"B", {0xC1, 0xE1}},  {"V", {0xC2, 0xE2}},   {"G", {0xC3, 0xE3}},
    {"D", {0xC4, 0xE4}},  {"E", {0xC5, 0xE5}},  {"EO", {0xA8, 0xB8}},  {"ZH", {0xC6, 0xE6}},
    {"Z", {0xC7, 0xE7}},  {"I", {0xC8, 0xE8}},  {"IK", {0xC9, 0xE9}},  {"K", {0xCA, 0xEA}},
    {"L", {0xCB, 0xEB}},  {"M", {0xCC, 0xEC}},  {"N", {0xCD, 0xED}},   {"O", {0xCE, 0xEE}},
    {"P", {0xCF, 0xEF}},  {"R", {0xD0, 0xF0}},  {"C", {0xD1, 0xF1}},   {"T", {0xD2, 0xF2}},
    {"Y", {0xD3, 0xF3}},  {"F", {0xD4, 0xF4}},  {"X", {0xD5, 0xF5}},   {"CI", {0xD6, 0xF6}},
    {"CH", {0xD7, 0xF7}}, {"SH", {0xD8, 0xF8}}, {"SCH", {0xD9, 0xF9}}, {"II", {0xDB, 0xFB}},
    {"EA", {0xDD, 0xFD}}, {"IY", {0xDE, 0xFE}}, {"IA", {0xDF, 0xFF}},  {"NA2", {0x2C, 0x2E}},
};

TEST(LetterUnit, EveryByteValue) {
  std::map<int, std::string> expected;
  // Turns the map round so that both bytes of a unit lead to the same name: 0xC0 and 0xE0 both
  // expect "A".
  for (const auto& [unit, bytes] : LETTERS) {
    expected[bytes.first] = unit;
    expected[bytes.second] = unit;
  }
  for (int b = 0; b < 256; ++b) {
    const auto it = expected.find(b);
    // A byte that no unit lists has to be a pause, so the hard and soft signs, digits and Latin
    // letters all expect "NA".
    const std::string want = it == expected.end() ? "NA" : it->second;
    EXPECT_EQ(LetterUnit(static_cast<uint8_t>(b)), want) << "byte 0x" << std::hex << b;
  }
}

TEST(LetterUnit, SignsPunctuationAndLatinArePauses) {
  struct Case {
    const char* name;
    uint8_t byte;
    const char* unit;
  };
  const Case cases[] = {
      {"hard sign", 0xDA, "NA"},  {"soft sign", 0xFC, "NA"}, {"hyphen", 0x2D, "NA"},
      {"question", 0x3F, "NA"},   {"CR", 0x0D, "NA"},        {"LF", 0x0A, "NA"},
      {"Latin A", 0x41, "NA"},    {"zero byte", 0x00, "NA"}, {"comma", 0x2C, "NA2"},
      {"full stop", 0x2E, "NA2"}, {"Ё", 0xA8, "EO"},         {"ё", 0xB8, "EO"},
  };
  for (const Case& c : cases) EXPECT_STREQ(LetterUnit(c.byte), c.unit) << c.name;
}

TEST(SyllableUnit, SixtyOneDistinctLowerCasePairs) {
  std::set<std::pair<int, int>> pairs;
  std::set<std::string> units;
  for (const CSyllableRow& row : SYLLABLE_TABLE) {
    // Bytes from 0xE0 up are lower-case letters. Capitals lie below that, and so does ё at 0xB8,
    // so neither can be part of a syllable.
    EXPECT_GE(row.first, 0xE0) << row.unit;
    EXPECT_GE(row.second, 0xE0) << row.unit;
    EXPECT_EQ(row.unit[0], 'Q') << row.unit;
    // Looking a row up by its own bytes must give its own unit; a second row with the same pair
    // but another unit would fail here.
    EXPECT_STREQ(SyllableUnit(row.first, row.second), row.unit);
    pairs.insert({row.first, row.second});
    units.insert(row.unit);
  }
  // Sets drop duplicates. With 61 pairs and 61 names, no two pairs share a unit.
  EXPECT_EQ(pairs.size(), 61u);
  EXPECT_EQ(units.size(), 61u);
  // No syllable unit shares a name with the letter table's 33.
  for (const auto& [unit, bytes] : LETTERS) EXPECT_EQ(units.count(unit), 0u) << unit;
}

TEST(SyllableUnit, Lookups) {
  struct Case {
    const char* name;
    uint8_t b0, b1;
    const char* unit;  // nullptr: none
  };
  const Case cases[] = {
      {"же", 0xE6, 0xE5, "QSCHE"},   {"ас", 0xE0, 0xF1, "QAC"},
      {"об", 0xEE, 0xE1, "QOB"},     {"бо", 0xE1, 0xEE, "QBO"},
      {"ра", 0xF0, 0xE0, "QRA"},     {"ви (last row)", 0xE2, 0xE8, "QVI"},
      {"Ра", 0xD0, 0xE0, nullptr},   {"рА", 0xF0, 0xC0, nullptr},
      {"её", 0xE5, 0xB8, nullptr},   {"аа", 0xE0, 0xE0, nullptr},
      {"zero bytes", 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    const char* got = SyllableUnit(c.b0, c.b1);
    if (c.unit == nullptr) {
      EXPECT_EQ(got, nullptr) << c.name;
    } else {
      ASSERT_NE(got, nullptr) << c.name;
      EXPECT_STREQ(got, c.unit) << c.name;
    }
  }
}

}  // namespace
