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
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "document/book_facts.h"
#include "document/html_entities.h"
#include "document/page.h"
#include "document/utf8.h"

namespace {

// --- why a book is refused ---------------------------------------------------

// The first cause found while this thread extracts a book.
thread_local std::string t_why;

void Refuse(const std::string& why) {
  if (t_why.empty()) t_why = why;
}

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
        if (m_nPlaced < m_marks.size()) PlaceMarks();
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

  // A place in the text: where the next word will stand. Returns the mark's
  // number, whose byte offset Marks() gives once the text is whole.
  size_t Mark() {
    m_marks.push_back(0);
    return m_marks.size() - 1;
  }

  // The offset of every mark; a mark that no word followed stands at the end.
  // Called before Take.
  const std::vector<uint64_t>& Marks() {
    for (; m_nPlaced < m_marks.size(); ++m_nPlaced) m_marks[m_nPlaced] = m_text.size();
    return m_marks;
  }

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

  // The segment is appended to m_text as it stands, so a word's offset in
  // the text is known as soon as it is added to the segment.
  void PlaceMarks() {
    for (; m_nPlaced < m_marks.size(); ++m_nPlaced) {
      m_marks[m_nPlaced] = m_text.size() + m_segment.size();
    }
  }
  std::vector<uint64_t> m_marks;
  size_t m_nPlaced = 0;  // marks before it have their offset
};

// --- XML --------------------------------------------------------------------

// Bytes for the XML reader.
class IXmlInput {
 public:
  virtual ~IXmlInput() = default;
  // Up to `length` bytes into `buffer`: their count, 0 at the end, -1 on
  // failure (which the reader reports as a fatal error).
  virtual int Read(char* buffer, int length) = 0;
  // A read failed (the cause refused already): not the XML's fault.
  virtual bool Failed() const { return false; }
};

// Passes the bytes of `inner` on as a subclass rewrites them: each byte read
// goes to Take, which appends what is to be passed on to m_out; at the end
// of `inner`, Finish appends what is still held back.
class CFilterInput : public IXmlInput {
 public:
  int Read(char* buffer, int length) final {
    while (m_nOut == m_out.size()) {
      m_out.clear();
      m_nOut = 0;
      m_in.resize(static_cast<size_t>(length));
      const int n = m_inner.Read(m_in.data(), length);
      if (n < 0) return n;
      if (n == 0) {
        Finish();
        if (m_out.empty()) return 0;
        break;
      }
      for (int i = 0; i < n; ++i) Take(m_in[static_cast<size_t>(i)]);
    }
    const size_t n = std::min(m_out.size() - m_nOut, static_cast<size_t>(length));
    std::memcpy(buffer, m_out.data() + m_nOut, n);
    m_nOut += n;
    return static_cast<int>(n);
  }
  bool Failed() const final { return m_inner.Failed(); }

 protected:
  explicit CFilterInput(IXmlInput& inner) : m_inner(inner) {}
  virtual void Take(char c) = 0;
  virtual void Finish() {}

  std::string m_out;  // bytes to pass on, from m_nOut

 private:
  IXmlInput& m_inner;
  std::vector<char> m_in;
  size_t m_nOut = 0;
};

// Passes the bytes of `inner` on, with the contents of every <binary>
// element larger than MAX_KEPT_BINARY left out as they stream by: a
// FictionBook's images give no text (a cover, from a smaller one, is the
// most that is read of them), and none is then too large for the XML reader,
// nor held beyond that size. The start and end tags stay, so the XML keeps
// its shape. For the ASCII-compatible encodings a FictionBook has.
class CBinarySkipInput : public CFilterInput {
 public:
  explicit CBinarySkipInput(IXmlInput& inner) : CFilterInput(inner) {}

 private:
  static constexpr std::string_view START = "<binary";
  static constexpr std::string_view END = "</binary";
  // Below the XML reader's 10,000,000 bytes of one text node.
  static constexpr size_t MAX_KEPT_BINARY = size_t{8} << 20;
  enum class EState { Copy, StartTag, Quoted, Skip };

  // Moves the state on by `c`, and passes it on unless it is inside a binary.
  void Take(char c) override {
    switch (m_state) {
      case EState::Copy:
        if (m_nMatch == START.size()) {
          m_nMatch = 0;
          if (c == '>') m_state = EState::Skip;
          if (c == ' ' || c == '\t' || c == '\r' || c == '\n') m_state = EState::StartTag;
        } else {
          m_nMatch = c == START[m_nMatch] ? m_nMatch + 1 : (c == '<' ? 1 : 0);
        }
        break;
      case EState::StartTag:
        if (c == '"' || c == '\'') {
          m_quote = c;
          m_state = EState::Quoted;
        } else if (c == '>') {
          m_state = m_last == '/' ? EState::Copy : EState::Skip;
        }
        break;
      case EState::Quoted:
        if (c == m_quote) m_state = EState::StartTag;
        break;
      case EState::Skip:
        // Held while it may be small enough to pass on; dropped once larger.
        if (!m_bDropping) {
          m_binary += c;
          if (m_binary.size() > MAX_KEPT_BINARY + END.size()) {
            m_bDropping = true;
            std::string().swap(m_binary);
          }
        }
        m_nMatch = c == END[m_nMatch] ? m_nMatch + 1 : (c == '<' ? 1 : 0);
        if (m_nMatch == END.size()) {
          m_nMatch = 0;
          m_state = EState::Copy;
          if (!m_bDropping) {
            m_binary.resize(m_binary.size() - END.size());
            m_out += m_binary;
          }
          m_binary.clear();
          m_bDropping = false;
          m_out += END;  // the rest of the end tag follows as it comes
        }
        return;
    }
    m_last = c;
    m_out += c;
  }

