#include "document/book_text.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "bookcache/book_cache.h"
#include "bookcache/document_open.h"
#include "document/page_source.h"
#include "tests/document/book_files.h"
#include "tests/document/document_files.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A FictionBook with every kind of element that gives text, and the parts
// that give none, in `encoding`.
std::string FictionBook(const char* encoding) {
  const std::u32string book =
      U"<?xml version=\"1.0\" encoding=\"" +
      std::u32string(encoding, encoding + std::strlen(encoding)) +
      U"\"?>\n"
      U"<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" "
      U"xmlns:l=\"http://www.w3.org/1999/xlink\">\n"
      U"<description><title-info><book-title>Не это</book-title></title-info></description>\n"
      U"<body>\n"
      U"<title><p>Мама</p><p>и  рама</p></title>\n"
      U"<epigraph><p>Эпиграф</p><text-author>Автор</text-author></epigraph>\n"
      U"<section>\n"
      U"<title><p>Глава 1</p></title>\n"
      U"<p>  Мама   <emphasis>мыла</emphasis>\r\n\t<strong>раму</strong>&amp;"
      U"<a l:href=\"#n1\" type=\"note\">[1]</a>&#1105;ж.  </p>\n"
      U"<empty-line/>\n"
      U"<poem><stanza><v>Строка</v><v>вторая</v></stanza></poem>\n"
      U"<subtitle>* * *</subtitle>\n"
      U"<p><style name=\"x\">с</style><sub>у</sub><sup>п</sup><code>код</code>"
      U"<strikethrough>зачёркнуто</strikethrough></p>\n"
      U"<p/>\n"
      U"</section>\n"
      U"</body>\n"
      U"<body name=\"notes\"><section id=\"n1\"><p>Сноска</p></section></body>\n"
      U"<binary id=\"c.jpg\" content-type=\"image/jpeg\">AAAA</binary>\n"
      U"</FictionBook>\n";
  return std::string(encoding) == "windows-1251" ? Cp1251(book) : Utf8(book);
}

const std::string FICTION_BOOK_TEXT = Utf8(
    U"Мама\r\nи рама\r\n\r\n"
    U"Эпиграф\r\nАвтор\r\n"
    U"Глава 1\r\n\r\n"
    U"Мама мыла раму&[1]ёж.\r\n"
    U"\r\n"
    U"Строка\r\nвторая\r\n"
    U"* * *\r\n"
    U"супкодзачёркнуто\r\n"
    U"\r\n"
    U"\r\n"
    U"Сноска\r\n\r\n");

const std::string EPUB_FIRST = Utf8(
    U"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    U"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
    U"\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n"
    U"<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Не это</title>"
    U"<style>p { margin: 0 }</style></head>\n"
    U"<body>\n"
    U"<h1>Глава  первая</h1>\n"
    U"<p>Мама<br/>мыла&nbsp;раму</p>\n"
    U"<div>Текст <span>в</span> блоке<p>абзац</p>хвост</div>\n"
    U"<div>\n  <p>только</p>\n</div>\n"
    U"<blockquote><p>цитата</p></blockquote>\n"
    U"<ul><li>один</li><li><p>два</p></li></ul>\n"
    U"<dl><dt>Термин</dt><dd>смысл</dd></dl>\n"
    U"<script>var x = \"не это\";</script>\n"
    U"<p></p>\n"
    U"</body></html>\n");

const std::string EPUB_SECOND = Xhtml(Utf8(U"<h2>Вторая</h2><p>конец</p>"));

const std::string EPUB_TEXT = Utf8(
    U"Глава первая\r\n"
    U"Мама мыла\u00A0раму\r\n"
    U"Текст в блоке\r\nабзац\r\nхвост\r\n"
    U"только\r\n"
    U"цитата\r\n"
    U"один\r\nдва\r\n"
    U"Термин\r\nсмысл\r\n"
    U"\r\n"
    U"\r\n"
    U"Вторая\r\nконец\r\n\r\n");

