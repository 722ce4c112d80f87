#include "document/book_text.h"

#include <fcntl.h>
#include <libxml/HTMLparser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlreader.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

namespace {

// --- names ----------------------------------------------------------------

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return LowerAscii(x) == LowerAscii(y);
         });
}

bool EndsWithNoCase(std::string_view name, std::string_view tail) {
  return name.size() >= tail.size() && EqualsNoCase(name.substr(name.size() - tail.size()), tail);
}

void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | c >> 6);
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += static_cast<char>(0xE0 | c >> 12);
    *out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | c >> 18);
    *out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    *out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// --- paragraphs -------------------------------------------------------------

// The text being built: paragraphs of collapsed white space, each ended by
// CR LF. Text is taken only inside an open block; blocks nest, and the text
// so far belongs to the innermost one.
class CParagraphs {
 public:
  // `emitsEmpty`: the block gives CR LF even when it holds no text at all
  // (a paragraph); otherwise only text directly inside it makes a line.
  void OpenBlock(bool emitsEmpty) {
    if (!m_blocks.empty()) {
      FlushSegment(false);
      m_blocks.back().sawNested = true;
    }
    m_blocks.push_back({emitsEmpty, false});
  }

  void CloseBlock() {
    if (m_blocks.empty()) return;
    const CBlock block = m_blocks.back();
    FlushSegment(block.emitsEmpty && !block.sawNested);
    m_blocks.pop_back();
  }

  bool InBlock() const { return !m_blocks.empty(); }

  // Text of the innermost block; outside every block it is dropped.
  void AddText(std::string_view text) {
    if (m_blocks.empty()) return;
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t at = 0;
    while (at < text.size()) {
      // A word, appended whole (this is the bulk of a book's work), then the
      // white space after it.
      size_t end = at;
      while (end < text.size() && !space(text[end])) ++end;
      if (end > at) {
        if (m_bSpace) m_segment += ' ';
        m_bSpace = false;
        m_segment.append(text, at, end - at);
      }
      if (end < text.size()) m_bSpace = !m_segment.empty();
      while (end < text.size() && space(text[end])) ++end;
      at = end;
    }
    CheckSize();
  }

  void AddSpace() { AddText(" "); }

  // One more line end between blocks; inside a block it only separates words.
  void EndLine() {
    if (InBlock()) {
      AddSpace();
    } else {
      m_text += "\r\n";
      CheckSize();
    }
  }

  bool TooLong() const { return m_bTooLong; }
  std::string Take() { return std::move(m_text); }

 private:
  struct CBlock {
    bool emitsEmpty;
    bool sawNested;
  };

  // Ends the innermost block's text so far: a line when there is text, or
  // when `evenEmpty`.
  void FlushSegment(bool evenEmpty) {
    if (!m_segment.empty() || evenEmpty) {
      m_text += m_segment;
      m_text += "\r\n";
    }
    m_segment.clear();
    m_bSpace = false;
    CheckSize();
  }

  void CheckSize() {
    if (static_cast<int64_t>(m_text.size() + m_segment.size()) > MAX_BOOK_TEXT) m_bTooLong = true;
  }

  std::string m_text;
  std::string m_segment;  // the innermost block's text since it opened or its last nested block
  bool m_bSpace = false;  // white space after m_segment, written if more text follows
  bool m_bTooLong = false;
  std::vector<CBlock> m_blocks;
};

// --- XML --------------------------------------------------------------------

// Bytes for the XML reader.
class IXmlInput {
 public:
  virtual ~IXmlInput() = default;
  // Up to `length` bytes into `buffer`: their count, 0 at the end, -1 on
  // failure (which the reader reports as a fatal error).
  virtual int Read(char* buffer, int length) = 0;
};

class CMemoryInput : public IXmlInput {
 public:
  explicit CMemoryInput(std::string_view bytes) : m_bytes(bytes) {}
  int Read(char* buffer, int length) override {
    const size_t n = std::min(m_bytes.size(), static_cast<size_t>(length));
    std::memcpy(buffer, m_bytes.data(), n);
    m_bytes.remove_prefix(n);
    return static_cast<int>(n);
  }

 private:
  std::string_view m_bytes;
};

class CFileInput : public IXmlInput {
 public:
  explicit CFileInput(int fd) : m_nFd(fd) {}
  int Read(char* buffer, int length) override {
    for (;;) {
      const ssize_t n = ::pread(m_nFd, buffer, static_cast<size_t>(length), m_nOffset);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -1;
      m_nOffset += n;
      return static_cast<int>(n);
    }
  }

