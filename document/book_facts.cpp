#include "document/book_facts.h"

namespace fs = std::filesystem;

namespace {

// The encoded facts, all integers little-endian:
//   "slogo book facts 1\n"                      the version: another is not read
//   string title
//   u32 author count, then each author as a string
//   string series, i32 series number
//   string cover MIME type, string cover bytes
//   u32 chapter count, then each chapter:
//     string title, i32 depth, u64 text offset, i32 page, i32 index
// where a string is its u32 byte count and its bytes.
constexpr std::string_view FACTS_MAGIC = "slogo book facts 1\n";

void PutU32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(value >> (8 * i));
}

void PutU64(std::string& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>(value >> (8 * i));
}

void PutString(std::string& out, std::string_view text) {
  PutU32(out, static_cast<uint32_t>(text.size()));
  out += text;
}

class CDecoder {
 public:
  explicit CDecoder(std::string_view bytes) : m_bytes(bytes) {}
  bool Ok() const { return m_bOk; }
  bool AtEnd() const { return m_bytes.empty(); }

  uint64_t Number(int size) {
    if (m_bytes.size() < static_cast<size_t>(size)) {
      m_bOk = false;
      return 0;
    }
    uint64_t value = 0;
    for (int i = 0; i < size; ++i) value |= uint64_t{static_cast<uint8_t>(m_bytes[i])} << (8 * i);
    m_bytes.remove_prefix(static_cast<size_t>(size));
    return value;
  }
  uint32_t U32() { return static_cast<uint32_t>(Number(4)); }
  int32_t I32() { return static_cast<int32_t>(U32()); }

  std::string String() {
    const uint32_t size = U32();
    if (m_bytes.size() < size) {
      m_bOk = false;
      return {};
    }
    std::string text(m_bytes.substr(0, size));
    m_bytes.remove_prefix(size);
    return text;
  }

  // A count of items each at least `least` bytes long: never more than the
  // bytes left could hold, so a broken count cannot ask for a huge vector.
  uint32_t Count(size_t least) {
    const uint32_t count = U32();
    if (count > m_bytes.size() / least) m_bOk = false;
    return m_bOk ? count : 0;
  }

 private:
  std::string_view m_bytes;
  bool m_bOk = true;
};

}  // namespace

std::string EncodeBookFacts(const CBookFacts& facts) {
  std::string out(FACTS_MAGIC);
  PutString(out, facts.title);
  PutU32(out, static_cast<uint32_t>(facts.authors.size()));
  for (const std::string& author : facts.authors) PutString(out, author);
  PutString(out, facts.series);
  PutU32(out, static_cast<uint32_t>(facts.seriesNumber));
  PutString(out, facts.coverMime);
  PutString(
      out, std::string_view(reinterpret_cast<const char*>(facts.cover.data()), facts.cover.size()));
  PutU32(out, static_cast<uint32_t>(facts.chapters.size()));
  for (const CChapter& chapter : facts.chapters) {
    PutString(out, chapter.title);
    PutU32(out, static_cast<uint32_t>(chapter.depth));
    PutU64(out, chapter.textOffset);
    PutU32(out, static_cast<uint32_t>(chapter.page));
    PutU32(out, static_cast<uint32_t>(chapter.index));
  }
  return out;
}

std::optional<CBookFacts> DecodeBookFacts(std::string_view bytes) {
  if (!bytes.starts_with(FACTS_MAGIC)) return std::nullopt;
  CDecoder in(bytes.substr(FACTS_MAGIC.size()));
  CBookFacts facts;
  facts.title = in.String();
  for (uint32_t n = in.Count(4); n > 0 && in.Ok(); --n) facts.authors.push_back(in.String());
  facts.series = in.String();
  facts.seriesNumber = in.I32();
  facts.coverMime = in.String();
  const std::string cover = in.String();
  facts.cover.assign(cover.begin(), cover.end());
  for (uint32_t n = in.Count(24); n > 0 && in.Ok(); --n) {
    CChapter chapter;
    chapter.title = in.String();
    chapter.depth = in.I32();
    chapter.textOffset = in.Number(8);
    chapter.page = in.I32();
    chapter.index = in.I32();
    facts.chapters.push_back(std::move(chapter));
  }
  if (!in.Ok() || !in.AtEnd()) return std::nullopt;
  return facts;
}

CBookFacts TitledFacts(const fs::path& file, std::optional<CBookFacts> book) {
  CBookFacts facts;
  if (book) facts = std::move(*book);
  if (facts.title.empty()) facts.title = file.filename().string();
  return facts;
}
