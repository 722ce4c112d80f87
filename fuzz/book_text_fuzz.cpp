// The text of a book from any bytes: never a crash, and whatever text comes
// out has the shape of extracted text, the same whether the book is read
// from memory or from a file. And books written from known paragraphs give
// exactly those paragraphs.
//
// Input: one byte, then the book.
//   byte 0, bits 0..1   the format: 0 FictionBook, 1 zipped FictionBook,
//                       2 and 3 EPUB
//   byte 0, bit 2       the rest is not the book's bytes but its zip entries,
//                       which the target zips (stored): each is a name length
//                       (1 byte), the name, a data length (2 bytes,
//                       little-endian) and the data. So the fuzzing reaches
//                       the package and the spine without having to find
//                       valid checksums.
//   byte 0, bit 3       the rest chooses a book to be written (CModelBook):
//                       bit 0 FictionBook or EPUB, bit 1 zipped (FictionBook),
//                       and the bytes after it each choice of its structure,
//                       paragraphs, words, spellings and markup. The text it
//                       must give is known as it is written, and must come
//                       out exactly.

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "document/book_text.h"
#include "fuzz/fuzz_check.h"

namespace {

#define NO_COVERAGE __attribute__((no_sanitize("coverage")))

struct CEntry {
  std::string name;
  std::string data;
};

// A zip of `entries`, in that order, stored as they are.
NO_COVERAGE std::string StoredZip(const std::vector<CEntry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  std::string result;
  if (archive != nullptr) {
    for (const CEntry& entry : entries) {
      zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
      const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_RAW);
      if (index < 0) {
        zip_source_free(source);
        continue;
      }
      zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    if (zip_close(archive) == 0) {
      zip_stat_t stat;
      if (zip_source_open(buffer) == 0) {
        if (zip_source_stat(buffer, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE)) {
          result.resize(stat.size);
          zip_source_read(buffer, result.data(), stat.size);
        }
        zip_source_close(buffer);
      }
    } else {
      zip_discard(archive);
    }
  }
  zip_source_free(buffer);
  zip_error_fini(&error);
  return result;
}

// The zip of the framed entries: each a name length (1 byte), the name, a
// data length (2 bytes, little-endian) and the data.
NO_COVERAGE std::string ZipOfEntries(std::string_view framed) {
  std::vector<CEntry> entries;
  while (!framed.empty()) {
    const size_t nameLength = static_cast<uint8_t>(framed[0]);
    if (framed.size() < 1 + nameLength + 2) break;
    std::string name(framed.substr(1, nameLength));
    const size_t dataLength = static_cast<uint8_t>(framed[1 + nameLength]) |
                              static_cast<size_t>(static_cast<uint8_t>(framed[2 + nameLength]))
                                  << 8;
    framed.remove_prefix(3 + nameLength);
    const std::string_view data = framed.substr(0, dataLength);
    framed.remove_prefix(data.size());
    entries.push_back({std::move(name), std::string(data)});
  }
  return StoredZip(entries);
}

// Length of the well-formed UTF-8 sequence at text[i], 0 when there is none.
NO_COVERAGE size_t Utf8Length(std::string_view text, size_t i) {
  const auto at = [&](size_t k) { return static_cast<uint8_t>(text[i + k]); };
  const auto within = [&](size_t k, uint8_t lo, uint8_t hi) {
    return i + k < text.size() && at(k) >= lo && at(k) <= hi;
  };
  const uint8_t b = at(0);
  if (b <= 0x7F) return 1;
  if (b >= 0xC2 && b <= 0xDF) return within(1, 0x80, 0xBF) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    return within(1, b == 0xE0 ? 0xA0 : 0x80, b == 0xED ? 0x9F : 0xBF) && within(2, 0x80, 0xBF) ? 3
                                                                                                : 0;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    return within(1, b == 0xF0 ? 0x90 : 0x80, b == 0xF4 ? 0x8F : 0xBF) && within(2, 0x80, 0xBF) &&
                   within(3, 0x80, 0xBF)
               ? 4
               : 0;
  }
  return 0;
}