 private:
  int m_nFd;
  off_t m_nOffset = 0;
};

// No external entity, DTD or other resource is ever loaded: a book could
// otherwise pull any local file into its text.
xmlParserInputPtr NoExternalEntities(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

void IgnoreStructuredError(void*, xmlErrorPtr) {}
void IgnoreGenericError(void*, const char*, ...) {}

void InitXml() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(NoExternalEntities);
  });
  // Per thread in libxml2: messages of this thread's parsers stay quiet.
  xmlSetGenericErrorFunc(nullptr, IgnoreGenericError);
}

// Decoded internal entities (NOENT, which the loader above keeps from
// reaching outside the book) and CDATA as text. No DTD loading, no network,
// no recovery from malformed input; libxml2's default limits on depth, text
// node size and entity expansion stay on.
constexpr int XML_OPTIONS = XML_PARSE_NOENT | XML_PARSE_NONET | XML_PARSE_NOCDATA;

// One node of the document as the reader stands on it.
struct CXmlNode {
  int type;
  std::string_view name;   // local name
  std::string_view value;  // of a text node
  bool empty;              // an element with no end tag to come
  int depth;
  xmlTextReaderPtr reader;
};

// Streams the XML in `input` through `visit`, node by node. Returns false
// when the XML is malformed or cannot be read, or when `visit` returns false.
template <typename Visit>
bool WalkXml(IXmlInput& input, Visit&& visit) {
  InitXml();
  auto read = [](void* context, char* buffer, int length) {
    return static_cast<IXmlInput*>(context)->Read(buffer, length);
  };
  auto close = [](void*) { return 0; };
  xmlTextReaderPtr reader = xmlReaderForIO(read, close, &input, nullptr, nullptr, XML_OPTIONS);
  if (reader == nullptr) return false;
  xmlTextReaderSetStructuredErrorHandler(reader, IgnoreStructuredError, nullptr);
  bool ok = true;
  int status;
  while ((status = xmlTextReaderRead(reader)) == 1) {
    const auto text = [](const xmlChar* s) {
      return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
    };
    const int type = xmlTextReaderNodeType(reader);
    CXmlNode node{type,
                  text(xmlTextReaderConstLocalName(reader)),
                  type == XML_READER_TYPE_ELEMENT ? std::string_view()
                                                  : text(xmlTextReaderConstValue(reader)),
                  type == XML_READER_TYPE_ELEMENT && xmlTextReaderIsEmptyElement(reader) == 1,
                  xmlTextReaderDepth(reader),
                  reader};
    if (!visit(node)) {
      ok = false;
      break;
    }
  }
  if (status != 0) ok = false;
  xmlFreeTextReader(reader);
  return ok;
}