  EState m_state = EState::Copy;
  size_t m_nMatch = 0;
  char m_quote = 0;
  char m_last = 0;
  std::string m_binary;      // the open binary's contents so far, while they may be kept
  bool m_bDropping = false;  // the open binary is too large: its contents are left out
};

// Passes the bytes of `inner` on with each HTML named character reference
// that XML does not know (&nbsp;, &mdash;, ...) as its numeric reference, so
// that a document reads the same whatever its DOCTYPE, and without loading
// any DTD. A name HTML does not have is passed on as it is.
class CHtmlEntityInput : public CFilterInput {
 public:
  explicit CHtmlEntityInput(IXmlInput& inner) : CFilterInput(inner) {}

 private:
  // Longer than the longest HTML name (32 with its '&').
  static constexpr size_t MAX_NAME = 40;

  void Take(char c) override {
    if (m_name.empty()) {
      if (c == '&') {
        m_name += c;
      } else {
        m_out += c;
      }
      return;
    }
    const bool nameChar =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (nameChar && m_name.size() < MAX_NAME) {
      m_name += c;
      return;
    }
    const std::u32string_view value =
        c == ';' ? HtmlEntity(std::string_view(m_name).substr(1)) : std::u32string_view();
    if (value.empty()) {
      m_out += m_name;
      m_name.clear();
      Take(c);  // it may begin another reference
      return;
    }
    for (char32_t v : value) m_out += "&#" + std::to_string(static_cast<uint32_t>(v)) + ";";
    m_name.clear();
  }
  void Finish() override {
    m_out += m_name;  // a reference cut off by the end
    m_name.clear();
  }

  std::string m_name;  // '&' and the name after it, while it may be a reference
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

// The first error of a parse: what and on which line, for the refusal.
void KeepStructuredError(void* context, xmlErrorPtr error) {
  auto* first = static_cast<std::string*>(context);
  if (error == nullptr || error->level < XML_ERR_ERROR || !first->empty()) return;
  std::string message = error->message ? error->message : "malformed";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  *first = "malformed XML at line " + std::to_string(error->line) + ": " + message;
}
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
  std::string error;
  xmlTextReaderSetStructuredErrorHandler(reader, KeepStructuredError, &error);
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
  if (status != 0) {
    ok = false;
    if (!input.Failed()) Refuse(error.empty() ? "malformed XML" : error);
  }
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
  std::string utf8;
  for (char32_t c : HtmlEntity(node.name)) AppendUtf8(utf8, c);
  if (!utf8.empty()) text->AddText(utf8);
}

// --- book facts ---------------------------------------------------------------

// Runs of white space as one space, the ends trimmed.
std::string Collapsed(std::string_view text) {
  std::string out;
  bool space = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      space = !out.empty();
    } else {
      if (space) out += ' ';
      space = false;
      out += c;
    }
  }
  return out;
}

std::string AttributeNs(xmlTextReaderPtr reader, const char* name, const char* ns) {
  xmlChar* value = xmlTextReaderGetAttributeNs(reader, reinterpret_cast<const xmlChar*>(name),
                                               reinterpret_cast<const xmlChar*>(ns));
  if (value == nullptr) return {};
  std::string result(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return result;
}

constexpr const char* XLINK_NS = "http://www.w3.org/1999/xlink";
constexpr const char* OPS_NS = "http://www.idpf.org/2007/ops";

// A cover past this is left out: it would be carried in every cache read.
constexpr size_t MAX_COVER_BYTES = size_t{16} << 20;

// The text of an element, gathered from its text nodes (and undeclared
// entities) until it ends, then collapsed.
class CTextField {
 public:
  // Gathers the text of the element at `node` into `*target`; an empty
  // element gives nothing.
  void Start(const CXmlNode& node, std::string* target) {
    if (node.empty || m_pTarget != nullptr) return;
    m_pTarget = target;
    m_nDepth = node.depth;
  }
  bool Active() const { return m_pTarget != nullptr; }
  // Returns true when `node` ended the field.
  bool See(const CXmlNode& node) {
    if (m_pTarget == nullptr) return false;
    if (node.type == XML_READER_TYPE_END_ELEMENT && node.depth == m_nDepth) {
      *m_pTarget = Collapsed(*m_pTarget);
      m_pTarget = nullptr;
      return true;
    }
    if (IsText(node.type)) {
      m_pTarget->append(node.value);
    } else if (node.type == XML_READER_TYPE_ENTITY_REFERENCE) {
      const std::string name(node.name);
      const htmlEntityDesc* entity =
          htmlEntityLookup(reinterpret_cast<const xmlChar*>(name.c_str()));
      if (entity != nullptr) AppendUtf8(*m_pTarget, entity->value);
    } else if (node.type == XML_READER_TYPE_ELEMENT && node.name == "p") {
      *m_pTarget += ' ';  // the paragraphs of a title
    }
    return false;
  }

 private:
  std::string* m_pTarget = nullptr;
  int m_nDepth = -1;
};

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The bytes of base64 `text` (white space skipped), or nothing when it is
// not base64.
std::optional<std::vector<uint8_t>> DecodeBase64(std::string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  uint32_t bits = 0;
  int count = 0;
  bool padded = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      padded = true;
      continue;
    }
    const int value = Base64Value(c);
    if (value < 0 || padded) return std::nullopt;
    bits = bits << 6 | static_cast<uint32_t>(value);
    if (++count == 4) {
      out.push_back(static_cast<uint8_t>(bits >> 16));
      out.push_back(static_cast<uint8_t>(bits >> 8));
      out.push_back(static_cast<uint8_t>(bits));
      bits = 0;
      count = 0;
    }
  }
  if (count == 1) return std::nullopt;
  if (count == 2) out.push_back(static_cast<uint8_t>(bits >> 4));
  if (count == 3) {
    out.push_back(static_cast<uint8_t>(bits >> 10));
    out.push_back(static_cast<uint8_t>(bits >> 2));
  }
  return out;
}