// An EPUB whose spine reads "one" before "part 2", the reverse of their
// order in the zip and the manifest.
std::string Epub(const std::string& package, const std::string& first = EPUB_FIRST) {
  return ZipOf({{"mimetype", "application/epub+zip"},
                {"META-INF/container.xml", EpubContainer("OEBPS/content.opf")},
                {"OEBPS/content.opf", package},
                {"OEBPS/Text/part 2.xhtml", EPUB_SECOND},
                {"OEBPS/Text/one.xhtml", first}});
}

const std::string EPUB_PACKAGE =
    EpubPackage({{"b", "Text/part%202.xhtml"}, {"a", "./Text/../Text/one.xhtml"}}, {"a", "b"});

TEST(BookTextTest, BooksGiveTheirTextExactly) {
  struct {
    const char* name;
    EBookFormat format;
    std::string bytes;
    std::string text;
  } const cases[] = {
      {"FictionBook, UTF-8", EBookFormat::FictionBook, FictionBook("utf-8"), FICTION_BOOK_TEXT},
      {"FictionBook, windows-1251", EBookFormat::FictionBook, FictionBook("windows-1251"),
       FICTION_BOOK_TEXT},
      {"zipped FictionBook, UTF-8", EBookFormat::ZippedFictionBook,
       ZipOf({{"book.fb2", FictionBook("utf-8")}}), FICTION_BOOK_TEXT},
      {"zipped FictionBook, windows-1251, after another entry", EBookFormat::ZippedFictionBook,
       ZipOf({{"readme.txt", "x"}, {"Book.FB2", FictionBook("windows-1251")}}), FICTION_BOOK_TEXT},
      {"zipped FictionBook, its only entry not named .fb2", EBookFormat::ZippedFictionBook,
       ZipOf({{"book", FictionBook("utf-8")}}), FICTION_BOOK_TEXT},
      {"EPUB, spine order not file order", EBookFormat::Epub, Epub(EPUB_PACKAGE), EPUB_TEXT},
      {"FictionBook without body", EBookFormat::FictionBook,
       "<FictionBook><description><p>x</p></description></FictionBook>", ""},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> text = ExtractBookText(c.format, c.bytes);
    ASSERT_TRUE(text.has_value()) << c.name;
    EXPECT_EQ(*text, c.text) << c.name;
  }
}

// `zip` with the unpacked size of every entry, in its local and its central
// header, set to `size`.
std::string WithUnpackedSize(std::string zip, uint32_t size) {
  const auto patch = [&](const std::string& signature, size_t field) {
    for (size_t at = zip.find(signature); at != std::string::npos;
         at = zip.find(signature, at + 4)) {
      for (int k = 0; k < 4; ++k) zip[at + field + k] = static_cast<char>(size >> (8 * k));
    }
  };
  patch(std::string("PK\x03\x04", 4), 22);
  patch(std::string("PK\x01\x02", 4), 24);
  return zip;
}

// A zip of one entry stored as it is, `name` holding `bytes`, encrypted
// with a password when `password` is given.
std::string StoredZip(const std::string& name, const std::string& bytes,
                      const char* password = nullptr) {
  return ZipMadeBy([&](zip_t* archive) {
    zip_source_t* data = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    const zip_int64_t index = zip_file_add(archive, name.c_str(), data, 0);
    if (index < 0) throw std::runtime_error("cannot add " + name);
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    if (password) {
      zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256, password);
    }
  });
}

