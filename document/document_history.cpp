/*
 * Turns a list of reading places into the text of a history file and back, and keeps that file up
 * to date. No list stays in memory between calls: a lookup loads the file again, and a record
 * loads it, changes the list and replaces the file. Writing and reading differ in strictness: a
 * place whose path cannot be encoded is skipped, while one line that does not decode rejects the
 * whole file. The decoder accepts only the escapes the encoder produces.
 */
#include "document/document_history.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <system_error>

#include "document/durable_file.h"
#include "document/utf8.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view HEADER = "slogo-history 1\n";
constexpr int32_t LAST_CURSOR = 379;
// 200 places with paths of a few thousand bytes each fit many times over; a
// bigger file is not ours.
constexpr size_t HISTORY_FILE_LIMIT = size_t{4} << 20;

// The path's UTF-8 with '%', control characters and DEL as %XX; nothing for
// a lone surrogate.
std::optional<std::string> EncodePath(std::u16string_view path) {
  std::string utf8;
  for (size_t i = 0; i < path.size(); ++i) {
    char32_t c = path[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= path.size() || path[i + 1] < 0xDC00 || path[i + 1] > 0xDFFF) {
        return std::nullopt;
      }
      // Joins a surrogate pair and steps past its second half: D83D DE00 gives 0x10000 + 0xF400 +
      // 0x200 = U+1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (path[++i] - 0xDC00);
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
    // A raw newline would end the place's line early, and a raw '%' would be read back as an
    // escape; they become %0A and %25.
    if (c == '%' || c < 0x20 || c == 0x7F) {
      constexpr char HEX[] = "0123456789ABCDEF";
      utf8 += '%';
      utf8 += HEX[c >> 4];
      utf8 += HEX[c & 0xF];
    } else {
      AppendUtf8(utf8, c);
    }
  }
  return utf8;
}

// Lower-case digits are refused, as EncodePath writes only upper-case ones.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::u16string> DecodePath(std::string_view text) {
  std::u16string path;
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  size_t i = 0;
  while (i < text.size()) {
    char32_t c = 0;
    if (text[i] == '%') {
      // Both digits must be there: in a text ending in "%2", i + 2 equals the size and the path is
      // refused.
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = HexDigit(text[i + 1]);
      const int low = HexDigit(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      c = static_cast<char32_t>(high * 16 + low);
      if (c != '%' && c >= 0x20 && c != 0x7F) return std::nullopt;  // never escaped
      i += 3;
    } else {
      const int length = DecodeUtf8(p + i, text.size() - i, &c);
      if (length == 0 || c < 0x20 || c == 0x7F) return std::nullopt;
      i += static_cast<size_t>(length);
    }
    // Splits what EncodePath joined: U+1F600 less 0x10000 is 0xF600, which gives D83D and DE00.
    if (c >= 0x10000) {
      path += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      path += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      path += static_cast<char16_t>(c);
    }
  }
  return path;
}

// The number at the start of `text` up to the next space, which it consumes.
template <class T>
std::optional<T> TakeNumber(std::string_view& text) {
  // The space is required, so a number that ends the line is refused, as is an empty field between
  // two spaces.
  const size_t space = text.find(' ');
  if (space == std::string_view::npos || space == 0) return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + space, value);
  // Refuses a value out of T's range and a field with anything after its digits, such as "12x".
  // `text` is then left as it was.
  if (ec != std::errc() || end != text.data() + space) return std::nullopt;
  text.remove_prefix(space + 1);
  return value;
}

std::optional<CDocumentPlace> DecodePlace(std::string_view line) {
  CDocumentPlace place;
  // Each call consumes its field, so these four must stay in the file's order.
  const auto page = TakeNumber<int32_t>(line);
  const auto cursor = TakeNumber<int32_t>(line);
  const auto size = TakeNumber<uint64_t>(line);
  const auto mtime = TakeNumber<int64_t>(line);
  if (!page || !cursor || !size || !mtime || *page < 0 || *cursor < 0 || *cursor > LAST_CURSOR) {
    return std::nullopt;
  }
  // All that remains is the path, which is why spaces in it need no escape.
  auto path = DecodePath(line);
  if (!path || path->empty() || (path->front() != u'\\' && path->front() != u'/')) {
    return std::nullopt;
  }
  return CDocumentPlace{std::move(*path), *page, *cursor, *size, *mtime};
}

}  // namespace