// "First Middle Last" of the parts that are there, else the nickname.
std::string AuthorName(const std::string (&parts)[4]) {
  std::string name;
  for (int i = 0; i < 3; ++i) {
    if (parts[i].empty()) continue;
    if (!name.empty()) name += ' ';
    name += parts[i];
  }
  return name.empty() ? parts[3] : name;
}

// Sees each node of a book's documents before the text does.
class INodeWatch {
 public:
  virtual ~INodeWatch() = default;
  virtual void See(const CXmlNode& node, CParagraphs* text) = 0;
};

// A chapter found while the text is built, and the mark of where it begins.
struct CChapterMark {
  CChapter chapter;
  size_t mark;
};

// What a FictionBook says of itself, gathered node by node while its text
// is built: its first title-info, and as chapters the sections of the main
// (first) body that have a title, nested as the sections nest.
class CFictionBookFacts : public INodeWatch {
 public:
  CBookFacts facts;
  std::vector<CChapterMark> chapters;

  void See(const CXmlNode& node, CParagraphs* text) override {
    if (m_field.See(node)) {
      if (m_nTitleDepth == node.depth) EndTitle();
      return;
    }
    if (m_field.Active()) return;
    if (node.type == XML_READER_TYPE_ELEMENT) {
      SeeElement(node, text);
    } else if (node.type == XML_READER_TYPE_END_ELEMENT) {
      SeeEnd(node);
    } else if (m_nBinaryDepth >= 0 && IsText(node.type)) {
      if (m_coverBase64.size() + node.value.size() > MAX_COVER_BASE64) {
        m_nBinaryDepth = -1;  // too big: no cover
        m_coverBase64 = std::string();
      } else {
        m_coverBase64.append(node.value);
      }
    }
  }

 private:
  // Base64 of MAX_COVER_BYTES, with room for its line breaks.
  static constexpr size_t MAX_COVER_BASE64 = MAX_COVER_BYTES / 3 * 4 + MAX_COVER_BYTES / 8;

  void SeeElement(const CXmlNode& node, CParagraphs* text) {
    const int depth = node.depth;
    if (node.name == "title-info" && !m_bTitleInfoSeen && m_nTitleInfoDepth < 0) {
      if (!node.empty) m_nTitleInfoDepth = depth;
    } else if (m_nTitleInfoDepth >= 0 && depth == m_nTitleInfoDepth + 1) {
      if (node.name == "book-title") {
        m_field.Start(node, &facts.title);
      } else if (node.name == "author" && !node.empty) {
        m_nAuthorDepth = depth;
        for (std::string& part : m_author) part.clear();
      } else if (node.name == "sequence" && facts.series.empty()) {
        facts.series = Collapsed(Attribute(node.reader, "name"));
        if (!facts.series.empty())
          facts.seriesNumber = std::atoi(Attribute(node.reader, "number").c_str());
      } else if (node.name == "coverpage" && !node.empty) {
        m_nCoverpageDepth = depth;
      }
    } else if (m_nAuthorDepth >= 0 && depth == m_nAuthorDepth + 1) {
      static constexpr std::string_view PARTS[] = {"first-name", "middle-name", "last-name",
                                                   "nickname"};
      for (int i = 0; i < 4; ++i) {
        if (node.name == PARTS[i]) m_field.Start(node, &m_author[i]);
      }
    } else if (m_nCoverpageDepth >= 0 && node.name == "image" && m_coverId.empty()) {
      const std::string href = AttributeNs(node.reader, "href", XLINK_NS);
      if (href.size() > 1 && href[0] == '#') m_coverId = href.substr(1);
    } else if (node.name == "binary" && !node.empty && !m_coverId.empty() && !m_bCoverFound &&
               Attribute(node.reader, "id") == m_coverId) {
      m_bCoverFound = true;
      m_nBinaryDepth = depth;
      m_coverMime = Attribute(node.reader, "content-type");
    } else if (node.name == "body") {
      if (++m_nBodies == 1 && !node.empty) m_nMainBodyDepth = depth;
    } else if (m_nMainBodyDepth >= 0) {
      if (node.name == "section" && !node.empty) {
        m_sections.push_back({depth, false});
      } else if (node.name == "title" && !node.empty && !m_sections.empty() &&
                 m_sections.back().depth + 1 == depth && !m_sections.back().chapter) {
        int nesting = 0;
        for (const CSection& section : m_sections) nesting += section.chapter ? 1 : 0;
        m_sections.back().chapter = true;
        chapters.push_back({CChapter{{}, nesting}, text->Mark()});
        m_nTitleDepth = depth;
        m_field.Start(node, &chapters.back().chapter.title);
      }
    }
  }

