/*
 * Checks what is learnt about a book besides its text: title, authors, series, cover and the
 * places where chapters begin. Small FictionBook and EPUB files are built in memory and given to
 * ExtractBookText, whose facts are compared with values counted by hand. A second part sends facts
 * through EncodeBookFacts and DecodeBookFacts and damages the bytes. The last part asks
 * DocumentFacts for files on disk, with XDG_CACHE_HOME pointing into a scratch folder, and watches
 * the .facts and .txt files that appear there. The expected offsets depend on the exact wording of
 * the sample books, so a change to a sample means counting them again.
 */
#include "document/book_facts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bookcache/book_cache.h"
#include "bookcache/document_open.h"
#include "document/book_text.h"
#include "document/page_source.h"
#include "tests/document/book_files.h"
#include "tests/document/document_files.h"

namespace {

namespace fs = std::filesystem;

// The eight bytes of the PNG signature and seven letters, 15 bytes in all. The base64 in
// NESTED_FICTION_BOOK decodes to the same bytes, with a line break in its middle that the decoder
// has to skip.
const std::string PNG = std::string("\x89PNG\r\n\x1a\n", 8) + "picture";

// A FictionBook: two authors, a series and a cover; a book title over the
// body; a part holding two chapters, the first longer than a page of
// two-byte letters; a section without a title holding one with a title; a
// blank title; a body of notes whose sections are no chapters.
const std::string NESTED_FICTION_BOOK = Utf8(
    U"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    U"<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" "
    U"xmlns:xl=\"http://www.w3.org/1999/xlink\">\n"
    U"<description><title-info>\n"
    U"<author><first-name>Иван</first-name><middle-name>Петрович</middle-name>"
    U"<last-name>Сидоров</last-name></author>\n"
    U"<author><nickname>Аноним</nickname></author>\n"
    U"<book-title>  Большая\n книга </book-title>\n"
    U"<coverpage><image xl:href=\"#cover.png\"/></coverpage>\n"
    U"<sequence name=\"Серия книг\" number=\"3\"/>\n"
    U"</title-info>\n"
    U"<src-title-info><book-title>Не это</book-title></src-title-info></description>\n"
    U"<body><title><p>Книга</p></title>\n"
    U"<section><title><p>Часть</p><p>первая</p></title>\n"
    U"<section><title><p>Глава 1</p></title><p>" +
    std::u32string(400, U'я') +
    U"</p></section>\n"
    U"<section><title><p>Глава <emphasis>2</emphasis></p></title><p>текст</p></section>\n"
    U"</section>\n"
    U"<section><section><title><p>Вложенная</p></title><p>x</p></section></section>\n"
    U"<section><title><p> </p></title><p>без</p></section>\n"
    U"</body>\n"
    U"<body name=\"notes\"><section><title><p>1</p></title><p>Сноска</p></section></body>\n"
    U"<binary id=\"other\" content-type=\"image/jpeg\">AAAA</binary>\n"
    U"<binary id=\"cover.png\" content-type=\"image/png\">\n"
    U"iVBORw0KGgpwaWN0\ndXJl</binary>\n"
    U"</FictionBook>\n");

// A package with `metadata`, `manifest` items and spine attributes.
std::string Package(const std::string& metadata, const std::string& manifest,
                    const std::string& spineAttributes = "") {
  // The documents a and b are put in after the caller's items and make up the spine in that order,
  // so the text of part 2 follows that of one. The href writes the space as %20 while the zip
  // entry has a real space, so the link must be decoded to be found. `spineAttributes` is pasted
  // straight after the tag name and needs its own leading space.
  return "<?xml version=\"1.0\"?>\n<package xmlns=\"http://www.idpf.org/2007/opf\" "
         "version=\"3.0\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">" +
         metadata + "</metadata><manifest>" + manifest +
         "<item id=\"a\" href=\"Text/one.xhtml\" media-type=\"application/xhtml+xml\"/>"
         "<item id=\"b\" href=\"Text/part%202.xhtml\" media-type=\"application/xhtml+xml\"/>"
         "</manifest><spine" +
         spineAttributes + "><itemref idref=\"a\"/><itemref idref=\"b\"/></spine></package>";
}

// The paragraph before the heading tells two kinds of target apart: a link to the file leads to
// offset 0, not to the h1 at byte 16. The id on the h2 is the target of the links ending in #sub.
const std::string EPUB_ONE =
    Xhtml(Utf8(U"<p>Обложка</p><h1>Первая</h1><p>текст</p>"
               U"<h2 id=\"sub\">Раздел</h2><p>ещё</p>"));
const std::string EPUB_TWO = Xhtml(Utf8(U"<h1>Вторая</h1><p>конец</p>"));

// An EPUB of the two documents, the package and `extra` entries.
std::string Epub(const std::string& package, const std::vector<CZipEntry>& extra) {
  // The mimetype entry goes first, as the EPUB container format asks. Manifest items such as the
  // navigation and the picture exist in the archive only when the caller passes them in `extra`,
  // which lets a case name a file that is absent.
  std::vector<CZipEntry> entries = {{"mimetype", "application/epub+zip"},
                                    {"META-INF/container.xml", EpubContainer("OEBPS/content.opf")},
                                    {"OEBPS/content.opf", package},
                                    {"OEBPS/Text/one.xhtml", EPUB_ONE},
                                    {"OEBPS/Text/part 2.xhtml", EPUB_TWO}};
  entries.insert(entries.end(), extra.begin(), extra.end());
  return ZipOf(entries);
}

// The doubled space in the title must come out as one. The number 2 belongs to the series only
// through refines, which points at the id c1 of the collection.
const std::string EPUB3_METADATA = Utf8(
    U"<dc:title>Книга  EPUB</dc:title><dc:creator>Первый Автор</dc:creator>"
    U"<dc:creator>Второй</dc:creator>"
    U"<meta property=\"belongs-to-collection\" id=\"c1\">Цикл</meta>"
    U"<meta refines=\"#c1\" property=\"group-position\">2</meta>");

// Here the navigation and the cover are marked by their properties attribute, with no help from
// the metadata or the spine.
const std::string EPUB3_MANIFEST =
    "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" "
    "properties=\"nav\"/>"
    "<item id=\"pic\" href=\"Images/c.png\" media-type=\"image/png\" properties=\"cover-image\"/>";

// The table of contents after a landmarks nav that is not it; a link into
// the middle of a document, one to a document past the spine's end, one to
// nowhere.
const std::string EPUB3_NAV = Utf8(
    U"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    U"<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">"
    U"<body><nav epub:type=\"landmarks\"><ol><li><a href=\"Text/part%202.xhtml\">Не то</a></li>"
    U"</ol></nav>"
    U"<nav epub:type=\"toc\"><ol>"
    U"<li><a href=\"Text/one.xhtml\">Глава&#160;первая</a><ol>"
    U"<li><a href=\"Text/one.xhtml#sub\">Раздел</a></li></ol></li>"
    U"<li><a href=\"Text/part%202.xhtml#nowhere\">Вторая</a></li>"
    U"<li><a href=\"Text/missing.xhtml\">Нет такой</a></li>"
    U"</ol></nav></body></html>");

// No properties here: the case that expects facts from these items names the cover by a meta
// element with the id pic and the NCX by the toc attribute of the spine.
const std::string EPUB2_MANIFEST =
    "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>"
    "<item id=\"pic\" href=\"Images/c.png\" media-type=\"image/png\"/>";

// The docTitle must not replace the title of the package, which is why it differs from it. The
// second navPoint lies inside the first, and that nesting gives it depth 1.
const std::string EPUB2_NCX = Utf8(
    U"<?xml version=\"1.0\"?>\n"
    U"<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\">"
    U"<docTitle><text>Не это</text></docTitle><navMap>"
    U"<navPoint id=\"p1\"><navLabel><text>Первая</text></navLabel>"
    U"<content src=\"Text/one.xhtml\"/>"
    U"<navPoint id=\"p2\"><navLabel><text>Раздел</text></navLabel>"
    U"<content src=\"Text/one.xhtml#sub\"/></navPoint></navPoint>"
    U"<navPoint id=\"p3\"><navLabel><text>Вторая</text></navLabel>"
    U"<content src=\"Text/part%202.xhtml\"/></navPoint>"
    U"</navMap></ncx>");

// Where a chapter is expected, counted in two ways. textOffset counts bytes of the UTF-8 text,
// where a Cyrillic letter takes two; page and index count characters, 380 to a page, both from 0.
// "Глава 2" begins after 9 + 17 + 11 + 404 = 441 characters, so on page 1 at index 441 - 380 = 61,
// while its byte offset is 14 + 28 + 16 + 804 = 862.
struct CExpectedChapter {
  std::u32string title;
  int depth;
  uint64_t textOffset;
  int32_t page;
  int index;
};

// The later cases hold damaged or missing parts: a navigation that breaks off, a link that matches
// no document, a cover item that is an XHTML page, base64 that does not decode. Each costs only
// the fact it would have given, and the text must still be extracted.
TEST(BookFactsTest, BooksGiveTheirFactsAndChaptersExactly) {
  // The cases fill these fields by position, so a new field or another order has to be carried
  // through all of them. An empty coverMime and cover stand for a book without a usable cover.
  struct {
    const char* name;
    EBookFormat format;
    std::string bytes;
    std::u32string title;
    std::vector<std::u32string> authors;
    std::u32string series;
    int seriesNumber;
    std::string coverMime;
    std::string cover;
    std::vector<CExpectedChapter> chapters;
  } const cases[] = {
      {"FictionBook, nested sections",
       EBookFormat::FictionBook,
       NESTED_FICTION_BOOK,
       U"Большая книга",
       {U"Иван Петрович Сидоров", U"Аноним"},
       U"Серия книг",
       3,
       "image/png",
       PNG,
       // Characters: "Книга\r\n\r\n" 9, "Часть\r\nпервая\r\n\r\n" 17,
       // "Глава 1\r\n\r\n" 11, 400 letters "\r\n\r\n", "Глава 2\r\n\r\n" 11,
       // "текст\r\n\r\n\r\n" 11.
       {{U"Часть первая", 0, 14, 0, 9},
        {U"Глава 1", 1, 42, 0, 26},
        {U"Глава 2", 1, 862, 1, 61},
        {U"Вложенная", 0, 894, 1, 83}}},
      // Text: "Обложка\r\n" 9 characters, 16 bytes; "Первая\r\n" 8, 14;
      // "текст\r\n" 7, 12; "Раздел\r\n" 8, 14; "ещё\r\n\r\n" 7, 10.
      {"EPUB 3 nav",
       EBookFormat::Epub,
       Epub(Package(EPUB3_METADATA, EPUB3_MANIFEST),
            {{"OEBPS/nav.xhtml", EPUB3_NAV}, {"OEBPS/Images/c.png", PNG}}),
       U"Книга EPUB",
       {U"Первый Автор", U"Второй"},
       U"Цикл",
       2,
       "image/png",
       PNG,
       {{U"Глава\u00A0первая", 0, 0, 0, 0}, {U"Раздел", 1, 42, 0, 24}, {U"Вторая", 0, 66, 0, 39}}},
      {"EPUB 2 NCX",
       EBookFormat::Epub,
       Epub(Package(Utf8(U"<dc:title>Два</dc:title><meta name=\"cover\" content=\"pic\"/>"),
                    EPUB2_MANIFEST, " toc=\"ncx\""),
            {{"OEBPS/toc.ncx", EPUB2_NCX}, {"OEBPS/Images/c.png", PNG}}),
       U"Два",
       {},
       U"",
       0,
       "image/png",
       PNG,
       {{U"Первая", 0, 0, 0, 0}, {U"Раздел", 1, 42, 0, 24}, {U"Вторая", 0, 66, 0, 39}}},
      {"EPUB, no navigation",
       EBookFormat::Epub,
       Epub(Package("", ""), {}),
       U"",
       {},
       U"",
       0,
       "",
       "",
       {}},
      {"EPUB, navigation not XML, NCX missing",
       EBookFormat::Epub,
       Epub(Package("", EPUB3_MANIFEST + EPUB2_MANIFEST),
            {{"OEBPS/nav.xhtml", "<html><nav epub:type=\"toc\"><ol><li><a href=\"x\">"}}),
       U"",
       {},
       U"",
       0,
       "",
       "",
       {}},
      {"EPUB, NCX leading nowhere, cover not an image",
       EBookFormat::Epub,
       Epub(Package("<meta name=\"cover\" content=\"a\"/>", EPUB2_MANIFEST),
            {{"OEBPS/toc.ncx",
              "<ncx><navMap><navPoint><navLabel><text>X</text></navLabel>"
              "<content src=\"../../etc/passwd\"/></navPoint><navPoint><navLabel><text>Y"
              "</text></navLabel></navPoint></navMap></ncx>"}}),
       U"",
       {},
       U"",
       0,
       "",
       "",
       {}},
      {"FictionBook, no sections, cover base64 broken",
       EBookFormat::FictionBook,
       "<FictionBook><description><title-info><coverpage><image href=\"#c\"/></coverpage>"
       "</title-info></description><body><p>a</p></body>"
       "<binary id=\"c\" content-type=\"image/png\">!!!!</binary></FictionBook>",
       U"",
       {},
       U"",
       0,
       "",
       "",
       {}},
  };
  // Zipped, a FictionBook has the same facts.
  CBookFacts plain, zipped;
  ASSERT_TRUE(ExtractBookText(EBookFormat::FictionBook, NESTED_FICTION_BOOK, &plain));
  ASSERT_TRUE(ExtractBookText(EBookFormat::ZippedFictionBook,
                              ZipOf({{"book.fb2", NESTED_FICTION_BOOK}}), &zipped));
  // Comparing the encoded forms covers the encoded fields at once, without a comparison operator
  // for CBookFacts.
  EXPECT_EQ(EncodeBookFacts(zipped), EncodeBookFacts(plain));

  for (const auto& c : cases) {
    CBookFacts facts;
    const std::optional<std::string> text = ExtractBookText(c.format, c.bytes, &facts);
    ASSERT_TRUE(text.has_value()) << c.name;
    // Collecting facts must not alter the text: the offsets would otherwise point into a different
    // text from the one a reader without facts gets.
    EXPECT_EQ(text, ExtractBookText(c.format, c.bytes)) << c.name << ": the text is the same";
    EXPECT_EQ(facts.title, Utf8(c.title)) << c.name;
    std::vector<std::string> authors;
    for (const std::u32string& author : c.authors) authors.push_back(Utf8(author));
    EXPECT_EQ(facts.authors, authors) << c.name;
    EXPECT_EQ(facts.series, Utf8(c.series)) << c.name;
    EXPECT_EQ(facts.seriesNumber, c.seriesNumber) << c.name;
    EXPECT_EQ(facts.coverMime, c.coverMime) << c.name;
    EXPECT_EQ(std::string(facts.cover.begin(), facts.cover.end()), c.cover) << c.name;
    // Fatal on purpose, because the loop below indexes both lists by the expected count.
    ASSERT_EQ(facts.chapters.size(), c.chapters.size()) << c.name;
    for (size_t i = 0; i < c.chapters.size(); ++i) {
      const CChapter& got = facts.chapters[i];
      const CExpectedChapter& want = c.chapters[i];
      EXPECT_EQ(got.title, Utf8(want.title)) << c.name << " chapter " << i;
      EXPECT_EQ(got.depth, want.depth) << c.name << " chapter " << i;
      EXPECT_EQ(got.textOffset, want.textOffset) << c.name << " chapter " << i;
      EXPECT_EQ(got.page, want.page) << c.name << " chapter " << i;
      EXPECT_EQ(got.index, want.index) << c.name << " chapter " << i;
    }
  }
}

// The round trip is judged by encoding the decoded facts again, with one field also checked
// directly so that a loss made alike in both directions would show there.
TEST(BookFactsTest, EncodedFactsComeBackAndBrokenOnesDoNot) {
  CBookFacts facts;
  facts.title = "Т";
  facts.authors = {"a", "b"};
  facts.series = "s";
  // The values strain the field widths: a negative number, a zero byte in the cover, an offset of
  // 2^40 that does not fit 32 bits, a page above 65535, and 379, the last index of a page. The
  // depth jumps from 0 to 2, which the encoding must carry as it is.
  facts.seriesNumber = -4;
  facts.coverMime = "image/png";
  facts.cover = {0, 1, 255};
  facts.chapters = {{"one", 0, 5, 0, 5}, {"two", 2, uint64_t{1} << 40, 70000, 379}};
  const std::string bytes = EncodeBookFacts(facts);
  const std::optional<CBookFacts> back = DecodeBookFacts(bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(EncodeBookFacts(*back), bytes);
  EXPECT_EQ(back->chapters[1].textOffset, uint64_t{1} << 40);
  // Runs through every shorter length, the empty string included, so a cut inside any field must
  // be noticed.
  for (size_t size = 0; size < bytes.size(); ++size) {
    EXPECT_FALSE(DecodeBookFacts(bytes.substr(0, size))) << "cut to " << size;
  }
  // Bytes left over after the last field are refused too, so the decoder has to check that it used
  // up its input.
  EXPECT_FALSE(DecodeBookFacts(bytes + "x"));
  std::string otherVersion = bytes;
  // The length stays right here, so only the changed byte can give it away. The index is tied to
  // the layout of the encoded bytes and must follow if their beginning changes.
  otherVersion[17] = '9';
  EXPECT_FALSE(DecodeBookFacts(otherVersion));
}

// Facts through the cache, with the cache in a scratch folder.
class BookFactsCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Read before the variable is replaced. The optional stays empty when it was not set, which
    // TearDown needs to tell from a variable set to an empty string.
    if (const char* old = std::getenv("XDG_CACHE_HOME")) m_oldCache = old;
    m_cache = m_folder.Path() / "cache";
    ::setenv("XDG_CACHE_HOME", m_cache.c_str(), 1);
  }
  void TearDown() override {
    if (m_oldCache) {
      ::setenv("XDG_CACHE_HOME", m_oldCache->c_str(), 1);
    } else {
      ::unsetenv("XDG_CACHE_HOME");
    }
  }
  // Spells out the layout below XDG_CACHE_HOME that the cache uses; if that moves, CacheFiles
  // finds nothing and the counts fail.
  fs::path Books() const { return m_cache / "slogo" / "books"; }
  // The error code keeps a folder that does not exist yet from throwing, so the list is then
  // empty. The order is that of the directory, so taking element 0 names a definite file only
  // while a single one matches.
  std::vector<fs::path> CacheFiles(const std::string& ending) const {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(Books(), error)) {
      if (entry.path().native().ends_with(ending)) files.push_back(entry.path());
    }
    return files;
  }

  CScratchFolder m_folder;
  fs::path m_cache;
  std::optional<std::string> m_oldCache;
};