TEST(BookTextTest, BrokenBooksAreRefusedWithTheirCause) {
  const std::string fictionBook = FictionBook("utf-8");
  const std::string zipped = ZipOf({{"book.fb2", fictionBook}});
  std::string badByte = fictionBook;
  badByte.insert(badByte.find("Сноска"), "\xFF");
  const std::string bomb =
      ZipOfRepeated("book.fb2", "<FictionBook><body>", "<p>aaaaaaaaaaaaaaaaaaaaaaaaaa</p>",
                    int64_t{64} << 20 >> 5, "</body></FictionBook>");
  std::string badCrc = StoredZip("book.fb2", fictionBook);
  badCrc[badCrc.find("<body>") + 1] = 'B';
  // 200,000 spine items, packed small.
  const std::string longSpine = ZipOf(
      {{"META-INF/container.xml", EpubContainer("content.opf")},
       {"content.opf", EpubPackage({{"a", "a.xhtml"}}, std::vector<std::string>(200000, "a"))},
       {"a.xhtml", Xhtml("<p>a</p>")}});
  struct {
    const char* name;
    EBookFormat format;
    std::string bytes;
    std::string why;
  } const cases[] = {
      {"FictionBook, unclosed element", EBookFormat::FictionBook,
       "<FictionBook><body>\n<p>a</body>",
       "malformed XML at line 2: Opening and ending tag mismatch"},
      {"FictionBook, cut short", EBookFormat::FictionBook,
       fictionBook.substr(0, fictionBook.size() / 2), "malformed XML at line "},
      {"FictionBook, invalid UTF-8", EBookFormat::FictionBook, badByte, "malformed XML at line "},
      {"FictionBook, empty file", EBookFormat::FictionBook, "", "malformed XML"},
      {"zipped FictionBook, not a zip", EBookFormat::ZippedFictionBook, fictionBook,
       "not a zip file"},
      {"zipped FictionBook, cut short", EBookFormat::ZippedFictionBook,
       zipped.substr(0, zipped.size() - 30), "not a zip file"},
      {"zipped FictionBook, no .fb2 entry", EBookFormat::ZippedFictionBook,
       ZipOf({{"a.txt", "x"}, {"b.txt", "y"}}), "no .fb2 file in the zip"},
      {"zipped FictionBook, malformed", EBookFormat::ZippedFictionBook,
       ZipOf({{"book.fb2", "<FictionBook>\n\n<body></FictionBook>"}}),
       "book.fb2: malformed XML at line 3"},
      {"zipped FictionBook, encrypted", EBookFormat::ZippedFictionBook,
       StoredZip("book.fb2", fictionBook, "secret"), "book.fb2 is encrypted"},
      {"zipped FictionBook, CRC error", EBookFormat::ZippedFictionBook, badCrc,
       "CRC error in book.fb2"},
      {"EPUB, no container", EBookFormat::Epub, ZipOf({{"OEBPS/content.opf", EPUB_PACKAGE}}),
       "no META-INF/container.xml"},
      {"EPUB, no spine", EBookFormat::Epub,
       Epub("<package><manifest><item id=\"a\" href=\"Text/one.xhtml\"/></manifest></package>"),
       "OEBPS/content.opf has no spine"},
      {"EPUB, empty spine", EBookFormat::Epub, Epub(EpubPackage({{"a", "Text/one.xhtml"}}, {})),
       "has no spine"},
      {"EPUB, spine item not in the manifest", EBookFormat::Epub,
       Epub(EpubPackage({{"a", "Text/one.xhtml"}}, {"a", "c"})),
       "the spine names \"c\", which the manifest does not list"},
      {"EPUB, spine document not in the zip", EBookFormat::Epub,
       Epub(EpubPackage({{"a", "Text/three.xhtml"}}, {"a"})),
       "the spine names Text/three.xhtml, which is not in the book"},
      {"EPUB, href out of the zip", EBookFormat::Epub,
       Epub(EpubPackage({{"a", "../../OEBPS/Text/one.xhtml"}}, {"a"})), "which is not in the book"},
      {"EPUB, malformed spine document", EBookFormat::Epub,
       Epub(EPUB_PACKAGE, "<html><body><p>a</body></html>"),
       "OEBPS/Text/one.xhtml: malformed XML at line 1"},
      {"EPUB, a spine far beyond any book", EBookFormat::Epub, longSpine,
       "lists more items than any book has"},
      {"zip bomb: an entry that says it unpacks past 1 GiB", EBookFormat::ZippedFictionBook,
       WithUnpackedSize(zipped, MAX_ZIP_ENTRY + 1), "unpacks to more than a book may"},
      {"zip bomb: 64 MB of one paragraph, packed hundreds of times", EBookFormat::ZippedFictionBook,
       bomb, "book.fb2 unpacks to over 100 times its packed size"},
      {"zip bomb: the same, its size said to be small", EBookFormat::ZippedFictionBook,
       WithUnpackedSize(bomb, 1000), "book.fb2 unpacks to over 100 times its packed size"},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_FALSE(ExtractBookText(c.format, c.bytes, &why).has_value()) << c.name;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": \"" << why << "\"";
  }
}