std::string Attribute(xmlTextReaderPtr reader, const char* name) {
  xmlChar* value = xmlTextReaderGetAttribute(reader, reinterpret_cast<const xmlChar*>(name));
  if (value == nullptr) return {};
  std::string result(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return result;
}

bool IsText(int type) {
  return type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA ||
         type == XML_READER_TYPE_WHITESPACE || type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE;
}

// An entity the book never declares, such as &nbsp; in XHTML whose DTD is
// not loaded: its character from the HTML entity table, when it is there.
void AddUndeclaredEntity(const CXmlNode& node, CParagraphs* text) {
  if (node.type != XML_READER_TYPE_ENTITY_REFERENCE) return;
  const std::string name(node.name);
  const htmlEntityDesc* entity = htmlEntityLookup(reinterpret_cast<const xmlChar*>(name.c_str()));
  if (entity == nullptr) return;
  std::string utf8;
  AppendUtf8(entity->value, &utf8);
  text->AddText(utf8);
}

// --- FictionBook --------------------------------------------------------------

bool IsFictionBookParagraph(std::string_view name) {
  return name == "p" || name == "v" || name == "subtitle" || name == "text-author";
}

bool WalkFictionBook(IXmlInput& input, CParagraphs* text) {
  int bodies = 0;  // open body elements
  return WalkXml(input, [&](const CXmlNode& node) {
    if (node.type == XML_READER_TYPE_ELEMENT) {
      if (node.name == "body") {
        if (!node.empty) ++bodies;
      } else if (bodies > 0) {
        if (IsFictionBookParagraph(node.name)) {
          text->OpenBlock(true);
          if (node.empty) text->CloseBlock();
        } else if (node.name == "empty-line") {
          text->EndLine();
        } else if (node.empty && (node.name == "title" || node.name == "section")) {
          text->EndLine();
        }
      }
    } else if (node.type == XML_READER_TYPE_END_ELEMENT) {
      if (node.name == "body") {
        if (bodies > 0) --bodies;
      } else if (bodies > 0) {
        if (IsFictionBookParagraph(node.name)) {
          text->CloseBlock();
        } else if (node.name == "title" || node.name == "section") {
          text->EndLine();
        }
      }
    } else if (bodies > 0) {
      if (IsText(node.type)) {
        text->AddText(node.value);
      } else {
        AddUndeclaredEntity(node, text);
      }
    }
    return !text->TooLong();
  });
}

// --- EPUB documents -------------------------------------------------------------

enum class EHtmlRole { Inline, Paragraph, Box, Break, Hidden };

EHtmlRole HtmlRoleOf(std::string_view name) {
  static constexpr std::string_view PARAGRAPHS[] = {"p",  "h1", "h2", "h3", "h4",
                                                    "h5", "h6", "li", "dd", "dt"};
  for (std::string_view p : PARAGRAPHS) {
    if (EqualsNoCase(name, p)) return EHtmlRole::Paragraph;
  }
  if (EqualsNoCase(name, "div") || EqualsNoCase(name, "blockquote")) return EHtmlRole::Box;
  if (EqualsNoCase(name, "br")) return EHtmlRole::Break;
  if (EqualsNoCase(name, "head") || EqualsNoCase(name, "script") || EqualsNoCase(name, "style")) {
    return EHtmlRole::Hidden;
  }
  return EHtmlRole::Inline;
}

bool WalkHtmlDocument(IXmlInput& input, CParagraphs* text) {
  int hiddenDepth = -1;  // depth of the open head, script or style element, if any
  const bool ok = WalkXml(input, [&](const CXmlNode& node) {
    if (hiddenDepth >= 0) {
      if (node.type == XML_READER_TYPE_END_ELEMENT && node.depth == hiddenDepth) hiddenDepth = -1;
      return true;
    }
    if (node.type == XML_READER_TYPE_ELEMENT || node.type == XML_READER_TYPE_END_ELEMENT) {
      const bool start = node.type == XML_READER_TYPE_ELEMENT;
      switch (HtmlRoleOf(node.name)) {
        case EHtmlRole::Paragraph:
        case EHtmlRole::Box:
          if (start) text->OpenBlock(HtmlRoleOf(node.name) == EHtmlRole::Paragraph);
          if (!start || node.empty) text->CloseBlock();
          break;
        case EHtmlRole::Break:
          if (start) text->AddSpace();
          break;
        case EHtmlRole::Hidden:
          if (start && !node.empty) hiddenDepth = node.depth;
          break;
        case EHtmlRole::Inline:
          break;
      }
    } else if (IsText(node.type)) {
      text->AddText(node.value);
    } else {
      AddUndeclaredEntity(node, text);
    }
    return !text->TooLong();
  });
  if (!ok) return false;
  text->EndLine();
  return !text->TooLong();
}

// --- zip ------------------------------------------------------------------------

class CZip {
 public:
  // The zip in `bytes`, which must outlive it.
  static std::unique_ptr<CZip> FromBytes(std::string_view bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_error_fini(&error);
    if (source == nullptr) return nullptr;
    zip_error_init(&error);
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);  // owns `source` if it opens
    zip_error_fini(&error);
    if (archive == nullptr) {
      zip_source_free(source);
      return nullptr;
    }
    return std::unique_ptr<CZip>(new CZip(archive));
  }

  // The zip in the open file `fd`, which stays open.
  static std::unique_ptr<CZip> FromFile(int fd) {
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return nullptr;
    int error = 0;
    zip_t* archive = zip_fdopen(own, ZIP_RDONLY, &error);  // closes `own` when it succeeds
    if (archive == nullptr) {
      ::close(own);
      return nullptr;
    }
    return std::unique_ptr<CZip>(new CZip(archive));
  }

  ~CZip() { zip_discard(m_zip); }
  CZip(const CZip&) = delete;
  CZip& operator=(const CZip&) = delete;

  int64_t EntryCount() const { return zip_get_num_entries(m_zip, 0); }

  std::string_view NameOf(int64_t index) const {
    const char* name = zip_get_name(m_zip, static_cast<zip_uint64_t>(index), 0);
    return name ? std::string_view(name) : std::string_view();
  }

  // The index of the entry named exactly `name`, or -1.
  int64_t Find(const std::string& name) const { return zip_name_locate(m_zip, name.c_str(), 0); }

  // Reads entry `index` through `walk` (a function of an IXmlInput&).
  // Returns false when the entry cannot be read, is past the bounds, or
  // `walk` fails.
  template <typename Walk>
  bool ReadEntry(int64_t index, Walk&& walk) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(m_zip, static_cast<zip_uint64_t>(index), 0, &stat) != 0) return false;
    if ((stat.valid & ZIP_STAT_SIZE) && (stat.size > static_cast<zip_uint64_t>(MAX_ZIP_ENTRY) ||
                                         stat.size > static_cast<zip_uint64_t>(m_nBudget))) {
      return false;
    }
    zip_file_t* file = zip_fopen_index(m_zip, static_cast<zip_uint64_t>(index), 0);
    if (file == nullptr) return false;
    CEntryInput input(file, &m_nBudget);
    const bool ok = walk(static_cast<IXmlInput&>(input)) && !input.Failed();
    zip_fclose(file);
    return ok;
  }

 private:
  explicit CZip(zip_t* archive) : m_zip(archive) {}

  // An entry's bytes as they unpack. The declared size may lie, so the
  // bounds are kept on what actually comes out.
  class CEntryInput : public IXmlInput {
   public:
    CEntryInput(zip_file_t* file, int64_t* budget) : m_file(file), m_pBudget(budget) {}
    int Read(char* buffer, int length) override {
      if (m_bFailed) return -1;
      const zip_int64_t n = zip_fread(m_file, buffer, static_cast<zip_uint64_t>(length));
      if (n < 0) {
        m_bFailed = true;
        return -1;
      }
      m_nRead += n;
      *m_pBudget -= n;
      if (m_nRead > MAX_ZIP_ENTRY || *m_pBudget < 0) {
        m_bFailed = true;
        return -1;
      }
      return static_cast<int>(n);
    }
    bool Failed() const { return m_bFailed; }

   private:
    zip_file_t* m_file;
    int64_t* m_pBudget;
    int64_t m_nRead = 0;
    bool m_bFailed = false;
  };

  zip_t* m_zip;
  int64_t m_nBudget = MAX_ZIP_ENTRY;  // bytes all the entries of one book may still unpack to
};