TEST_F(BookFactsCacheTest, FactsAreKeptBesideTheTextAndFoundAgainWhenMissing) {
  const fs::path book = m_folder.Path() / "nested.fb2";
  // The temporary stream is closed at the end of the statement, so the book is complete on disk
  // before it is read.
  std::ofstream(book, std::ios::binary) << NESTED_FICTION_BOOK;
  // Asked first, the facts extract the book once, its text kept with them,
  // and the progress is called meanwhile.
  int calls = 0;
  // The callback returns true at each call, since the count is raised before it is compared.
  const CBookFacts facts = DocumentFacts(book, [&] { return ++calls > 0; });
  EXPECT_GT(calls, 0);
  ASSERT_EQ(CacheFiles(".facts").size(), 1u);
  ASSERT_EQ(CacheFiles(".txt").size(), 1u);
  CPageSource source;
  const CPageRead first = ReadDocumentPage(source, book, 1);
  ASSERT_TRUE(first.opened);

  EXPECT_EQ(facts.title, Utf8(U"Большая книга"));
  ASSERT_EQ(facts.chapters.size(), 4u);
  EXPECT_EQ(facts.chapters[2].page, 1);
  ASSERT_FALSE(facts.coverFile.empty());
  std::ifstream cover(facts.coverFile, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(cover), {}), PNG);

  // A text cached before facts were kept (and another book read since): they
  // are found again, and the text is left as it was.
  const fs::path text = CacheFiles(".txt")[0];
  // Taken while the cache holds a single text. The same time at the end shows that finding the
  // facts again did not rewrite it.
  const auto before = fs::last_write_time(text);
  fs::remove(CacheFiles(".facts")[0]);
  const fs::path other = m_folder.Path() / "other.fb2";
  std::ofstream(other, std::ios::binary) << "<FictionBook><body><p>a</p></body></FictionBook>";
  ASSERT_TRUE(ReadDocumentPage(source, other, 0).opened);
  // Reading the other book stored its facts, and they are the only ones left after the removal
  // above. With them gone no facts file remains, so the single one counted below was made by the
  // DocumentFacts call.
  fs::remove(CacheFiles(".facts")[0]);
  EXPECT_EQ(EncodeBookFacts(DocumentFacts(book)), EncodeBookFacts(facts));
  EXPECT_EQ(CacheFiles(".facts").size(), 1u);
  // One text for each of the two books: the second extraction must not add another copy.
  EXPECT_EQ(CacheFiles(".txt").size(), 2u);
  EXPECT_EQ(fs::last_write_time(text), before);
  // A new source, so the page cannot come from anything the first one still holds.
  CPageSource fresh;
  const CPageRead again = ReadDocumentPage(fresh, book, 1);
  EXPECT_EQ(again.shown, first.shown);

  // A broken facts file is read as none.
  std::ofstream(CacheFiles(".facts")[0], std::ios::binary | std::ios::trunc) << "slogo book";
  // Four chapters can only come from the book itself, as the facts file was just overwritten with
  // a few bytes.
  EXPECT_EQ(DocumentFacts(book).chapters.size(), 4u);
}