TEST(BookTextTest, BinariesOfAnySizeAreLeftOut) {
  // 12 MB of image, past what one text node of the XML reader may hold: as
  // base64, which packs little.
  std::string image(12 << 20, 'A');
  uint32_t seed = 1;
  for (char& c : image) {
    seed = seed * 1103515245u + 12345u;
    c = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[seed >> 26];
  }
  const std::string book =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<FictionBook>"
      "<binary id=\"a\" content-type=\"image/jpeg\">" +
      image +
      "</binary>"
      "<body><p>один</p><binary id='b>c'/><p>два</p></body>"
      "<binary\tid=\"c\">" +
      image + "</binary ><binaryish>не это</binaryish></FictionBook>";
  for (const EBookFormat format : {EBookFormat::FictionBook, EBookFormat::ZippedFictionBook}) {
    const std::string bytes = format == EBookFormat::FictionBook ? book : ZipOf({{"b.fb2", book}});
    std::string why;
    const std::optional<std::string> text = ExtractBookText(format, bytes, &why);
    ASSERT_TRUE(text.has_value()) << why;
    EXPECT_EQ(*text, Utf8(U"один\r\nдва\r\n"));
  }
}

TEST(BookTextTest, HtmlNamedEntitiesReadWhateverTheDoctype) {
  const std::string body =
      "<p>a&nbsp;b&mdash;c &laquo;d&raquo; &hellip;&amp;&lt;&#x41;&NotEqualTilde;&Zopf;</p>";
  const std::string expected =
      Utf8(U"a\u00A0b\u2014c \u00ABd\u00BB \u2026&<A\u2242\u0338\u2124\r\n\r\n");
  const std::string head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  const std::string html =
      "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title></head><body>" + body +
      "</body></html>";
  struct {
    const char* name;
    std::string chapter;
  } const cases[] = {
      {"<!DOCTYPE html>", head + "<!DOCTYPE html>\n" + html},
      {"no DOCTYPE", head + html},
      {"XHTML 1.1", head +
                        "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
                        "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n" +
                        html},
  };
  for (const auto& c : cases) {
    const std::string epub = ZipOf({{"META-INF/container.xml", EpubContainer("content.opf")},
                                    {"content.opf", EpubPackage({{"a", "a.xhtml"}}, {"a"})},
                                    {"a.xhtml", c.chapter}});
    std::string why;
    const std::optional<std::string> text = ExtractBookText(EBookFormat::Epub, epub, &why);
    ASSERT_TRUE(text.has_value()) << c.name << ": " << why;
    EXPECT_EQ(*text, expected) << c.name;
  }
  // Still no entity from outside: an unknown name, or one declared as a file.
  CScratchFolder folder;
  const fs::path secret = folder.Write("secret.txt", "SECRET");
  const std::string outside =
      head + "<!DOCTYPE html [<!ENTITY nbsp SYSTEM \"" + secret.string() + "\">]>" + html;
  const std::optional<std::string> text = ExtractBookText(
      EBookFormat::Epub, ZipOf({{"META-INF/container.xml", EpubContainer("content.opf")},
                                {"content.opf", EpubPackage({{"a", "a.xhtml"}}, {"a"})},
                                {"a.xhtml", outside}}));
  if (text) EXPECT_EQ(text->find("SECRET"), std::string::npos);
}

TEST(BookTextTest, TextPastTheLimitIsRefused) {
  // Paragraphs of 62 letters and CR LF: one more than fits.
  const std::string zipped =
      ZipOfRepeated("book.fb2", "<FictionBook><body>", "<p>" + std::string(62, 'a') + "</p>",
                    MAX_BOOK_TEXT / 64 + 1, "</body></FictionBook>");
  EXPECT_FALSE(ExtractBookText(EBookFormat::ZippedFictionBook, zipped).has_value());
}

TEST(BookTextTest, NoExternalEntityIsLoaded) {
  CScratchFolder folder;
  const fs::path secret = folder.Write("secret.txt", "SECRET");
  const std::string book = "<?xml version=\"1.0\"?>\n<!DOCTYPE FictionBook [<!ENTITY s SYSTEM \"" +
                           secret.string() + "\"><!ENTITY i \"inner\">]>" +
                           "<FictionBook><body><p>a&s;b&i;</p></body></FictionBook>";
  const std::optional<std::string> text = ExtractBookText(EBookFormat::FictionBook, book);
  if (text) {
    EXPECT_EQ(*text, "abinner\r\n");
  }
}

