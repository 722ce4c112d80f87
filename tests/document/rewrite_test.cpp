/*
 * Checks the in-place spelling rewrite of one page of Windows-1251 text, such as город to горад.
 * The table cases put a short text into a page of filler, run RewritePageBytes over it and compare
 * the whole page with one built the same way from the expected text, so a stray change elsewhere
 * on the page fails too. The other tests watch the byte just past the page and rewrite a page that
 * ReadDocumentPage made from a short file.
 */
#include "document/rewrite.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "bookcache/document_open.h"
#include "document/page.h"
#include "document/page_source.h"
#include "tests/document/document_files.h"

namespace {

constexpr char BACKGROUND = '#';  // in no pattern

// A page of BACKGROUND with the Windows-1251 bytes of `text` at `at`.
std::string PageWith(std::u32string_view text, int at) {
  std::string page(PAGE_SIZE, BACKGROUND);
  // Windows-1251 has one byte per character, so text.size() is also the number of bytes replaced
  // and the page keeps its length. That holds while at + text.size() is at most PAGE_SIZE; beyond
  // it the page would grow.
  page.replace(static_cast<size_t>(at), text.size(), Cp1251(text));
  return page;
}

// Works on its own copy of the page. Only a pointer is passed on, with no length, so the string
// must hold PAGE_SIZE bytes.
std::string Rewritten(std::string page) {
  RewritePageBytes(reinterpret_cast<uint8_t*>(page.data()));
  return page;
}

// Position matters as much as spelling: город at 375 fills bytes 375 to 379 and still matches,
// while много at 375 has no room for the space its rule needs. In егород the его rule changes the
// г first, so город is no longer there to match.
TEST(RewriteTest, RulesApplyWhereTheirWholePatternMatches) {
  struct {
    const char* name;
    std::u32string text;
    int at;
    std::u32string expected;
  } const cases[] = {
      {"город", U"город", 10, U"горад"},
      {"огород", U"огород", 10, U"огорад"},
      {"городской", U"городской", 10, U"горадской"},
      {"Город", U"Город", 10, U"Город"},
      {"Что", U"Что", 10, U"Что"},
      {"Его", U"Его", 10, U"Его"},
      {"много and a space", U"много ", 10, U"мнова "},
      {"того and a space", U"того ", 10, U"това "},
      {"много and a comma", U"много,", 10, U"много,"},
      {"много and a full stop", U"много.", 10, U"много."},
      {"много and CR", U"много\r", 10, U"много\r"},
      {"много and LF", U"много\n", 10, U"много\n"},
      {"много and a tab", U"много\t", 10, U"много\t"},
      {"что", U"что", 10, U"што"},
      {"чтобы", U"чтобы", 10, U"штобы"},
      {"ничто", U"ничто", 10, U"ништо"},
      {"чточто", U"чточто", 10, U"штошто"},
      {"его", U"его", 10, U"ево"},
      {"него", U"него", 10, U"нево"},
      {"всего", U"всего", 10, U"всево"},
      {"всего and a space: его spoils ого", U"всего ", 10, U"всево "},
      {"ее between spaces", U" ее ", 10, U" её "},
      {"ее at index 0", U"ее ", 0, U"ее "},
      {"ее before a comma", U" ее,", 10, U" ее,"},
      {"ее after LF", U"\nее ", 10, U"\nее "},
      {"Ее", U" Ее ", 10, U" Ее "},
      {"егород: его takes the г of город", U"егород", 10, U"евород"},
      {"город at index 0", U"город", 0, U"горад"},
      {"город ending at byte 379", U"город", 375, U"горад"},
      {"много and a space ending at byte 379", U"много ", 374, U"мнова "},
      {"что ending at byte 379", U"что", 377, U"што"},
      {"его ending at byte 379", U"его", 377, U"ево"},
      {"ее between spaces ending at byte 379", U" ее ", 376, U" её "},
      {"гор at bytes 377..379", U"гор", 377, U"гор"},
      {"много at the page end", U"много", 375, U"много"},
      {"чт at bytes 378..379", U"чт", 378, U"чт"},
      {"ее at the page end", U" ее", 377, U" ее"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Rewritten(PageWith(c.text, c.at)), PageWith(c.expected, c.at)) << c.name;
  }
}

TEST(RewriteTest, NeverLooksAtOrWritesByte380) {
  // Byte 380 would complete the pattern if a rule looked one byte too far.
  struct {
    const char* name;
    std::u32string text;
    int at;
    // With горо at 376 to 379, a д here spells город across the page end.
    char32_t byte380;
  } const cases[] = {
      {"горо|д", U"горо", 376, U'д'},   {"ого| ", U"ого", 377, U' '},
      {"много| ", U"много", 375, U' '}, {"чт|о", U"чт", 378, U'о'},
      {"ег|о", U"ег", 378, U'о'},       {" ее| ", U" ее", 377, U' '},
  };
  for (const auto& c : cases) {
    // One byte longer than a page, so index 380 is valid memory whose value can be compared after
    // the call.
    std::array<uint8_t, PAGE_SIZE + 1> buffer;
    const std::string page = PageWith(c.text, c.at);
    std::copy(page.begin(), page.end(), buffer.begin());
    buffer[PAGE_SIZE] = WideToCp1251(c.byte380);
    RewritePageBytes(buffer.data());
    // No pattern is whole inside the page, so its bytes must come back unchanged.
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + PAGE_SIZE), page) << c.name;
    EXPECT_EQ(buffer[PAGE_SIZE], WideToCp1251(c.byte380)) << c.name;
  }
}

// The file is 13 bytes long and много takes bytes 8 to 12, so the space that completes the
// pattern, at byte 13, exists only as filling.
TEST(RewriteTest, FillingSpacesOfTheLastPageCountAsSpaces) {
  CScratchFolder folder;
  const auto file = folder.Write("doc.txt", Cp1251(U"Их было много"));
  CPageSource source;
  CPageRead read = ReadDocumentPage(source, file, 0);
  ASSERT_TRUE(read.opened);
  RewritePageBytes(read.bytes.data());
  std::string expected = Cp1251(U"Их было мнова");
  expected.resize(PAGE_SIZE, ' ');
  EXPECT_EQ(std::string(read.bytes.begin(), read.bytes.end()), expected);
}

}  // namespace