// Valid UTF-8 in lines ended by CR LF, no other control byte, and in each
// line single spaces between words only.
NO_COVERAGE void CheckText(std::string_view text) {
  FUZZ_CHECK(static_cast<int64_t>(text.size()) <= MAX_BOOK_TEXT);
  for (size_t i = 0; i < text.size();) {
    const size_t length = Utf8Length(text, i);
    FUZZ_CHECK(length > 0);
    i += length;
  }
  FUZZ_CHECK(text.empty() || text.ends_with("\r\n"));
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    FUZZ_CHECK(end != std::string_view::npos);
    const std::string_view line = text.substr(start, end - start);
    for (char c : line) FUZZ_CHECK(static_cast<uint8_t>(c) >= 0x20);
    FUZZ_CHECK(line.find("  ") == std::string_view::npos);
    FUZZ_CHECK(line.empty() || (line.front() != ' ' && line.back() != ' '));
    start = end + 2;
  }
}

// The same book through a file descriptor.
NO_COVERAGE std::optional<std::string> ExtractFromFile(EBookFormat format,
                                                       const std::string& book) {
  const char* folder = std::getenv("TMPDIR");
  std::string path = std::string(folder && *folder ? folder : "/tmp") + "/book_text_fuzz.XXXXXX";
  const int fd = ::mkstemp(path.data());
  FUZZ_CHECK(fd >= 0);
  ::unlink(path.c_str());
  FUZZ_CHECK(::write(fd, book.data(), book.size()) == static_cast<ssize_t>(book.size()));
  std::optional<std::string> text = ExtractBookText(format, fd);
  ::close(fd);
  return text;
}

// --- the model: books written from known paragraphs ---------------------------

// The input's bytes as a series of choices; 0 once they run out, so that
// every input makes a book, a short one from a short input.
class CChooser {
 public:
  explicit CChooser(std::string_view bytes) : m_bytes(bytes) {}
  NO_COVERAGE int Pick(int n) {
    if (m_bytes.empty() || n <= 1) return 0;
    const int v = static_cast<uint8_t>(m_bytes.front());
    m_bytes.remove_prefix(1);
    return v % n;
  }
  NO_COVERAGE bool Chance(int inEight) { return Pick(8) < inEight; }
  // Two bytes of given values: a choice that costs (a 10 MB binary, a long
  // spine) and must not come of runs of one byte, which mutations make often.
  NO_COVERAGE bool Rare() { return Pick(256) == 0xA7 && Pick(256) == 0x3C; }

 private:
  std::string_view m_bytes;
};

