/*
 * Pins the byte layouts of two saved records, a path and a reading position. Both are checked
 * against bytes written out by hand as well as by a round trip, because an encoder and a decoder
 * sharing the same mistake would still agree with each other. Decoding is also tried on input that
 * is empty, cut short or too long.
 */
#include "document/state_records.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Builds the string byte by byte, so zeros stay in it; a plain string literal would end at the
// first one.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values) bytes += static_cast<char>(v);
  return bytes;
}

// The path has 22 characters, so 44 bytes leave no room for a byte order mark, a length or a
// terminator.
TEST(PathRecordTest, IsTheBareUtf16LeCodeUnits) {
  const std::string record = EncodePathRecord(u"\\My Documents\\book.txt");
  std::string expected;
  for (char c : std::string("\\My Documents\\book.txt")) expected += {c, '\0'};
  ASSERT_EQ(record.size(), 44u);
  EXPECT_EQ(record.substr(0, 8), Bytes({0x5C, 0, 0x4D, 0, 0x79, 0, 0x20, 0}));
  EXPECT_EQ(record, expected);
  EXPECT_EQ(DecodePathRecord(record), u"\\My Documents\\book.txt");
}

TEST(PathRecordTest, CyrillicAndSupplementaryCharactersComeBack) {
  const std::u16string path = u"\\Storage Card\\My Documents\\Книги\\Война и мир 😀.txt";
  const std::string record = EncodePathRecord(path);
  EXPECT_EQ(record.size(), 2 * path.size());
  // The folders before К take 27 code units, so it starts at byte 54, low byte first.
  EXPECT_EQ(record.substr(2 * 27, 2), Bytes({0x1A, 0x04})) << "К is U+041A";
  EXPECT_EQ(DecodePathRecord(record), path);
}

// Line ends are looked for in whole code units: 0x41 0x0D is the single unit U+0D41, not an A
// followed by CR.
TEST(PathRecordTest, DecodeStopsAtALineEndAndDropsAnOddByte) {
  struct {
    const char* name;
    std::string bytes;
    std::u16string path;
  } const cases[] = {
      {"empty", "", u""},
      {"odd last byte", Bytes({0x41, 0, 0x42}), u"A"},
      {"one byte", Bytes({0x41}), u""},
      {"CR ends it", Bytes({0x41, 0, 0x0D, 0, 0x42, 0}), u"A"},
      {"LF ends it", Bytes({0x41, 0, 0x0A, 0, 0x42, 0}), u"A"},
      {"0x0D as a high byte is no CR", Bytes({0x41, 0x0D}), u"\u0D41"},
      {"zero unit kept", Bytes({0, 0, 0x42, 0}), std::u16string(u"\0B", 2)},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodePathRecord(c.bytes), c.path) << c.name;
}

// Byte 0 is loaded, bytes 1 to 4 are page with the low byte first, and byte 5 is playing. Page 300
// is 0x012C, stored as 2C 01 00 00.
TEST(PositionRecordTest, IsSixPackedLittleEndianBytes) {
  struct {
    const char* name;
    int32_t page;
    std::array<uint8_t, 6> bytes;
  } const cases[] = {
      {"page 0", 0, {1, 0, 0, 0, 0, 0}},
      {"page 12", 12, {1, 0x0C, 0, 0, 0, 0}},
      {"page 300", 300, {1, 0x2C, 0x01, 0, 0, 0}},
      {"page 2^31-1", 0x7FFFFFFF, {1, 0xFF, 0xFF, 0xFF, 0x7F, 0}},
      {"page -1", -1, {1, 0xFF, 0xFF, 0xFF, 0xFF, 0}},
  };
  for (const auto& c : cases) {
    const auto bytes = EncodePositionRecord({1, c.page, 0});
    EXPECT_EQ(bytes, c.bytes) << c.name;
    const CPositionRecord back = DecodePositionRecord(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), {});
    EXPECT_EQ(back.loaded, 1) << c.name;
    EXPECT_EQ(back.page, c.page) << c.name;
    EXPECT_EQ(back.playing, 0) << c.name;
  }
}

TEST(PositionRecordTest, ShortRecordKeepsTheMissingBytesOfTheBase) {
  // The four page bytes all differ, so a result shows which ones were replaced. AA BB overwrite
  // the low 22 11 half and give 0x4433BBAA.
  const CPositionRecord base{0x11, 0x44332211, 0x22};
  struct {
    const char* name;
    std::string bytes;
    CPositionRecord expected;
  } const cases[] = {
      {"empty", "", base},
      {"loaded only", Bytes({1}), {1, 0x44332211, 0x22}},
      {"two page bytes", Bytes({1, 0xAA, 0xBB}), {1, 0x4433BBAA, 0x22}},
      {"page complete", Bytes({0, 0x0C, 0, 0, 0}), {0, 12, 0x22}},
      {"exact", Bytes({1, 0x2C, 1, 0, 0, 0}), {1, 300, 0}},
      {"longer: the rest ignored", Bytes({1, 0x0C, 0, 0, 0, 1, 9, 9, 9}), {1, 12, 1}},
  };
  for (const auto& c : cases) {
    const CPositionRecord r = DecodePositionRecord(c.bytes, base);
    EXPECT_EQ(r.loaded, c.expected.loaded) << c.name;
    EXPECT_EQ(r.page, c.expected.page) << c.name;
    EXPECT_EQ(r.playing, c.expected.playing) << c.name;
  }
}

}  // namespace