  void SeeEnd(const CXmlNode& node) {
    const int depth = node.depth;
    if (depth == m_nAuthorDepth) {
      m_nAuthorDepth = -1;
      const std::string name = AuthorName(m_author);
      if (!name.empty()) facts.authors.push_back(name);
    } else if (depth == m_nTitleInfoDepth) {
      m_nTitleInfoDepth = -1;
      m_bTitleInfoSeen = true;
    } else if (depth == m_nCoverpageDepth) {
      m_nCoverpageDepth = -1;
    } else if (depth == m_nBinaryDepth) {
      m_nBinaryDepth = -1;
      std::optional<std::vector<uint8_t>> cover = DecodeBase64(m_coverBase64);
      m_coverBase64 = std::string();
      if (cover && !cover->empty() && m_coverMime.starts_with("image/")) {
        facts.cover = std::move(*cover);
        facts.coverMime = m_coverMime;
      }
    } else if (depth == m_nMainBodyDepth) {
      m_nMainBodyDepth = -1;
      m_sections.clear();
    } else if (!m_sections.empty() && m_sections.back().depth == depth) {
      m_sections.pop_back();
    }
  }

  // A title with no text names no chapter.
  void EndTitle() {
    m_nTitleDepth = -1;
    if (!chapters.back().chapter.title.empty()) return;
    chapters.pop_back();
    m_sections.back().chapter = false;
  }

  struct CSection {
    int depth;
    bool chapter;  // its title made a chapter
  };

  CTextField m_field;
  int m_nTitleInfoDepth = -1;
  bool m_bTitleInfoSeen = false;
  int m_nAuthorDepth = -1;
  std::string m_author[4];  // first, middle, last name, nickname
  int m_nCoverpageDepth = -1;
  std::string m_coverId;
  bool m_bCoverFound = false;
  int m_nBinaryDepth = -1;
  std::string m_coverMime;
  std::string m_coverBase64;
  int m_nBodies = 0;
  int m_nMainBodyDepth = -1;
  std::vector<CSection> m_sections;  // open sections of the main body
  int m_nTitleDepth = -1;            // of the chapter title being read
};

// --- FictionBook --------------------------------------------------------------

bool IsFictionBookParagraph(std::string_view name) {
  return name == "p" || name == "v" || name == "subtitle" || name == "text-author";
}