// Page and cursor are written unchecked; they must lie in the ranges DecodePlace accepts, or the
// next load rejects the whole file.
std::string EncodeHistory(const std::vector<CDocumentPlace>& places) {
  std::string bytes(HEADER);
  size_t written = 0;
  for (const CDocumentPlace& place : places) {
    // Counts places written, so a skipped one does not use up capacity.
    if (written == HISTORY_CAPACITY) break;
    const auto path = EncodePath(place.path);
    if (!path || path->empty()) continue;
    bytes += std::to_string(place.page) + ' ' + std::to_string(place.cursor) + ' ' +
             std::to_string(place.size) + ' ' + std::to_string(place.mtime) + ' ' + *path + '\n';
    ++written;
  }
  return bytes;
}

std::optional<std::vector<CDocumentPlace>> DecodeHistory(std::string_view bytes) {
  if (bytes.substr(0, HEADER.size()) != HEADER) return std::nullopt;
  bytes.remove_prefix(HEADER.size());
  std::vector<CDocumentPlace> places;
  while (!bytes.empty()) {
    const size_t end = bytes.find('\n');
    if (end == std::string_view::npos) return std::nullopt;  // cut short
    auto place = DecodePlace(bytes.substr(0, end));
    if (!place) return std::nullopt;
    bytes.remove_prefix(end + 1);
    const bool known = std::any_of(places.begin(), places.end(),
                                   [&](const CDocumentPlace& p) { return p.path == place->path; });
    // The first of two lines with the same path wins, being the newer. Lines beyond the capacity
    // are still decoded, so a bad one there also rejects the file.
    if (!known && places.size() < HISTORY_CAPACITY) places.push_back(std::move(*place));
  }
  return places;
}

CDocumentHistory::CDocumentHistory(fs::path file) : m_file(std::move(file)) {}

std::vector<CDocumentPlace> CDocumentHistory::Load(std::string* problem) const {
  const auto broken = [&](const std::string& why) {
    if (problem != nullptr) {
      *problem = "the reading history " + m_file.string() + " " + why + "; it starts empty";
    }
    return std::vector<CDocumentPlace>{};
  };
  std::error_code ec;
  // The link itself is examined, so a dangling symlink is reported as unreadable instead of
  // passing for a missing file.
  if (!fs::exists(fs::symlink_status(m_file, ec))) return {};
  std::ifstream in(m_file, std::ios::binary);
  if (!in) return broken("cannot be read");
  // The extra byte tells a file of exactly the limit from a bigger one without reading the rest.
  std::string bytes(HISTORY_FILE_LIMIT + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  // A file shorter than the buffer sets the fail and end flags, so only the bad flag means an
  // error here.
  if (in.bad()) return broken("cannot be read");
  if (bytes.size() > HISTORY_FILE_LIMIT) return broken("is too big to be a history");
  auto places = DecodeHistory(bytes);
  if (!places) return broken("is broken");
  return std::move(*places);
}

// A broken history looks the same as an unknown path here, since Load is given nowhere to report
// the problem.
std::optional<CDocumentPlace> CDocumentHistory::Find(std::u16string_view path) const {
  for (CDocumentPlace& place : Load()) {
    if (place.path == path) return std::move(place);
  }
  return std::nullopt;
}

std::string CDocumentHistory::Record(const CDocumentPlace& place) {
  const auto fail = [&](const fs::path& file, const std::string& why) {
    return "cannot save the reading history to " + file.string() + ": " + why;
  };
  const fs::path folder = m_file.parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(folder, ec.message());
  // Taken before the load and held past the rename, so the whole read, change and replace is one
  // step; the folder must exist by now.
  const CFolderLock lock(folder);

  // What another Slogo recorded since, under the new place.
  std::vector<CDocumentPlace> places = Load();
  places.erase(std::remove_if(places.begin(), places.end(),
                              [&](const CDocumentPlace& p) { return p.path == place.path; }),
               places.end());
  // The list may now hold 201 places; EncodeHistory drops the last.
  places.insert(places.begin(), place);

  // In the same folder as the history, so the rename stays within one file system.
  const fs::path newFile = m_file.string() + ".new";
  if (auto why = WriteDurably(newFile, EncodeHistory(places)); !why.empty()) {
    return fail(newFile, why);
  }
  fs::rename(newFile, m_file, ec);
  if (ec) {
    fs::remove(newFile, ec);
    return fail(m_file, ec.message());
  }
  SyncFolder(folder);
  return {};
}