TEST(BookTextTest, FormatFollowsTheNameInAnyCase) {
  struct {
    const char* name;
    EBookFormat format;
  } const cases[] = {
      {"a.fb2", EBookFormat::FictionBook},
      {"A.FB2", EBookFormat::FictionBook},
      {"a.fb2.zip", EBookFormat::ZippedFictionBook},
      {"a.Fb2.Zip", EBookFormat::ZippedFictionBook},
      {"a.epub", EBookFormat::Epub},
      {"a.EPUB", EBookFormat::Epub},
      {"a.zip", EBookFormat::NotABook},
      {"a.txt", EBookFormat::NotABook},
      {"fb2", EBookFormat::NotABook},
      {"a.fb2.txt", EBookFormat::NotABook},
  };
  for (const auto& c : cases) EXPECT_EQ(BookFormatOf(c.name), c.format) << c.name;
}

// Books read through the page source, with the text cache in a scratch folder.
class BookPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_CACHE_HOME");
    if (old) m_oldCache = old;
    m_bHadCache = old != nullptr;
    m_cache = m_folder.Path() / "cache";
    ::setenv("XDG_CACHE_HOME", m_cache.c_str(), 1);
  }
  void TearDown() override {
    if (m_bHadCache) {
      ::setenv("XDG_CACHE_HOME", m_oldCache.c_str(), 1);
    } else {
      ::unsetenv("XDG_CACHE_HOME");
    }
    ::chmod(m_cache.c_str(), 0700);
  }

  // The cached texts (each with its facts beside it, book_facts.h).
  std::vector<fs::path> CacheFiles() const {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(m_cache / "slogo" / "books", error)) {
      if (entry.path().extension() != ".facts") files.push_back(entry.path());
    }
    return files;
  }

  // Every page of `book` equals the same page of `txt`, one past the end too.
  void ExpectSamePages(const fs::path& book, const fs::path& txt) {
    CPageSource bookSource, txtSource;
    const CPageRead first = ReadDocumentPage(txtSource, txt, 0);
    ASSERT_TRUE(first.opened);
    for (int32_t page = -1; page <= first.pageCount; ++page) {
      const CPageRead a = ReadDocumentPage(bookSource, book, page);
      const CPageRead b = ReadDocumentPage(txtSource, txt, page);
      ASSERT_TRUE(a.opened) << book << " page " << page;
      EXPECT_TRUE(a.utf8);
      EXPECT_EQ(a.pageCount, b.pageCount) << book;
      EXPECT_EQ(a.bytesRead, b.bytesRead) << book << " page " << page;
      EXPECT_EQ(a.bytes, b.bytes) << book << " page " << page;
      EXPECT_EQ(a.shown, b.shown) << book << " page " << page;
    }
  }

  CScratchFolder m_folder;
  fs::path m_cache;
  std::string m_oldCache;
  bool m_bHadCache = false;
};

// Russian text of `paragraphs` paragraphs, a few pages of it.
std::u32string Paragraphs(int paragraphs) {
  std::u32string text;
  for (int i = 0; i < paragraphs; ++i) {
    text += U"Абзац " + std::u32string(1, U'0' + i % 10) +
            U": мама мыла раму, что его город много, ёлка.\r\n";
  }
  return text;
}