bool WalkFictionBook(IXmlInput& book, CParagraphs* text, INodeWatch* facts = nullptr) {
  CBinarySkipInput input(book);
  int bodies = 0;  // open body elements
  return WalkXml(input, [&](const CXmlNode& node) {
    if (facts != nullptr) facts->See(node, text);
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

bool WalkHtmlDocument(IXmlInput& document, CParagraphs* text, INodeWatch* facts = nullptr) {
  CHtmlEntityInput input(document);
  int hiddenDepth = -1;  // depth of the open head, script or style element, if any
  const bool ok = WalkXml(input, [&](const CXmlNode& node) {
    if (facts != nullptr) facts->See(node, text);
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

  // Packed sizes a book's text never comes near, relative to what they
  // unpack to: text packs to a fifth or so, and a zip made to unpack to
  // gigabytes from a few, hundreds of times smaller.
  static constexpr int64_t MAX_RATIO = 100;
  static constexpr int64_t RATIO_FREE = int64_t{16} << 20;  // unpacked bytes checked by no ratio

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
    const std::string name(NameOf(index));
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(m_zip, static_cast<zip_uint64_t>(index), 0, &stat) != 0) {
      Refuse(name + ": " + zip_strerror(m_zip));
      return false;
    }
    const int64_t packed = (stat.valid & ZIP_STAT_COMP_SIZE) ? static_cast<int64_t>(stat.comp_size)
                                                             : INT64_MAX / MAX_RATIO;
    if (stat.valid & ZIP_STAT_SIZE) {
      const auto size = static_cast<int64_t>(std::min<zip_uint64_t>(stat.size, INT64_MAX));
      if (size > MAX_ZIP_ENTRY || size > m_nBudget) {
        Refuse(name + " unpacks to more than a book may (1 GiB)");
        return false;
      }
      if (size > RATIO_FREE && size / MAX_RATIO > packed) {
        Refuse(name + " unpacks to over 100 times its packed size, as no book does");
        return false;
      }
    }
    zip_file_t* file = zip_fopen_index(m_zip, static_cast<zip_uint64_t>(index), 0);
    if (file == nullptr) {
      const int code = zip_error_code_zip(zip_get_error(m_zip));
      Refuse(name +
             (code == ZIP_ER_NOPASSWD || code == ZIP_ER_WRONGPASSWD || code == ZIP_ER_ENCRNOTSUPP
                  ? std::string(" is encrypted")
                  : ": " + std::string(zip_strerror(m_zip))));
      return false;
    }
    CEntryInput input(file, &m_nBudget, packed, name);
    const bool ok = walk(static_cast<IXmlInput&>(input)) && !input.Failed();
    zip_fclose(file);
    if (!ok && t_why.rfind("malformed XML", 0) == 0) t_why = name + ": " + t_why;
    return ok;
  }

 private:
  explicit CZip(zip_t* archive) : m_zip(archive) {}

  // An entry's bytes as they unpack. The declared size may lie, so the
  // bounds are kept on what actually comes out.
  class CEntryInput : public IXmlInput {
   public:
    CEntryInput(zip_file_t* file, int64_t* budget, int64_t packed, const std::string& name)
        : m_file(file), m_pBudget(budget), m_nPacked(packed), m_name(name) {}
    int Read(char* buffer, int length) override {
      if (m_bFailed) return -1;
      const zip_int64_t n = zip_fread(m_file, buffer, static_cast<zip_uint64_t>(length));
      if (n < 0) {
        const int code = zip_error_code_zip(zip_file_get_error(m_file));
        return Fail(code == ZIP_ER_CRC ? "CRC error in " + m_name
                                       : m_name + ": " + zip_file_strerror(m_file));
      }
      m_nRead += n;
      *m_pBudget -= n;
      if (m_nRead > MAX_ZIP_ENTRY || *m_pBudget < 0) {
        return Fail(m_name + " unpacks to more than a book may (1 GiB)");
      }
      // The sizes in the zip may lie: the ratio is kept on what comes out.
      if (m_nRead > RATIO_FREE && m_nRead / MAX_RATIO > m_nPacked) {
        return Fail(m_name + " unpacks to over 100 times its packed size, as no book does");
      }
      return static_cast<int>(n);
    }
    bool Failed() const override { return m_bFailed; }

   private:
    int Fail(const std::string& why) {
      Refuse(why);
      m_bFailed = true;
      return -1;
    }

    zip_file_t* m_file;
    int64_t* m_pBudget;
    int64_t m_nPacked;
    const std::string& m_name;
    int64_t m_nRead = 0;
    bool m_bFailed = false;
  };

  zip_t* m_zip;
  int64_t m_nBudget = MAX_ZIP_ENTRY;  // bytes all the entries of one book may still unpack to
};

// The FictionBook in a zip: its first entry named *.fb2, or its only entry.
bool WalkZippedFictionBook(CZip& zip, CParagraphs* text, CFictionBookFacts* facts = nullptr) {
  const int64_t count = zip.EntryCount();
  int64_t chosen = -1;
  for (int64_t i = 0; i < count && chosen < 0; ++i) {
    if (EndsWithNoCase(zip.NameOf(i), ".fb2")) chosen = i;
  }
  if (chosen < 0 && count == 1 && !zip.NameOf(0).ends_with('/')) chosen = 0;
  if (chosen < 0) {
    Refuse("no .fb2 file in the zip");
    return false;
  }
  return zip.ReadEntry(chosen,
                       [&](IXmlInput& input) { return WalkFictionBook(input, text, facts); });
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
  if (index < 0) {
    Refuse("no META-INF/container.xml");
    return {};
  }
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
  if (package.empty() && first.empty()) Refuse("META-INF/container.xml names no package file");
  return package.empty() ? first : package;
}

// Items of a package's manifest and spine together at most: real books have
// a few thousand at the most.
constexpr size_t MAX_PACKAGE_ITEMS = 100000;

// The zip entries of the spine documents, in spine order. Empty when the
// package cannot be read, has no spine, or the spine names an item that is
// not in the manifest or not in the zip.
std::vector<int64_t> SpineEntries(CZip& zip, const std::string& packagePath) {
  const int64_t index = zip.Find(packagePath);
  if (index < 0) {
    Refuse("no package file " + packagePath);
    return {};
  }
  std::unordered_map<std::string, std::string> manifest;  // id -> href
  std::vector<std::string> spine;                         // idrefs
  int spineDepth = -1;  // depth of the spine element while it is open
  bool spineSeen = false;
  const bool ok = zip.ReadEntry(index, [&](IXmlInput& input) {
    return WalkXml(input, [&](const CXmlNode& node) {
      if (node.type == XML_READER_TYPE_ELEMENT) {
        if ((node.name == "item" || node.name == "itemref") &&
            manifest.size() + spine.size() >= MAX_PACKAGE_ITEMS) {
          Refuse(packagePath + " lists more items than any book has (" +
                 std::to_string(MAX_PACKAGE_ITEMS) + ")");
          return false;
        }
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
  if (spine.empty()) Refuse(packagePath + " has no spine");
  std::vector<int64_t> entries;
  for (const std::string& id : spine) {
    const auto item = manifest.find(id);
    if (item == manifest.end()) {
      Refuse("the spine names \"" + id + "\", which the manifest does not list");
      return {};
    }
    const std::string name = ResolveHref(packagePath, item->second);
    const int64_t entry = name.empty() ? -1 : zip.Find(name);
    if (entry < 0) {
      Refuse("the spine names " + item->second + ", which is not in the book");
      return {};
    }
    entries.push_back(entry);
  }
  return entries;
}

// --- EPUB facts ------------------------------------------------------------------

// An entry of the book's navigation: its title and nesting, and the zip
// entry and fragment it leads to.
struct CNavPoint {
  std::string title;
  int depth = 0;
  std::string entry;
  std::string fragment;
};

// `href` of a link in the entry `base`, as its zip entry and fragment.
void SetTarget(std::string_view base, std::string_view href, CNavPoint* point) {
  const size_t hash = href.find('#');
  const std::string_view path = href.substr(0, hash);
  point->entry = path.empty() ? std::string(base) : ResolveHref(base, path);
  point->fragment =
      hash == std::string_view::npos ? std::string() : std::string(href.substr(hash + 1));
}

bool HasWord(std::string_view words, std::string_view word) {
  size_t at = 0;
  while (at < words.size()) {
    const size_t end = std::min(words.find(' ', at), words.size());
    if (words.substr(at, end - at) == word) return true;
    at = end + 1;
  }
  return false;
}

// What an EPUB's package says of the book, and where its cover and
// navigation are.
struct CPackageFacts {
  CBookFacts facts;
  std::string coverEntry, coverMime;
  std::string navEntry;  // EPUB 3 navigation document
  std::string ncxEntry;  // EPUB 2 NCX
};

CPackageFacts ReadPackageFacts(CZip& zip, const std::string& packagePath) {
  struct CItem {
    std::string href, mediaType, properties;
  };
  CPackageFacts package;
  std::unordered_map<std::string, CItem> manifest;
  std::vector<std::string> manifestOrder;
  std::string coverId, tocId, collectionId;
  std::unordered_map<std::string, std::string> positions;  // collection id -> group-position
  std::string position;
  std::vector<std::string> creators;
  std::string title;
  CTextField field;
  int metadataDepth = -1;
  const int64_t index = zip.Find(packagePath);
  if (index < 0) return package;
  const bool ok = zip.ReadEntry(index, [&](IXmlInput& input) {
    return WalkXml(input, [&](const CXmlNode& node) {
      if (field.See(node) || field.Active()) return true;
      if (node.type == XML_READER_TYPE_END_ELEMENT && node.depth == metadataDepth) {
        metadataDepth = -1;
      }
      if (node.type != XML_READER_TYPE_ELEMENT) return true;
      if (node.name == "metadata" && !node.empty) {
        metadataDepth = node.depth;
      } else if (metadataDepth >= 0 && node.depth == metadataDepth + 1) {
        if (node.name == "title" && title.empty()) {
          field.Start(node, &title);
        } else if (node.name == "creator") {
          creators.emplace_back();
          field.Start(node, &creators.back());
        } else if (node.name == "meta") {
          const std::string property = Attribute(node.reader, "property");
          if (Attribute(node.reader, "name") == "cover") {
            coverId = Attribute(node.reader, "content");
          } else if (property == "belongs-to-collection" && package.facts.series.empty()) {
            collectionId = Attribute(node.reader, "id");
            field.Start(node, &package.facts.series);
          } else if (property == "group-position") {
            std::string refines = Attribute(node.reader, "refines");
            if (refines.starts_with('#')) field.Start(node, &positions[refines.substr(1)]);
          }
        }
      } else if (node.name == "item") {
        const std::string id = Attribute(node.reader, "id");
        if (manifest.count(id) == 0) manifestOrder.push_back(id);
        manifest[id] = {Attribute(node.reader, "href"), Attribute(node.reader, "media-type"),
                        Attribute(node.reader, "properties")};
      } else if (node.name == "spine" && tocId.empty()) {
        tocId = Attribute(node.reader, "toc");
      }
      return true;
    });
  });
  if (!ok) return package;
  package.facts.title = title;
  for (const std::string& creator : creators) {
    if (!creator.empty()) package.facts.authors.push_back(creator);
  }
  if (!package.facts.series.empty() && !collectionId.empty()) {
    package.facts.seriesNumber = std::atoi(positions[collectionId].c_str());
  }
  const auto entryOf = [&](const CItem& item) { return ResolveHref(packagePath, item.href); };
  for (const std::string& id : manifestOrder) {
    const CItem& item = manifest[id];
    if (HasWord(item.properties, "cover-image") && package.coverEntry.empty()) {
      package.coverEntry = entryOf(item);
      package.coverMime = item.mediaType;
    }
    if (HasWord(item.properties, "nav") && package.navEntry.empty()) {
      package.navEntry = entryOf(item);
    }
    if (item.mediaType == "application/x-dtbncx+xml" && package.ncxEntry.empty()) {
      package.ncxEntry = entryOf(item);
    }
  }
  if (const auto toc = manifest.find(tocId); !tocId.empty() && toc != manifest.end()) {
    package.ncxEntry = entryOf(toc->second);
  }
  if (const auto cover = manifest.find(coverId);
      package.coverEntry.empty() && !coverId.empty() && cover != manifest.end()) {
    package.coverEntry = entryOf(cover->second);
    package.coverMime = cover->second.mediaType;
  }
  return package;
}

// The entries of an EPUB 3 navigation document's table of contents (the
// `nav` of type toc, else its first `nav`): each link, nested as the lists
// nest. Nothing when the document cannot be read.
std::vector<CNavPoint> ReadNav(CZip& zip, const std::string& navEntry) {
  const int64_t index = zip.Find(navEntry);
  if (index < 0) return {};
  std::vector<std::vector<CNavPoint>> navs;
  int chosen = -1;  // the toc nav
  int navDepth = -1;
  int items = 0;  // open list items of the nav
  CTextField field;
  const bool ok = zip.ReadEntry(index, [&](IXmlInput& input) {
    return WalkXml(input, [&](const CXmlNode& node) {
      if (field.See(node) || field.Active()) return true;
      if (navDepth < 0) {
        if (node.type == XML_READER_TYPE_ELEMENT && node.name == "nav" && !node.empty) {
          navDepth = node.depth;
          items = 0;
          navs.emplace_back();
          if (chosen < 0 && HasWord(AttributeNs(node.reader, "type", OPS_NS), "toc")) {
            chosen = static_cast<int>(navs.size()) - 1;
          }
        }
        return true;
      }
      if (node.type == XML_READER_TYPE_END_ELEMENT) {
        if (node.depth == navDepth) navDepth = -1;
        if (node.name == "li" && items > 0) --items;
      } else if (node.type == XML_READER_TYPE_ELEMENT) {
        if (node.name == "li" && !node.empty) {
          ++items;
        } else if (node.name == "a" && !node.empty && items > 0) {
          const std::string href = Attribute(node.reader, "href");
          if (href.empty()) return true;
          CNavPoint point;
          point.depth = items - 1;
          SetTarget(navEntry, href, &point);
          navs.back().push_back(std::move(point));
          field.Start(node, &navs.back().back().title);
        }
      }
      return true;
    });
  });
  if (!ok || navs.empty()) return {};
  return std::move(navs[chosen < 0 ? 0 : chosen]);
}

// The entries of an EPUB 2 NCX's navMap, nested as its navPoints nest.
// Nothing when it cannot be read.
std::vector<CNavPoint> ReadNcx(CZip& zip, const std::string& ncxEntry) {
  const int64_t index = zip.Find(ncxEntry);
  if (index < 0) return {};
  std::vector<CNavPoint> points;
  std::vector<size_t> open;  // points of the open navPoints
  std::vector<bool> labelled;
  int mapDepth = -1;
  CTextField field;
  const bool ok = zip.ReadEntry(index, [&](IXmlInput& input) {
    return WalkXml(input, [&](const CXmlNode& node) {
      if (field.See(node) || field.Active()) return true;
      if (node.type == XML_READER_TYPE_END_ELEMENT) {
        if (node.depth == mapDepth) mapDepth = -1;
        if (node.name == "navPoint" && !open.empty()) open.pop_back();
        return true;
      }
      if (node.type != XML_READER_TYPE_ELEMENT) return true;
      if (node.name == "navMap" && mapDepth < 0 && !node.empty) {
        mapDepth = node.depth;
      } else if (mapDepth < 0) {
      } else if (node.name == "navPoint" && !node.empty) {
        CNavPoint point;
        point.depth = static_cast<int>(open.size());
        open.push_back(points.size());
        points.push_back(std::move(point));
        labelled.push_back(false);
      } else if (node.name == "text" && !open.empty() && !labelled[open.back()]) {
        labelled[open.back()] = true;
        field.Start(node, &points[open.back()].title);
      } else if (node.name == "content" && !open.empty() && points[open.back()].entry.empty()) {
        const std::string src = Attribute(node.reader, "src");
        if (!src.empty()) SetTarget(ncxEntry, src, &points[open.back()]);
      }
      return true;
    });
  });
  if (!ok) return {};
  return points;
}

// The bytes of the cover entry, or none when it cannot be read or is too big.
std::vector<uint8_t> ReadCover(CZip& zip, const std::string& entry) {
  const int64_t index = zip.Find(entry);
  if (index < 0) return {};
  std::vector<uint8_t> bytes;
  const bool ok = zip.ReadEntry(index, [&](IXmlInput& input) {
    char buffer[1 << 14];
    for (;;) {
      const int n = input.Read(buffer, sizeof buffer);
      if (n < 0) return false;
      if (n == 0) return true;
      if (bytes.size() + static_cast<size_t>(n) > MAX_COVER_BYTES) return false;
      bytes.insert(bytes.end(), buffer, buffer + n);
    }
  });
  return ok ? bytes : std::vector<uint8_t>();
}

// What an EPUB says of itself, and its chapters: the navigation's entries
// marked where the spine's text reaches the places they lead to. An entry
// that leads outside the spine names no chapter; one whose fragment is not
// found leads to the start of its document.
class CEpubFacts : public INodeWatch {
 public:
  CBookFacts facts;
  std::vector<CChapterMark> chapters;

  void Read(CZip& zip, const std::string& packagePath) {
    CPackageFacts package = ReadPackageFacts(zip, packagePath);
    facts = std::move(package.facts);
    if (!package.coverEntry.empty() && package.coverMime.starts_with("image/")) {
      facts.cover = ReadCover(zip, package.coverEntry);
      if (!facts.cover.empty()) facts.coverMime = package.coverMime;
    }
    std::vector<CNavPoint> points;
    if (!package.navEntry.empty()) points = ReadNav(zip, package.navEntry);
    if (points.empty() && !package.ncxEntry.empty()) points = ReadNcx(zip, package.ncxEntry);
    for (CNavPoint& point : points) {
      point.title = Collapsed(point.title);
      const int64_t entry = point.entry.empty() ? -1 : zip.Find(point.entry);
      if (point.title.empty() || entry < 0) continue;
      m_targets[entry].push_back({std::move(point.fragment), m_points.size()});
      m_points.push_back({std::move(point.title), point.depth});
    }
  }

  // Before the text of spine document `entry`.
  void StartDocument(int64_t entry, CParagraphs* text) {
    m_wanted.clear();
    const auto targets = m_targets.find(entry);
    if (targets == m_targets.end()) return;
    m_nDocumentStart = text->Mark();
    for (auto& [fragment, point] : targets->second) {
      if (fragment.empty()) {
        Place(point, m_nDocumentStart);
      } else {
        m_wanted[fragment].push_back(point);
      }
    }
    m_targets.erase(targets);  // a document the spine names again is read again: first place only
  }

  void See(const CXmlNode& node, CParagraphs* text) override {
    if (m_wanted.empty() || node.type != XML_READER_TYPE_ELEMENT) return;
    const auto wanted = m_wanted.find(Attribute(node.reader, "id"));
    if (wanted == m_wanted.end()) return;
    const size_t mark = text->Mark();
    for (size_t point : wanted->second) Place(point, mark);
    m_wanted.erase(wanted);
  }

  void EndDocument() {
    for (const auto& [fragment, points] : m_wanted) {
      for (size_t point : points) Place(point, m_nDocumentStart);
    }
    m_wanted.clear();
  }

 private:
  void Place(size_t point, size_t mark) {
    m_placed.resize(m_points.size(), false);
    if (m_placed[point]) return;
    m_placed[point] = true;
    chapters.push_back({m_points[point], mark});
  }

  std::vector<CChapter> m_points;  // chapters the navigation names, in its order
  std::vector<bool> m_placed;
  std::unordered_map<int64_t, std::vector<std::pair<std::string, size_t>>> m_targets;
  std::unordered_map<std::string, std::vector<size_t>> m_wanted;  // fragment -> points
  size_t m_nDocumentStart = 0;
};

bool WalkEpub(CZip& zip, CParagraphs* text, CEpubFacts* facts = nullptr) {
  const std::string package = PackagePath(zip);
  if (package.empty()) return false;
  const std::vector<int64_t> spine = SpineEntries(zip, package);
  if (spine.empty()) return false;
  if (facts != nullptr) facts->Read(zip, package);
  for (int64_t entry : spine) {
    if (facts != nullptr) facts->StartDocument(entry, text);
    if (!zip.ReadEntry(entry,
                       [&](IXmlInput& input) { return WalkHtmlDocument(input, text, facts); })) {
      return false;
    }
    if (facts != nullptr) facts->EndDocument();
  }
  return true;
}

// Sets each chapter's offset from its mark, in text order (a stable sort:
// chapters at one place keep their order), and its page and index.
void PlaceChapters(const std::string& text, const std::vector<uint64_t>& offsets,
                   std::vector<CChapterMark>&& marks, std::vector<CChapter>* chapters) {
  for (CChapterMark& mark : marks) mark.chapter.textOffset = offsets[mark.mark];
  std::stable_sort(marks.begin(), marks.end(), [](const CChapterMark& a, const CChapterMark& b) {
    return a.chapter.textOffset < b.chapter.textOffset;
  });
  // The page source counts characters; the text is well-formed UTF-8, so
  // they are the bytes that do not continue a sequence.
  uint64_t at = 0;
  int64_t characters = 0;
  for (CChapterMark& mark : marks) {
    for (; at < mark.chapter.textOffset && at < text.size(); ++at) {
      if ((static_cast<uint8_t>(text[at]) & 0xC0) != 0x80) ++characters;
    }
    mark.chapter.page = static_cast<int32_t>(characters / PAGE_SIZE);
    mark.chapter.index = static_cast<int>(characters % PAGE_SIZE);
    chapters->push_back(std::move(mark.chapter));
  }
}

// --- the book ---------------------------------------------------------------------

template <typename OpenZip>
std::optional<std::string> Extract(EBookFormat format, IXmlInput& plain, OpenZip&& openZip,
                                   CBookFacts* facts, std::string* why) {
  t_why.clear();
  const auto refused = [&](const char* cause) -> std::optional<std::string> {
    Refuse(cause);
    if (why != nullptr) *why = t_why;
    return std::nullopt;
  };
  try {
    CParagraphs text;
    bool ok = false;
    CFictionBookFacts fictionBookFacts;
    CEpubFacts epubFacts;
    std::vector<CChapterMark>* marks = nullptr;
    CBookFacts* found = nullptr;
    if (format == EBookFormat::FictionBook) {
      ok = WalkFictionBook(plain, &text, facts ? &fictionBookFacts : nullptr);
    } else if (format == EBookFormat::ZippedFictionBook || format == EBookFormat::Epub) {
      const std::unique_ptr<CZip> zip = openZip();
      if (!zip) Refuse("not a zip file, or a damaged one");
      if (zip) {
        ok = format == EBookFormat::Epub
                 ? WalkEpub(*zip, &text, facts ? &epubFacts : nullptr)
                 : WalkZippedFictionBook(*zip, &text, facts ? &fictionBookFacts : nullptr);
      }
    }
    if (text.TooLong()) return refused("its text is longer than a book's may be (256 MiB)");
    if (!ok) return refused("it cannot be read as a book");
    if (facts != nullptr) {
      const bool epub = format == EBookFormat::Epub;
      found = epub ? &epubFacts.facts : &fictionBookFacts.facts;
      marks = epub ? &epubFacts.chapters : &fictionBookFacts.chapters;
      const std::vector<uint64_t> offsets = text.Marks();
      std::string whole = text.Take();
      *facts = std::move(*found);
      facts->chapters.clear();
      PlaceChapters(whole, offsets, std::move(*marks), &facts->chapters);
      return whole;
    }
    return text.Take();
  } catch (const std::bad_alloc&) {
    return refused("not enough memory for its text");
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

std::optional<std::string> ExtractBookText(EBookFormat format, std::string_view bytes,
                                           std::string* why) {
  CMemoryInput input(bytes);
  return Extract(
      format, input, [&] { return CZip::FromBytes(bytes); }, nullptr, why);
}

std::optional<std::string> ExtractBookText(EBookFormat format, std::string_view bytes,
                                           CBookFacts* facts, std::string* why) {
  CMemoryInput input(bytes);
  return Extract(
      format, input, [&] { return CZip::FromBytes(bytes); }, facts, why);
}

std::optional<std::string> ExtractBookText(EBookFormat format, int fd, std::string* why) {
  CFileInput input(fd);
  return Extract(
      format, input, [&] { return CZip::FromFile(fd); }, nullptr, why);
}

std::optional<std::string> ExtractBookText(EBookFormat format, int fd, CBookFacts* facts,
                                           std::string* why) {
  CFileInput input(fd);
  return Extract(
      format, input, [&] { return CZip::FromFile(fd); }, facts, why);
}