// Four ways to have no title: a plain text, a file that is no zip, a valid FictionBook that names
// none, and a file that was never created. ExtractBookText leaves the title of an untitled book
// empty, so the file name is filled in on the way through DocumentFacts.
TEST_F(BookFactsCacheTest, PlainAndBrokenDocumentsHaveTheirFileNameAsTitle) {
  const fs::path txt = m_folder.Path() / "Мама.txt";
  // The line looks like a chapter heading, yet a plain text must give no chapters.
  std::ofstream(txt) << "Глава 1\r\n";
  const fs::path broken = m_folder.Path() / "broken.epub";
  std::ofstream(broken) << "not a zip";
  const fs::path untitled = m_folder.Path() / "untitled.fb2";
  std::ofstream(untitled) << "<FictionBook><body><p>a</p></body></FictionBook>";
  for (const fs::path& file : {txt, broken, untitled, m_folder.Path() / "missing.fb2"}) {
    const CBookFacts facts = DocumentFacts(file);
    EXPECT_EQ(facts.title, file.filename().string());
    EXPECT_TRUE(facts.authors.empty()) << file;
    EXPECT_TRUE(facts.chapters.empty()) << file;
    EXPECT_TRUE(facts.coverFile.empty()) << file;
  }
}

}  // namespace