TEST_F(BookPagesTest, PagesOfABookAreThoseOfItsTextAsUtf8Document) {
  std::u32string fb2Body, htmlBody;
  for (int i = 0; i < 40; ++i) {
    const std::u32string p = U"Абзац " + std::u32string(1, U'0' + i % 10) +
                             U": мама мыла раму, что его город много, ёлка.";
    fb2Body += U"<p>" + p + U"</p>\n";
    htmlBody += U"<p>" + p + U"</p>\n";
  }
  const std::string text = Utf8(Paragraphs(40));
  const fs::path txt = m_folder.Write("text.txt", "\xEF\xBB\xBF" + text);
  const fs::path fb2 = m_folder.Write(
      "book.fb2", Cp1251(U"<?xml version=\"1.0\" encoding=\"windows-1251\"?><FictionBook><body>" +
                         fb2Body + U"</body></FictionBook>"));
  const fs::path zipped = m_folder.Write(
      "book.fb2.zip",
      ZipOf({{"book.fb2", Utf8(U"<FictionBook><body>" + fb2Body + U"</body></FictionBook>")}}));
  const fs::path epub =
      m_folder.Write("book.epub", ZipOf({{"META-INF/container.xml", EpubContainer("content.opf")},
                                         {"content.opf", EpubPackage({{"a", "a.xhtml"}}, {"a"})},
                                         {"a.xhtml", Xhtml(Utf8(htmlBody))}}));
  const fs::path epubTxt = m_folder.Write("epub.txt", "\xEF\xBB\xBF" + text + "\r\n");

  ExpectSamePages(fb2, txt);
  ExpectSamePages(zipped, txt);
  ExpectSamePages(epub, epubTxt);
}

TEST_F(BookPagesTest, BrokenBookCannotBeOpenedAndNothingIsCached) {
  const fs::path book = m_folder.Write("broken.fb2", "<FictionBook><body><p>a</body>");
  CPageSource source;
  EXPECT_FALSE(ReadDocumentPage(source, book, 0).opened);
  EXPECT_FALSE(ReadDocumentPage(source, book, 0).opened);
  EXPECT_EQ(OpenBookText(book), -1);
  EXPECT_TRUE(CacheFiles().empty());
}

TEST_F(BookPagesTest, ChangedBookIsExtractedAgainAndItsOldTextRemoved) {
  const auto book = [](const char* text) {
    return std::string("<FictionBook><body><p>") + text + "</p></body></FictionBook>";
  };
  const fs::path file = m_folder.Write("book.fb2", book("first"));
  CPageSource source;
  CPageRead read = ReadDocumentPage(source, file, 0);
  ASSERT_TRUE(read.opened);
  EXPECT_EQ(std::string(read.bytes.begin(), read.bytes.begin() + read.bytesRead), "first\r\n");
  ASSERT_EQ(CacheFiles().size(), 1u);

  m_folder.Write("book.fb2", book("second, longer"));
  read = ReadDocumentPage(source, file, 0);
  ASSERT_TRUE(read.opened);
  EXPECT_EQ(std::string(read.bytes.begin(), read.bytes.begin() + read.bytesRead),
            "second, longer\r\n");
  const std::vector<fs::path> files = CacheFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(ReadAll(files[0]), "\xEF\xBB\xBFsecond, longer\r\n");

  // Broken now: not the old text.
  m_folder.Write("book.fb2", "<FictionBook>");
  EXPECT_FALSE(ReadDocumentPage(source, file, 0).opened);
}

TEST_F(BookPagesTest, BookIsReadWhenTheCacheCannotBeWritten) {
  if (::geteuid() == 0) {
    // root writes through the folder's mode: stand a file where the folder goes.
    m_folder.Write("cache", "not a folder");
  } else {
    fs::create_directories(m_cache);
    ::chmod(m_cache.c_str(), 0500);
  }
  const fs::path file =
      m_folder.Write("book.fb2", "<FictionBook><body><p>мама</p></body></FictionBook>");
  CPageSource source;
  for (int turn = 0; turn < 2; ++turn) {
    const CPageRead read = ReadDocumentPage(source, file, 0);
    ASSERT_TRUE(read.opened);
    EXPECT_EQ(std::u32string(read.shown.begin(), read.shown.begin() + read.bytesRead), U"мама\r\n");
  }
}

// The text of `book` as its first page shows it, read with a fresh page source.
std::string FirstPage(const fs::path& book) {
  CPageSource source;
  const CPageRead read = ReadDocumentPage(source, book, 0);
  return read.opened ? std::string(read.bytes.begin(), read.bytes.begin() + read.bytesRead) : "";
}