// The FictionBook in a zip: its first entry named *.fb2, or its only entry.
bool WalkZippedFictionBook(CZip& zip, CParagraphs* text) {
  const int64_t count = zip.EntryCount();
  int64_t chosen = -1;
  for (int64_t i = 0; i < count && chosen < 0; ++i) {
    if (EndsWithNoCase(zip.NameOf(i), ".fb2")) chosen = i;
  }
  if (chosen < 0 && count == 1 && !zip.NameOf(0).ends_with('/')) chosen = 0;
  if (chosen < 0) return false;
  return zip.ReadEntry(chosen, [&](IXmlInput& input) { return WalkFictionBook(input, text); });
}

// --- EPUB package -----------------------------------------------------------------

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = LowerAscii(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The zip entry name that `href` (a URL relative to the entry `base`) names:
// percent escapes decoded, "." and ".." resolved. Empty when it would climb
// out of the zip.
std::string ResolveHref(std::string_view base, std::string_view href) {
  std::string decoded;
  for (size_t i = 0; i < href.size(); ++i) {
    if (href[i] == '%' && i + 2 < href.size() && HexValue(href[i + 1]) >= 0 &&
        HexValue(href[i + 2]) >= 0) {
      decoded += static_cast<char>(HexValue(href[i + 1]) * 16 + HexValue(href[i + 2]));
      i += 2;
    } else {
      decoded += href[i];
    }
  }
  std::string joined;
  if (!decoded.starts_with('/')) {
    const size_t slash = base.rfind('/');
    if (slash != std::string_view::npos) joined = std::string(base.substr(0, slash + 1));
  }
  joined += decoded;

  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= joined.size()) {
    size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    const std::string part = joined.substr(start, end - start);
    if (part == "..") {
      if (parts.empty()) return {};
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string name;
  for (const std::string& part : parts) {
    if (!name.empty()) name += '/';
    name += part;
  }
  return name;
}

// The package file that META-INF/container.xml names: the first rootfile of
// the package media type, else the first rootfile.
std::string PackagePath(CZip& zip) {
  const int64_t index = zip.Find("META-INF/container.xml");
  if (index < 0) return {};
  std::string first, package;
  const bool ok = zip.ReadEntry(index, [&](IXmlInput& input) {
    return WalkXml(input, [&](const CXmlNode& node) {
      if (node.type == XML_READER_TYPE_ELEMENT && node.name == "rootfile" && package.empty()) {
        const std::string path = Attribute(node.reader, "full-path");
        if (!path.empty() && first.empty()) first = path;
        if (!path.empty() &&
            Attribute(node.reader, "media-type") == "application/oebps-package+xml") {
          package = path;
        }
      }
      return true;
    });
  });
  if (!ok) return {};
  return package.empty() ? first : package;
}

// The zip entries of the spine documents, in spine order. Empty when the
// package cannot be read, has no spine, or the spine names an item that is
// not in the manifest or not in the zip.
std::vector<int64_t> SpineEntries(CZip& zip, const std::string& packagePath) {
  const int64_t index = zip.Find(packagePath);
  if (index < 0) return {};
  std::unordered_map<std::string, std::string> manifest;  // id -> href
  std::vector<std::string> spine;                         // idrefs
  int spineDepth = -1;  // depth of the spine element while it is open
  bool spineSeen = false;
  const bool ok = zip.ReadEntry(index, [&](IXmlInput& input) {
    return WalkXml(input, [&](const CXmlNode& node) {
      if (node.type == XML_READER_TYPE_ELEMENT) {
        if (node.name == "item") {
          manifest.emplace(Attribute(node.reader, "id"), Attribute(node.reader, "href"));
        } else if (node.name == "spine" && !spineSeen) {
          spineSeen = true;  // only the first spine counts
          if (!node.empty) spineDepth = node.depth;
        } else if (node.name == "itemref" && spineDepth >= 0 && node.depth == spineDepth + 1) {
          spine.push_back(Attribute(node.reader, "idref"));
        }
      } else if (node.type == XML_READER_TYPE_END_ELEMENT && node.depth == spineDepth) {
        spineDepth = -1;
      }
      return true;
    });
  });
  if (!ok) return {};
  std::vector<int64_t> entries;
  for (const std::string& id : spine) {
    const auto item = manifest.find(id);
    if (item == manifest.end()) return {};
    const std::string name = ResolveHref(packagePath, item->second);
    const int64_t entry = name.empty() ? -1 : zip.Find(name);
    if (entry < 0) return {};
    entries.push_back(entry);
  }
  return entries;
}

bool WalkEpub(CZip& zip, CParagraphs* text) {
  const std::string package = PackagePath(zip);
  if (package.empty()) return false;
  const std::vector<int64_t> spine = SpineEntries(zip, package);
  if (spine.empty()) return false;
  for (int64_t entry : spine) {
    if (!zip.ReadEntry(entry, [&](IXmlInput& input) { return WalkHtmlDocument(input, text); })) {
      return false;
    }
  }
  return true;
}

// --- the book ---------------------------------------------------------------------

template <typename OpenZip>
std::optional<std::string> Extract(EBookFormat format, IXmlInput& plain, OpenZip&& openZip) {
  try {
    CParagraphs text;
    bool ok = false;
    if (format == EBookFormat::FictionBook) {
      ok = WalkFictionBook(plain, &text);
    } else if (format == EBookFormat::ZippedFictionBook || format == EBookFormat::Epub) {
      const std::unique_ptr<CZip> zip = openZip();
      if (zip) {
        ok = format == EBookFormat::Epub ? WalkEpub(*zip, &text)
                                         : WalkZippedFictionBook(*zip, &text);
      }
    }
    if (!ok || text.TooLong()) return std::nullopt;
    return text.Take();
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace

EBookFormat BookFormatOf(const std::filesystem::path& file) {
  const std::string name = file.filename().native();
  if (EndsWithNoCase(name, ".fb2")) return EBookFormat::FictionBook;
  if (EndsWithNoCase(name, ".fb2.zip")) return EBookFormat::ZippedFictionBook;
  if (EndsWithNoCase(name, ".epub")) return EBookFormat::Epub;
  return EBookFormat::NotABook;
}

std::optional<std::string> ExtractBookText(EBookFormat format, std::string_view bytes) {
  CMemoryInput input(bytes);
  return Extract(format, input, [&] { return CZip::FromBytes(bytes); });
}

std::optional<std::string> ExtractBookText(EBookFormat format, int fd) {
  CFileInput input(fd);
  return Extract(format, input, [&] { return CZip::FromFile(fd); });
}
