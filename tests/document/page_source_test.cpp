/*
 * Writes small, sparse and random documents to a scratch folder, reads their pages through
 * ReadDocumentPage and compares text, bytes and counts with values worked out here by simpler
 * means. A page is 380 characters filled up with spaces, and a document has one page more than it
 * has full ones. Windows-1251 text can be cut by bytes alone, but UTF-8 must be scanned for where
 * its pages start, and the CPageSource keeps the resulting index between reads. Tests that reuse
 * one source while the file changes therefore also check that it lets go of what it kept.
 */
#include "document/page_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bookcache/document_open.h"
#include "document/codepage.h"
#include "tests/document/document_files.h"

namespace {

constexpr int32_t INT32_MAX_PAGE = std::numeric_limits<int32_t>::max();
constexpr int32_t INT32_MIN_PAGE = std::numeric_limits<int32_t>::min();

// The whole page with its filling, in Windows-1251 bytes even when the document is UTF-8.
std::string PageBytes(const CPageRead& read) {
  return std::string(read.bytes.begin(), read.bytes.end());
}

// The same page as characters, before any is reduced to a byte: an emoji is still itself here,
// while PageBytes has '?' in its place.
std::u32string Shown(const CPageRead& read) {
  return std::u32string(read.shown.begin(), read.shown.end());
}

// `count` bytes of text whose byte at offset o tells o apart from the same
// place on any nearby page (23 does not divide 380).
std::string NumberedText(int64_t count) {
  // 380 is 16 * 23 + 12, so page 0 starts with 'a' and page 1 with 'm'; a page read from the wrong
  // offset shows at once.
  std::string text;
  for (int64_t o = 0; o < count; ++o) text += static_cast<char>('a' + o % 23);
  return text;
}

// Characters [380 page, 380 page + 380) of `text`, filled up with spaces.
std::u32string PageOf(std::u32string_view text, int64_t page) {
  // The product is taken in 64 bits. A negative page, or one that starts at or past the end, skips
  // substr, which throws for a start beyond the text, and comes out as spaces only.
  const int64_t start = page * PAGE_SIZE;
  std::u32string chars;
  if (page >= 0 && start < static_cast<int64_t>(text.size())) chars = text.substr(start, PAGE_SIZE);
  chars.resize(PAGE_SIZE, U' ');
  return chars;
}

// For ASCII only: where char is signed, a byte above 0x7F would widen to a huge value and not to
// its character.
std::u32string Widened(const std::string& ascii) {
  return std::u32string(ascii.begin(), ascii.end());
}

// Each test gets an empty folder and a source that has read nothing yet. Reads within one test
// share that source and whatever it has kept.
class PageSourceTest : public ::testing::Test {
 protected:
  CScratchFolder m_folder;
  CPageSource m_source;
};

// The count is size / 380 + 1, so a size that is an exact multiple ends in an empty page: 760
// gives 3. For 4 GiB, 4294967296 / 380 is 11302545 and the count 11302546. From 380 * (2^31 - 2)
// bytes on the result stays at the int32 maximum, and a negative size counts as an empty file.
TEST(PageCountTest, SizeOver380PlusOneCappedAtInt32) {
  struct {
    const char* name;
    int64_t size;
    int32_t pages;
  } const cases[] = {
      {"empty", 0, 1},
      {"379 bytes", 379, 1},
      {"380 bytes", 380, 2},
      {"381 bytes", 381, 2},
      {"760 bytes", 760, 3},
      {"4 GiB", int64_t{1} << 32, 11302546},
      {"last countable page", int64_t{380} * (INT32_MAX_PAGE - 1), INT32_MAX_PAGE},
      {"past int32 pages", int64_t{380} * INT32_MAX_PAGE, INT32_MAX_PAGE},
      {"largest size", std::numeric_limits<int64_t>::max(), INT32_MAX_PAGE},
      {"negative size", -1, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(PageCountForSize(c.size), c.pages) << c.name;
}

TEST_F(PageSourceTest, PageIsItsSliceOfTheFileFilledWithSpaces) {
  struct {
    const char* name;
    int64_t size;
    int32_t page;
    int32_t pages;
    int bytesRead;
  } const cases[] = {
      {"empty", 0, 0, 1, 0},
      {"379 bytes", 379, 0, 1, 379},
      {"380 bytes, page 0 is full and not the last", 380, 0, 2, 380},
      {"380 bytes, page 1 holds nothing", 380, 1, 2, 0},
      {"381 bytes, page 1 is the last byte", 381, 1, 2, 1},
      {"760 bytes, page 1", 760, 1, 3, 380},
      {"760 bytes, page 2", 760, 2, 3, 0},
      {"index past the end", 381, 7, 2, 0},
      {"index 2^31-1 on a small file", 381, INT32_MAX_PAGE, 2, 0},
      {"negative index", 760, -1, 3, 0},
      {"most negative index", 760, INT32_MIN_PAGE, 3, 0},
  };
  // The rows rewrite one file name and share one source, so a row with a new size also needs the
  // source to notice the change.
  for (const auto& c : cases) {
    const std::string text = NumberedText(c.size);
    const auto file = m_folder.Write("doc.txt", text);
    const CPageRead read = ReadDocumentPage(m_source, file, c.page);
    EXPECT_TRUE(read.opened) << c.name;
    EXPECT_FALSE(read.utf8) << c.name;
    EXPECT_EQ(read.pageCount, c.pages) << c.name;
    EXPECT_EQ(read.bytesRead, c.bytesRead) << c.name;
    // Only rows that read something take a slice: page 7 of 381 bytes would start at 2660, where
    // substr throws, and a negative start would turn into a huge one.
    std::string expected =
        c.bytesRead > 0 ? text.substr(int64_t{c.page} * PAGE_SIZE, c.bytesRead) : std::string();
    expected.resize(PAGE_SIZE, ' ');
    EXPECT_EQ(PageBytes(read), expected) << c.name;
    EXPECT_EQ(Shown(read), std::u32string(expected.begin(), expected.end())) << c.name;
  }
}

TEST_F(PageSourceTest, PagesPastFourGibibytesComeFromTheirOwnPlace) {
  // Sparse: the hole reads as zero bytes and costs no disk. The first byte is
  // Windows-1251 Cyrillic, so the encoding is settled without a long scan.
  const int64_t size = (int64_t{1} << 32) + 4000;
  const int32_t page = 11302550;  // starts 4294988000, past 2^32
  // 11302550 * 380 is 4294969000, which is 1704 past 2^32. The file goes on to 4000 past it, so
  // the page is a full one.
  const int64_t offset = int64_t{page} * PAGE_SIZE;
  const std::string marker = Cp1251(U"далеко за четырьмя гигабайтами");
  const std::string wrapped = Cp1251(U"тридцатидвухбитный сдвиг");  // at offset mod 2^32
  const auto file = m_folder.Write("huge.txt", "\xE4");
  {
    // Opened for reading as well as writing, because writing alone would empty the file and lose
    // its first byte.
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    // Offset 1704 is where the page would be sought if its offset were cut to 32 bits. Different
    // text lies there, so such a read fails the comparison with the marker.
    out.seekp(offset - (int64_t{1} << 32));
    out.write(wrapped.data(), static_cast<std::streamsize>(wrapped.size()));
    out.seekp(offset);
    out.write(marker.data(), static_cast<std::streamsize>(marker.size()));
  }
  // Adds zero bytes behind the marker; without them the page would end with the marker and
  // bytesRead would fall short of 380.
  std::filesystem::resize_file(file, static_cast<uintmax_t>(size));

  const CPageRead read = ReadDocumentPage(m_source, file, page);
  ASSERT_TRUE(read.opened);
  EXPECT_EQ(read.pageCount, PageCountForSize(size));
  EXPECT_EQ(read.bytesRead, PAGE_SIZE);
  EXPECT_EQ(PageBytes(read).substr(0, marker.size()), marker);

  // This page starts far beyond the end of the file. Its offset must not wrap round to a place
  // that holds data.
  const CPageRead last = ReadDocumentPage(m_source, file, INT32_MAX_PAGE);
  EXPECT_EQ(last.bytesRead, 0);
  EXPECT_EQ(PageBytes(last), std::string(PAGE_SIZE, ' '));
}

TEST_F(PageSourceTest, EveryByteValuePassesThroughAsWindows1251) {
  // All 256 values, zero, tab, CR and LF among them, twice.
  std::string bytes;
  // The 512 bytes make a page of 380 and one of 132, so page 0 has each value at least once. The
  // byte 0x80 straight after 0x7F cannot occur in UTF-8, which settles the encoding as
  // Windows-1251.
  for (int round = 0; round < 2; ++round) {
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  }
  const auto file = m_folder.Write("binary.txt", bytes);
  for (int32_t page = 0; page < 2; ++page) {
    const CPageRead read = ReadDocumentPage(m_source, file, page);
    ASSERT_TRUE(read.opened);
    EXPECT_FALSE(read.utf8);
    EXPECT_EQ(read.pageCount, 2);
    std::string expected = bytes.substr(page * PAGE_SIZE, PAGE_SIZE);
    EXPECT_EQ(read.bytesRead, static_cast<int>(expected.size())) << "page " << page;
    expected.resize(PAGE_SIZE, ' ');
    EXPECT_EQ(PageBytes(read), expected) << "page " << page;
    for (int i = 0; i < PAGE_SIZE; ++i) {
      // This also covers the filling, and 0x98, which is kept as a byte but shown as U+FFFD.
      ASSERT_EQ(read.shown[i], Cp1251ToWide(read.bytes[i])) << "page " << page << " byte " << i;
    }
  }
}

TEST_F(PageSourceTest, FilesThatCannotBeReadGiveNoPage) {
  ::mkfifo((m_folder.Path() / "fifo").c_str(), 0600);  // opening it must not wait for a writer
  std::filesystem::create_directory(m_folder.Path() / "folder.txt");
  const struct {
    const char* name;
    std::filesystem::path file;
  } cases[] = {
      {"missing", m_folder.Path() / "missing.txt"}, {"directory", m_folder.Path() / "folder.txt"},
      {"fifo", m_folder.Path() / "fifo"},           {"endless device", "/dev/zero"},
      {"empty path", std::filesystem::path()},
  };
  // A file that cannot be read has 0 pages, unlike an empty one, which opens with 1. The fifo and
  // /dev/zero must be refused for what they are: reading /dev/zero to its end would never finish.
  for (const auto& c : cases) {
    const CPageRead read = ReadDocumentPage(m_source, c.file, 0);
    EXPECT_FALSE(read.opened) << c.name;
    EXPECT_EQ(read.pageCount, 0) << c.name;
  }
}

TEST_F(PageSourceTest, UnreadableFileGivesNoPage) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads files whatever their permissions";
  const auto file = m_folder.Write("locked.txt", "text");
  // The folder can still be cleared afterwards, since removing a file depends on the permissions
  // of its folder and not on its own.
  std::filesystem::permissions(file, std::filesystem::perms::none);
  EXPECT_FALSE(ReadDocumentPage(m_source, file, 0).opened);
}

TEST_F(PageSourceTest, FollowsAFileThatShrinksAndGrows) {
  const std::string text = NumberedText(1200);
  // 800 bytes make 3 pages and page 1 is full. Cut to 400 they make 2, with 20 bytes left on page
  // 1, and at 1200 there are 4. One source reads all three sizes without being told of a change.
  const auto file = m_folder.Write("doc.txt", text.substr(0, 800));
  CPageRead read = ReadDocumentPage(m_source, file, 1);
  EXPECT_EQ(read.pageCount, 3);
  EXPECT_EQ(read.bytesRead, 380);

  std::filesystem::resize_file(file, 400);
  read = ReadDocumentPage(m_source, file, 1);
  EXPECT_EQ(read.pageCount, 2);
  EXPECT_EQ(read.bytesRead, 20);
  EXPECT_EQ(PageBytes(read), text.substr(380, 20) + std::string(360, ' '));
  EXPECT_EQ(ReadDocumentPage(m_source, file, 2).bytesRead, 0);

  m_folder.Write("doc.txt", text);
  read = ReadDocumentPage(m_source, file, 2);
  EXPECT_EQ(read.pageCount, 4);
  EXPECT_EQ(read.bytesRead, 380);
  EXPECT_EQ(PageBytes(read), text.substr(760, 380));
}

// A Russian text with line ends, punctuation and every Windows-1251 letter.
std::u32string RussianText(std::u32string_view lineEnd) {
  const std::u32string paragraphs[] = {
      U"Съешь же ещё этих мягких французских булок, да выпей чаю.",
      U"«Город», — сказал он… и ушёл. № 5, §3: Ёлка, ёж; Іі Її Єє Ґґ Ўў Ђђ Љљ!",
      U"В чащах юга жил бы цитрус? Да, но фальшивый экземпляр!",
      U"Широкая электрификация южных губерний даст мощный толчок подъёму сельского "
      U"хозяйства.",
  };
  std::u32string text;
  for (int i = 0; i < 40; ++i) {
    text += paragraphs[i % 4];
    text += U' ';
    // Adds 0 to 6 letters, so that the four repeated paragraphs do not meet the page ends at the
    // same places each time.
    text += std::u32string(static_cast<size_t>(i % 7), U'щ');  // vary where pages fall
    text += lineEnd;
  }
  return text;
}

TEST_F(PageSourceTest, Utf8DocumentReadsLikeItsWindows1251Twin) {
  for (const std::u32string_view lineEnd :
       {std::u32string_view(U"\n"), std::u32string_view(U"\r\n")}) {
    const char* ends = lineEnd.size() == 1 ? "LF" : "CR LF";
    const std::u32string text = RussianText(lineEnd);
    const auto cp1251 = m_folder.Write("cp1251.txt", Cp1251(text));
    const auto utf8 = m_folder.Write("utf8.txt", Utf8(text));
    const auto bom = m_folder.Write("bom.txt", "\xEF\xBB\xBF" + Utf8(text));
    // One source for each file, so that a source reads its document page after page without
    // turning to another in between.
    CPageSource cp1251Source, utf8Source, bomSource;

    // Each character here has one Windows-1251 byte, so the count by characters also holds for the
    // twin that is cut by bytes. A CR LF counts as two characters.
    const int32_t pages = static_cast<int32_t>(text.size() / PAGE_SIZE + 1);
    ASSERT_GT(pages, 5);
    // Runs from one page before the first to one past the last; both of these must come out blank
    // in all three files.
    for (int32_t page = -1; page <= pages; ++page) {
      const CPageRead expected = ReadDocumentPage(cp1251Source, cp1251, page);
      ASSERT_EQ(expected.pageCount, pages) << ends;
      EXPECT_FALSE(expected.utf8) << ends;
      EXPECT_EQ(Shown(expected), PageOf(text, page)) << ends << ", page " << page;
      const struct {
        const char* name;
        CPageSource* source;
        const std::filesystem::path* file;
      } variants[] = {{"UTF-8", &utf8Source, &utf8}, {"UTF-8 with BOM", &bomSource, &bom}};
      for (const auto& [name, source, file] : variants) {
        const CPageRead read = ReadDocumentPage(*source, *file, page);
        EXPECT_TRUE(read.utf8) << name << ", " << ends;
        EXPECT_EQ(read.pageCount, pages) << name << ", " << ends;
        EXPECT_EQ(read.bytesRead, expected.bytesRead) << name << ", " << ends << ", page " << page;
        EXPECT_EQ(PageBytes(read), PageBytes(expected))
            << name << ", " << ends << ", page " << page;
        EXPECT_EQ(Shown(read), Shown(expected)) << name << ", " << ends << ", page " << page;
      }
    }
  }
}

TEST_F(PageSourceTest, EncodingIsDecidedOverTheWholeFile) {
  // Puts a two-byte 'ж' at bytes 379 and 380, across the end of a page cut by bytes. Counted in
  // characters it is the 380th and stays whole on page 0, and 'b' opens page 1.
  const std::string a379(379, 'a');
  // Without a byte-order mark a file is UTF-8 only if all of it is well-formed and some character
  // takes more than one byte. D0 B4 D0 starts with a good 'д', but the last D0 lacks its second
  // byte, so the whole file is read as Windows-1251, "РґР". With a mark it is UTF-8 whatever
  // follows, each stray byte is shown as U+FFFD, and the mark itself belongs to no page.
  struct {
    const char* name;
    std::string file;
    int32_t page;
    bool utf8;
    int32_t pages;
    std::string bytes;  // the page's first bytes, before the filling
    std::u32string shown;
  } const cases[] = {
      {"BOM only", "\xEF\xBB\xBF", 0, true, 1, "", U""},
      {"BOM and ASCII", "\xEF\xBB\xBFok", 0, true, 1, "ok", U"ok"},
      {"half a BOM", "\xEF\xBB", 0, false, 1, "\xEF\xBB", U"п»"},
      {"valid multi-byte", "\xD0\xB4\xD0\xB0!", 0, true, 1, "\xE4\xE0!", U"да!"},
      {"Windows-1251 Cyrillic", "\xE4\xE0!", 0, false, 1, "\xE4\xE0!", U"да!"},
      {"valid, then a lead byte without its second", "\xD0\xB4\xD0\xE0", 0, false, 1,
       "\xD0\xB4\xD0\xE0", U"РґРа"},
      {"pure ASCII", "plain\r\n", 0, false, 1, "plain\r\n", U"plain\r\n"},
      {"UTF-8 cut short at the end", "\xD0\xB4\xD0", 0, false, 1, "\xD0\xB4\xD0", U"РґР"},
      {"overlong slash", "\xD0\xB4\xC0\xAF", 0, false, 1, "\xD0\xB4\xC0\xAF", U"РґАЇ"},
      {"overlong three bytes", "\xD0\xB4\xE0\x80\xAF", 0, false, 1, "\xD0\xB4\xE0\x80\xAF",
       U"Рґа\u0402Ї"},
      {"surrogate", "\xD0\xB4\xED\xA0\x80", 0, false, 1, "\xD0\xB4\xED\xA0\x80",
       U"Рґн\u00A0\u0402"},
      {"above U+10FFFF", "\xD0\xB4\xF4\x90\x80\x80", 0, false, 1, "\xD0\xB4\xF4\x90\x80\x80",
       U"Рґф\u0452\u0402\u0402"},
      {"BOM with stray bytes",
       "\xEF\xBB\xBF"
       "a\xFF"
       "b\xC3",
       0, true, 1, "a?b?", U"a\uFFFDb\uFFFD"},
      {"BOM with a cut sequence",
       "\xEF\xBB\xBF\xE2\x82"
       "a",
       0, true, 1, "??a", U"\uFFFD\uFFFDa"},
      {"BOM with an overlong", "\xEF\xBB\xBF\xC0\xAF\xD0\xB4", 0, true, 1, "??\xE4",
       U"\uFFFD\uFFFDд"},
      {"emoji and Chinese", Utf8(U"я😀中"), 0, true, 1, "\xFF??", U"я😀中"},
      {"character across the old 380-byte mark, page 0", a379 + Utf8(U"жb"), 0, true, 2,
       a379 + "\xE6", std::u32string(379, U'a') + U"ж"},
      {"character across the old 380-byte mark, page 1", a379 + Utf8(U"жb"), 1, true, 2, "b", U"b"},
      {"UTF-8 filling its page exactly, page 1", Utf8(std::u32string(380, U'ж')), 1, true, 2, "",
       U""},
      {"first multi-byte on page 2", NumberedText(800) + Utf8(U"ж"), 2, true, 3,
       NumberedText(800).substr(760) + "\xE6", Widened(NumberedText(800).substr(760)) + U"ж"},
  };
  for (const auto& c : cases) {
    const auto file = m_folder.Write("doc.txt", c.file);
    const CPageRead read = ReadDocumentPage(m_source, file, c.page);
    ASSERT_TRUE(read.opened) << c.name;
    EXPECT_EQ(read.utf8, c.utf8) << c.name;
    EXPECT_EQ(read.pageCount, c.pages) << c.name;
    // For UTF-8 this counts characters and not file bytes: D0 B4 D0 B0 21 is five bytes in the
    // file and three on the page.
    EXPECT_EQ(read.bytesRead, static_cast<int>(c.bytes.size())) << c.name;
    std::string bytes = c.bytes;
    bytes.resize(PAGE_SIZE, ' ');
    EXPECT_EQ(PageBytes(read), bytes) << c.name;
    std::u32string shown = c.shown;
    shown.resize(PAGE_SIZE, U' ');
    EXPECT_EQ(Shown(read), shown) << c.name;
  }
}

// Characters of 1 to 4 bytes, and with a byte-order mark stray bytes, at
// random, over a few megabytes: the index must put every page start on the
// right character, also where a sequence spans two reads of the scan, and
// with a small index, where most pages are found by reading forward from an
// entry, in order and at random.
TEST_F(PageSourceTest, EveryPageOfALargeUtf8DocumentStartsAtItsCharacter) {
  // One, two, three and four bytes long, so that page starts drift away from multiples of 380
  // bytes.
  const char32_t valid[] = {U'a', U' ', U'\n', U'ж', U'Ё', U'€', U'中', U'😀'};
  // Each followed by a byte that continues no sequence, as every token
  // begins with one.
  const std::string invalid[] = {"\xFF", "\xC0", "\xD0", "\xED\xA0\x80", "\xE2\x82"};
  const size_t invalidChars[] = {1, 1, 1, 3, 2};  // one U+FFFD per byte
  // The text runs to roughly 4,000 pages, so 64 entries leave dozens of pages between neighbours
  // and 3 leave over a thousand. Reads of 61 bytes are shorter than a page and often end inside a
  // character.
  const struct {
    const char* name;
    size_t scanChunk;
    size_t indexEntries;
  } limits[] = {
      {"default limits", CPageSource::DEFAULT_SCAN_CHUNK, CPageSource::DEFAULT_INDEX_ENTRIES},
      {"4 KiB scan reads, 64 index entries", 4096, 64},
      {"61-byte scan reads, 3 index entries", 61, 3},
  };
  for (const bool bom : {false, true}) {
    // Fixed seeds and a plain remainder give the same text on each run, so a failure can be
    // repeated.
    std::mt19937 random(bom ? 7 : 3);
    // The mark goes into the bytes but not into the expected text, because page 0 starts after it.
    std::string bytes = bom ? "\xEF\xBB\xBF" : "";
    std::u32string text;
    while (bytes.size() < 3'300'000) {
      const unsigned pick = random() % 40;
      // About one token in 40 is malformed, and only behind a mark: without one, a single stray
      // byte would turn the whole file into Windows-1251.
      if (bom && pick == 0) {
        const unsigned k = random() % 5;
        bytes += invalid[k];
        text.append(invalidChars[k], U'\uFFFD');
      } else {
        const char32_t c = valid[pick % 8];
        bytes += Utf8(std::u32string(1, c));
        text += c;
      }
    }
    const auto file = m_folder.Write(bom ? "bom.txt" : "utf8.txt", bytes);
    const int32_t pages = static_cast<int32_t>(text.size() / PAGE_SIZE + 1);
    for (const auto& l : limits) {
      // A new source for each set of limits, so that no page is found through an index built with
      // other ones.
      CPageSource source(l.scanChunk, l.indexEntries);
      // First all pages in order, then 100 jumps, then the last page and straight back to the
      // first, so a source that only moved forward would fail.
      std::vector<int32_t> order;
      for (int32_t page = 0; page < pages; ++page) order.push_back(page);
      for (int k = 0; k < 100; ++k) order.push_back(static_cast<int32_t>(random() % pages));
      order.push_back(pages - 1);
      order.push_back(0);
      for (const int32_t page : order) {
        const CPageRead read = ReadDocumentPage(source, file, page);
        ASSERT_TRUE(read.utf8) << l.name << ", bom " << bom;
        ASSERT_EQ(read.pageCount, pages) << l.name << ", bom " << bom;
        const std::u32string expected = PageOf(text, page);
        ASSERT_EQ(Shown(read), expected) << l.name << ", bom " << bom << ", page " << page;
        // Cp1251 turns U+FFFD, '中' and the emoji into '?', just as the page's bytes must.
        ASSERT_EQ(PageBytes(read), Cp1251(expected))
            << l.name << ", bom " << bom << ", page " << page;
      }
      // Taken after all the reads, so jumping about must not have made the index grow. With 3
      // entries the bound is 2 * 3 * 8 + 64 = 112 bytes.
      EXPECT_LE(source.IndexBytes(), 2 * l.indexEntries * sizeof(int64_t) + 64) << l.name;
    }
  }
}

// Resident memory of this process, from /proc.
int64_t ResidentBytes() {
  // The first two numbers in statm are the total and the resident size, counted in memory pages,
  // hence the factor below.
  std::ifstream statm("/proc/self/statm");
  int64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

TEST_F(PageSourceTest, IndexOfAHugeUtf8DocumentStaysSmall) {
  // 1 GiB, sparse: "ж" and then zero bytes, all well-formed, so 2.8 million
  // UTF-8 pages. An entry for each would take over 20 MiB.
  const int64_t size = int64_t{1} << 30;
  const auto file = m_folder.Write("huge.txt", "\xD0\xB6");
  {
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    // Writing two bytes at size - 2 stretches the file to exactly 1 GiB, with a hole in between.
    out.seekp(size - 2);
    out.write("\xD1\x8F", 2);  // я
  }
  // The two letters take two bytes each and count once, and each zero byte between them is a
  // character: 2^30 - 2 = 1073741822. Divided by 380 that gives last = 2825636, with 142
  // characters over.
  const int64_t characters = 1 + (size - 4) + 1;
  const int32_t last = static_cast<int32_t>(characters / PAGE_SIZE);

  // Taken before the source reads anything, so the growth includes both the scan of the whole file
  // and the index it leaves.
  const int64_t before = ResidentBytes();
  const CPageRead first = ReadDocumentPage(m_source, file, 0);
  const int64_t grown = ResidentBytes() - before;
  ASSERT_TRUE(first.opened);
  EXPECT_TRUE(first.utf8);
  EXPECT_EQ(first.pageCount, last + 1);
  EXPECT_EQ(first.shown[0], U'ж');
  EXPECT_LT(grown, int64_t{8} << 20) << "the index took " << (grown >> 20) << " MiB";

  const CPageRead end = ReadDocumentPage(m_source, file, last);
  // The last page is 141 zero characters and 'я', then 238 spaces. It comes out right only if no
  // character was miscounted in the whole gigabyte.
  std::u32string expected(static_cast<size_t>(characters % PAGE_SIZE), U'\0');
  expected.back() = U'я';
  EXPECT_EQ(Shown(end), expected + std::u32string(PAGE_SIZE - expected.size(), U' '));
  const CPageRead middle = ReadDocumentPage(m_source, file, last / 2 + 3);
  EXPECT_EQ(middle.bytesRead, PAGE_SIZE);
  // Zero characters from the file are kept as they are, which tells a page that was read from one
  // that was merely filled with spaces.
  EXPECT_EQ(Shown(middle), std::u32string(PAGE_SIZE, U'\0'));
}

TEST_F(PageSourceTest, ScanCallsItsProgressAfterEachReadAndCanBeGivenUp) {
  const std::string text = Utf8(RussianText(U"\n"));  // about 14 KB
  const auto file = m_folder.Write("doc.txt", text);
  // Reads of 1024 bytes cut the scan of this text into over a dozen steps, enough to stop it part
  // of the way.
  CPageSource source(1024);
  int calls = 0;
  int giveUpAt = 3;
  // Returning false gives up the scan, here at the third call. With giveUpAt at -1 the count never
  // matches and the scan runs to its end.
  source.SetScanProgress([&] { return ++calls != giveUpAt; });

  CPageRead read = ReadDocumentPage(source, file, 1);
  EXPECT_FALSE(read.opened);
  // The flag sets a read that was given up apart from a file that cannot be opened, since opened
  // is false for both.
  EXPECT_TRUE(read.cancelled);
  EXPECT_EQ(calls, 3);

  // The same source tries again. The number of calls shows that it scans the file from the start
  // and does not take the part it had seen for the whole.
  calls = 0;
  giveUpAt = -1;
  read = ReadDocumentPage(source, file, 1);
  EXPECT_TRUE(read.opened);
  EXPECT_FALSE(read.cancelled);
  EXPECT_TRUE(read.utf8);
  EXPECT_EQ(Shown(read), PageOf(RussianText(U"\n"), 1));
  EXPECT_GE(calls, static_cast<int>(text.size() / 1024));

  calls = 0;
  ReadDocumentPage(source, file, 2);  // from the index: no scan
  EXPECT_EQ(calls, 0);
}

TEST_F(PageSourceTest, ReadsAgainAfterTheFileChanges) {
  const auto file = m_folder.Path() / "doc.txt";
  // Each version has the same size as the one before, so only the times tell
  // them apart; the modification time moves on in case writes share a tick.
  int version = 0;
  // Sets the time 5, 10, then 15 seconds ahead of the clock, so each version is clearly later than
  // the one before.
  auto rewrite = [&](const std::string& bytes) {
    m_folder.Write("doc.txt", bytes);
    std::filesystem::last_write_time(
        file, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(5 * ++version));
  };
  // Page 1 starts at byte 760 here but at 200 + 180 * 2 = 560 in the mixed text. An index kept
  // from the first version would open the second at the wrong character.
  const std::u32string allZh(400, U'ж');                                               // 800 bytes
  const std::u32string mixed = std::u32string(200, U'a') + std::u32string(300, U'ж');  // 800 bytes

  rewrite(Utf8(allZh));
  CPageRead read = ReadDocumentPage(m_source, file, 1);
  EXPECT_TRUE(read.utf8);
  EXPECT_EQ(read.pageCount, 2);
  EXPECT_EQ(Shown(read), PageOf(allZh, 1));

  rewrite(Utf8(mixed));
  read = ReadDocumentPage(m_source, file, 1);
  EXPECT_EQ(read.pageCount, 2);
  EXPECT_EQ(Shown(read), PageOf(mixed, 1)) << "page 1 moved with the new text";

  const std::string ascii = NumberedText(800);
  // The encoding has to be settled again too: the same 800 bytes in size are now plain ASCII, cut
  // by bytes into 3 pages where there were 2.
  rewrite(ascii);
  read = ReadDocumentPage(m_source, file, 1);
  EXPECT_FALSE(read.utf8);
  EXPECT_EQ(read.pageCount, 3);
  EXPECT_EQ(PageBytes(read), ascii.substr(380, 380));

  // Cut inside a character: no longer valid UTF-8, so Windows-1251 bytes.
  const std::string cut = Utf8(allZh).substr(0, 799);
  // Written without moving the time ahead, as the size already differs, 799 against 800. Page 2
  // has the 39 bytes from 760 on, then 341 spaces.
  m_folder.Write("doc.txt", cut);
  read = ReadDocumentPage(m_source, file, 2);
  EXPECT_FALSE(read.utf8);
  EXPECT_EQ(read.pageCount, 3);
  EXPECT_EQ(PageBytes(read), cut.substr(760) + std::string(341, ' '));

  // Another document in between, then back.
  const auto other = m_folder.Write("other.txt", Utf8(mixed));
  EXPECT_EQ(Shown(ReadDocumentPage(m_source, other, 1)), PageOf(mixed, 1));
  // Back at the first file, the source must not answer from what it learnt of the other one, which
  // was UTF-8.
  EXPECT_EQ(PageBytes(ReadDocumentPage(m_source, file, 0)), cut.substr(0, 380));
}

}  // namespace