TEST_F(BookPagesTest, CacheEntryThatIsNotAFileIsMadeAgain) {
  const fs::path book =
      m_folder.Write("book.fb2", "<FictionBook><body><p>first</p></body></FictionBook>");
  ASSERT_EQ(FirstPage(book), "first\r\n");
  ASSERT_EQ(CacheFiles().size(), 1u);
  const fs::path entry = CacheFiles()[0];
  const struct {
    const char* name;
    std::function<void()> plant;
  } cases[] = {
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0); }},
      {"a folder", [&] { fs::create_directories(entry / "inside"); }},
  };
  for (const auto& c : cases) {
    fs::remove_all(entry);
    c.plant();
    // A pipe blocked the open for good: waited for here at most 10 s, then
    // let go by opening its other end.
    auto read = std::async(std::launch::async, [&] { return FirstPage(book); });
    if (read.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
      ADD_FAILURE() << c.name << ": the open of the cached text blocks";
      const int writer = ::open(entry.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    EXPECT_EQ(read.get(), "first\r\n") << c.name;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entry))) << c.name << ": not made again";
  }
}

TEST_F(BookPagesTest, TemporariesOfProcessesThatEndedAreRemovedAtTheNextStore) {
  const fs::path book =
      m_folder.Write("book.fb2", "<FictionBook><body><p>first</p></body></FictionBook>");
  ASSERT_EQ(FirstPage(book), "first\r\n");
  const fs::path folder = m_cache / "slogo" / "books";
  // A process that has ended, and one that runs (init).
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  const std::string name = "0123456789abcdef-0123456789abcdef.txt.";
  const fs::path dead = folder / (name + std::to_string(child) + ".aB3dE5");
  const fs::path running = folder / (name + "1.aB3dE5");
  const fs::path oldForm = folder / (name + "fG7hI9");
  const fs::path oldFormNew = folder / (name + "jK1lM2");
  for (const fs::path& f : {dead, running, oldForm, oldFormNew}) std::ofstream(f) << "part";
  fs::last_write_time(oldForm, fs::file_time_type::clock::now() - std::chrono::hours(2));

  m_folder.Write("book.fb2", "<FictionBook><body><p>second</p></body></FictionBook>");
  ASSERT_EQ(FirstPage(book), "second\r\n");
  EXPECT_FALSE(fs::exists(dead)) << "left by a process that has ended";
  EXPECT_FALSE(fs::exists(oldForm)) << "of the older form, hours old";
  EXPECT_TRUE(fs::exists(running)) << "being written by a process that runs";
  EXPECT_TRUE(fs::exists(oldFormNew)) << "of the older form, new";
}

TEST_F(BookPagesTest, CacheFolderNotTheUsersOwnIsNotUsed) {
  const fs::path elsewhere = m_folder.Path() / "elsewhere";
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  std::vector<Case> cases = {
      {"a link to another folder",
       [&] {
         fs::create_directories(elsewhere);
         fs::create_symlink(elsewhere, m_cache / "slogo");
       }},
      {"writable by others",
       [&] {
         fs::create_directories(m_cache / "slogo" / "books");
         ::chmod((m_cache / "slogo").c_str(), 0777);
       }},
  };
  if (::geteuid() == 0) {
    cases.push_back({"another user's", [&] {
                       fs::create_directories(m_cache / "slogo" / "books");
                       ASSERT_EQ(::chown((m_cache / "slogo" / "books").c_str(), 65534, 65534), 0);
                     }});
  }
  ::testing::internal::CaptureStderr();
  int n = 0;
  for (const Case& c : cases) {
    fs::remove_all(m_cache);
    fs::remove_all(elsewhere);
    fs::create_directories(m_cache);
    c.plant();
    const std::string text = "text " + std::to_string(++n);
    const fs::path book =
        m_folder.Write("book" + std::to_string(n) + ".fb2",
                       "<FictionBook><body><p>" + text + "</p></body></FictionBook>");
    EXPECT_EQ(FirstPage(book), text + "\r\n") << c.name << ": read from memory";
    std::error_code error;
    EXPECT_TRUE(fs::is_empty(elsewhere, error) || error) << c.name << ": written into the link";
    std::vector<fs::path> written;
    for (const auto& e : fs::recursive_directory_iterator(m_cache)) {
      if (e.is_regular_file()) written.push_back(e.path());
    }
    EXPECT_TRUE(written.empty()) << c.name << ": " << (written.empty() ? "" : written[0].string());
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find("slogo: " + (m_cache / "slogo").string() +
                      " is not a folder of your own that only you can write in"),
            std::string::npos)
      << said;
}

}  // namespace