// The text a paragraph gives: runs of ASCII white space as one space, the
// ends trimmed (no-break spaces are kept as they are).
NO_COVERAGE std::string Collapsed(const std::string& plain) {
  std::string out;
  bool space = false;
  for (char c : plain) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// A book being written and the text it must give.
class CModelBook {
 public:
  CModelBook(CChooser& chooser, bool html) : m_choose(chooser), m_bHtml(html) {}

  std::string m_strBytes;  // the markup
  std::string m_strText;   // what the extraction must give

  // A paragraph element `tag` with words, inline markup and white space.
  NO_COVERAGE void Paragraph(const char* tag) {
    Open(tag);
    std::string plain;
    std::vector<const char*> open;  // inline elements open, innermost last
    if (m_choose.Chance(2)) Space(&plain);
    const int words = m_choose.Pick(7);
    for (int w = 0; w < words; ++w) {
      if (w > 0) {
        if (m_bHtml && m_choose.Chance(1)) {
          m_strBytes += "<br/>";  // a line break is a space
          plain += ' ';
        } else if (!m_choose.Chance(1)) {
          Space(&plain);
        }  // else the words run together, as written
      }
      while (!open.empty() && m_choose.Chance(2)) {
        Close(open.back());
        open.pop_back();
      }
      if (open.size() < 4 && m_choose.Chance(3)) {
        const char* inl = Inline();
        open.push_back(inl);
      }
      Word(&plain);
    }
    if (m_choose.Chance(2)) Space(&plain);
    while (!open.empty()) {
      Close(open.back());
      open.pop_back();
    }
    Close(tag);
    m_strText += Collapsed(plain) + "\r\n";
  }

  NO_COVERAGE void Raw(std::string_view markup) { m_strBytes += markup; }
  NO_COVERAGE void Open(const char* tag) { m_strBytes += std::string("<") + tag + ">"; }
  NO_COVERAGE void Close(const char* tag) {
    std::string name(tag);
    name = name.substr(0, name.find(' '));
    m_strBytes += "</" + name + ">";
  }
  // White space between blocks, which gives nothing.
  NO_COVERAGE void Between() {
    static const char* const SPACES[] = {"", "\n", "\r\n  ", "\t"};
    m_strBytes += SPACES[m_choose.Pick(4)];
  }

 private:
  NO_COVERAGE void Space(std::string* plain) {
    static const char* const SPACES[] = {" ", "\n", " \t ", "\r\n    ", "  "};
    const char* space = SPACES[m_choose.Pick(5)];
    m_strBytes += space;
    *plain += space;
  }

  // Opens an inline element; returns its tag (with attributes) for Close.
  NO_COVERAGE const char* Inline() {
    static const char* const FICTION_BOOK[] = {"emphasis",
                                               "strong",
                                               "strikethrough",
                                               "sub",
                                               "sup",
                                               "code",
                                               "a l:href=\"#n1\" type=\"note\"",
                                               "style name=\"x\""};
    static const char* const HTML[] = {
        "em", "strong", "span class=\"c\"", "a href=\"#x\"", "b", "i", "sup", "small"};
    const char* tag = m_bHtml ? HTML[m_choose.Pick(8)] : FICTION_BOOK[m_choose.Pick(8)];
    Open(tag);
    return tag;
  }

  // A word, each character spelled one of the ways the format has.
  NO_COVERAGE void Word(std::string* plain) {
    // Each character: its UTF-8, its code point, its HTML name or none.
    struct CSpelled {
      const char* utf8;
      uint32_t code;
      const char* named;
    };
    static const std::vector<std::vector<CSpelled>> WORDS = {
        {{"м", 0x43C, nullptr},
         {"а", 0x430, nullptr},
         {"м", 0x43C, nullptr},
         {"а", 0x430, nullptr}},
        {{"ё", 0x451, "iocy"}, {"ж", 0x436, "zhcy"}},
        {{"Г", 0x413, "Gcy"}, {"о", 0x43E, "ocy"}, {"р", 0x440, "rcy"}},
        {{"x", 'x', nullptr}, {"&", '&', "amp"}, {"y", 'y', nullptr}},
        {{"<", '<', "lt"}, {"т", 0x442, nullptr}, {">", '>', "gt"}},
        {{"\xC2\xAB", 0xAB, "laquo"}, {"д", 0x434, nullptr}, {"\xC2\xBB", 0xBB, "raquo"}},
        {{"a", 'a', nullptr}, {"\xC2\xA0", 0xA0, "nbsp"}, {"b", 'b', nullptr}},
        {{"\xE2\x80\x94", 0x2014, "mdash"}},
        {{"\"", '"', "quot"}, {"'", '\'', "apos"}, {"7", '7', nullptr}},
        {{"\xF0\x9D\x95\xAB", 0x1D56B, "zopf"}, {"\xE2\x80\xA6", 0x2026, "hellip"}},
    };
    for (const CSpelled& c : WORDS[static_cast<size_t>(m_choose.Pick(WORDS.size()))]) {
      *plain += c.utf8;
      const bool xmlOwn =
          c.code == '&' || c.code == '<' || c.code == '>' || c.code == '"' || c.code == '\'';
      const int way = m_choose.Pick(3);
      char number[16];
      if (way == 1) {
        std::snprintf(number, sizeof number, "&#%u;", c.code);
        m_strBytes += number;
      } else if (way == 2) {
        std::snprintf(number, sizeof number, "&#x%X;", c.code);
        m_strBytes += number;
      } else if (c.named != nullptr && (xmlOwn || m_bHtml)) {
        m_strBytes += std::string("&") + c.named + ";";
      } else if (c.code == '&' || c.code == '<') {
        m_strBytes += c.code == '&' ? "&amp;" : "&lt;";
      } else {
        m_strBytes += c.utf8;
      }
    }
  }

  CChooser& m_choose;
  bool m_bHtml;
};

NO_COVERAGE std::string Base64Image(size_t size, uint32_t seed) {
  std::string out(size, 'A');
  for (char& c : out) {
    seed = seed * 1103515245u + 12345u;
    c = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[seed >> 26];
  }
  return out;
}

// A binary of a size the input chooses: mostly small, sometimes past what
// one text node of the XML reader holds.
NO_COVERAGE void Binary(CChooser& choose, CModelBook& book, int id) {
  static const size_t SIZES[] = {0, 4, 300, 5000, 100000};
  size_t size = SIZES[choose.Pick(5)];
  if (choose.Rare()) size = (size_t{10} << 20) + 17;
  book.Raw("<binary id=\"i" + std::to_string(id) + "\" content-type=\"image/jpeg\">" +
           Base64Image(size, static_cast<uint32_t>(id)) + "</binary>");
  book.Between();
}

// FictionBook blocks inside a body or a section, `depth` sections deep.
NO_COVERAGE void FictionBookBlocks(CChooser& choose, CModelBook& book, int depth) {
  const int blocks = 1 + choose.Pick(4);
  for (int b = 0; b < blocks; ++b) {
    book.Between();
    switch (choose.Pick(depth < 3 ? 8 : 5)) {
      case 0:
      case 1:
        book.Paragraph("p");
        break;
      case 2:
        book.Raw("<empty-line/>");
        book.m_strText += "\r\n";
        break;
      case 3:
        book.Raw("<poem><stanza>");
        for (int v = choose.Pick(3); v >= 0; --v) book.Paragraph("v");
        book.Raw("</stanza></poem>");
        break;
      case 4:
        if (choose.Chance(4)) {
          book.Paragraph("subtitle");
        } else {
          book.Raw("<epigraph>");
          book.Paragraph("p");
          book.Paragraph("text-author");
          book.Raw("</epigraph>");
        }
        break;
      default:
        if (choose.Chance(1)) {
          book.Raw("<section/>");
          book.m_strText += "\r\n";
          break;
        }
        book.Raw("<section>");
        if (choose.Chance(4)) {
          book.Raw("<title>");
          book.Paragraph("p");
          book.Raw("</title>");
          book.m_strText += "\r\n";
        }
        FictionBookBlocks(choose, book, depth + 1);
        book.Raw("</section>");
        book.m_strText += "\r\n";
        break;
    }
  }
}

NO_COVERAGE CModelBook FictionBookModel(CChooser& choose) {
  CModelBook book(choose, false);
  book.Raw(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<FictionBook "
      "xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" "
      "xmlns:l=\"http://www.w3.org/1999/xlink\">");
  book.Raw(
      "<description><title-info><book-title>Не текст</book-title></title-info>"
      "</description>");
  int binaries = 0;
  if (choose.Chance(1)) Binary(choose, book, binaries++);
  book.Raw("<body>");
  FictionBookBlocks(choose, book, 0);
  book.Raw("</body>");
  if (choose.Chance(3)) {
    book.Raw("<body name=\"notes\"><section id=\"n1\">");
    book.Paragraph("p");
    book.Raw("</section></body>");
    book.m_strText += "\r\n";
  }
  for (int b = choose.Pick(4); b > 0; --b) Binary(choose, book, binaries++);
  book.Raw("</FictionBook>");
  return book;
}

// One EPUB chapter: a DOCTYPE of the three kinds seen (none, HTML's, XHTML
// 1.1's, none of them loaded) and blocks of the kinds that give lines.
NO_COVERAGE CModelBook Chapter(CChooser& choose) {
  CModelBook chapter(choose, true);
  static const char* const DOCTYPES[] = {"", "<!DOCTYPE html>\n",
                                         "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
                                         "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n"};
  chapter.Raw("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n");
  chapter.Raw(DOCTYPES[choose.Pick(3)]);
  chapter.Raw(
      "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Не текст</title>"
      "<style>p { margin: 0 }</style></head><body>");
  const int blocks = 1 + choose.Pick(5);
  for (int b = 0; b < blocks; ++b) {
    chapter.Between();
    static const char* const HEADINGS[] = {"h1", "h2", "h3", "h4", "h5", "h6"};
    switch (choose.Pick(6)) {
      case 0:
      case 1:
        chapter.Paragraph("p");
        break;
      case 2:
        chapter.Paragraph(HEADINGS[choose.Pick(6)]);
        break;
      case 3:
        chapter.Raw("<ul>");
        for (int i = choose.Pick(3); i >= 0; --i) chapter.Paragraph("li");
        chapter.Raw("</ul>");
        break;
      case 4: {
        // A box of paragraphs, with no text directly inside it: no line of its own.
        const char* box = choose.Chance(4) ? "div class=\"d\"" : "blockquote";
        chapter.Open(box);
        for (int p = choose.Pick(2); p >= 0; --p) {
          chapter.Between();
          chapter.Paragraph("p");
        }
        chapter.Between();
        chapter.Close(box);
        break;
      }
      default:
        chapter.Raw("<script>var x = 1 &lt; 2;</script>");
        break;
    }
  }
  chapter.Raw("</body></html>");
  chapter.m_strText += "\r\n";  // each document ends with one more line end
  return chapter;
}

NO_COVERAGE void EpubModel(CChooser& choose, std::string* text, std::vector<CEntry>* zip) {
  const int count = 1 + choose.Pick(4);
  std::vector<CModelBook> chapters;
  for (int c = 0; c < count; ++c) chapters.push_back(Chapter(choose));
  // File names: one with a space, written %20 in the manifest.
  auto fileName = [](int c) { return "Text/ch " + std::to_string(c) + ".xhtml"; };
  auto href = [](int c) { return "Text/ch%20" + std::to_string(c) + ".xhtml"; };
  // The spine: chapters in an order of the input's, some named again.
  std::vector<int> spine;
  for (int c = 0; c < count; ++c) spine.push_back(c);
  for (int i = count - 1; i > 0; --i) std::swap(spine[i], spine[choose.Pick(i + 1)]);
  if (choose.Chance(1)) {
    const int again = spine[choose.Pick(count)];
    for (int k = choose.Rare() ? 300 : 1; k > 0; --k) spine.push_back(again);
  }
  std::string opf =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<package "
      "xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\"><metadata/><manifest>";
  for (int c = count - 1; c >= 0; --c) {
    opf += "<item id=\"c" + std::to_string(c) + "\" href=\"" + href(c) +
           "\" media-type=\"application/xhtml+xml\"/>";
  }
  opf += "</manifest><spine>";
  for (int c : spine) {
    opf += "<itemref idref=\"c" + std::to_string(c) + "\"/>";
    *text += chapters[static_cast<size_t>(c)].m_strText;
  }
  opf += "</spine></package>";
  zip->push_back({"mimetype", "application/epub+zip"});
  zip->push_back({"META-INF/container.xml",
                  "<?xml version=\"1.0\"?><container version=\"1.0\" "
                  "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
                  "<rootfile full-path=\"OEBPS/content.opf\" "
                  "media-type=\"application/oebps-package+xml\"/></rootfiles></container>"});
  // In the zip the chapters come before the package, in their own order.
  for (int c = 0; c < count; ++c) {
    zip->push_back({"OEBPS/" + fileName(c), chapters[static_cast<size_t>(c)].m_strBytes});
  }
  zip->push_back({"OEBPS/content.opf", opf});
}

// A book written from the choices in `bytes`, and whether the extraction
// gives exactly its text.
NO_COVERAGE void CheckModel(std::string_view bytes) {
  if (bytes.empty()) return;
  const int kind = static_cast<uint8_t>(bytes[0]);
  CChooser choose(bytes.substr(1));
  EBookFormat format;
  std::string book, text;
  if ((kind & 1) == 0) {
    CModelBook fictionBook = FictionBookModel(choose);
    text = fictionBook.m_strText;
    format = (kind & 2) ? EBookFormat::ZippedFictionBook : EBookFormat::FictionBook;
    book = format == EBookFormat::FictionBook
               ? fictionBook.m_strBytes
               : StoredZip({{"readme.txt", "x"}, {"book.fb2", fictionBook.m_strBytes}});
  } else {
    std::vector<CEntry> entries;
    EpubModel(choose, &text, &entries);
    format = EBookFormat::Epub;
    book = StoredZip(entries);
  }
  std::string why;
  const std::optional<std::string> got = ExtractBookText(format, book, &why);
  if (!got) std::fprintf(stderr, "refused: %s\n", why.c_str());
  FUZZ_CHECK(got.has_value());
  if (*got != text) {
    std::fprintf(stderr, "expected:\n%s\ngot:\n%s\n", text.c_str(), got->c_str());
  }
  FUZZ_CHECK(*got == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static constexpr EBookFormat FORMATS[] = {EBookFormat::FictionBook,
                                            EBookFormat::ZippedFictionBook, EBookFormat::Epub,
                                            EBookFormat::Epub};
  if (data[0] & 8) {
    CheckModel(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    return 0;
  }
  const EBookFormat format = FORMATS[data[0] & 3];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string book = (data[0] & 4) ? ZipOfEntries(rest) : std::string(rest);

  const std::optional<std::string> text = ExtractBookText(format, book);
  if (text) CheckText(*text);
  const std::optional<std::string> again = ExtractFromFile(format, book);
  FUZZ_CHECK(again.has_value() == text.has_value());
  if (text) FUZZ_CHECK(*again == *text);
  return 0;
}
