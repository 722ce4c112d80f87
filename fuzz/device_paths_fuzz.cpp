// Device paths mapped to files of this machine, against a plain model of
// the mapping. A mapped path must stay inside the folder it is mapped into.
//
// Input: UTF-16LE code units of the device path (an odd last byte dropped).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device_paths.h"
#include "fuzz/fuzz_check.h"

namespace {

namespace fs = std::filesystem;

bool SameAsciiName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// UTF-8 of well-formed UTF-16; nothing when a surrogate stands alone.
std::optional<std::string> Utf8(std::u16string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 == s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return std::nullopt;
      c = 0x10000 + ((c - 0xD800) << 10 | (s[++i] - 0xDC00));
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
      out += {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)),
              static_cast<char>(0x80 | (c & 0x3F))};
    } else {
      out += {static_cast<char>(0xF0 | c >> 18), static_cast<char>(0x80 | (c >> 12 & 0x3F)),
              static_cast<char>(0x80 | (c >> 6 & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
  }
  return out;
}

// Where the path should lead: "\" and components, none empty, ".", "..", or
// holding '/' or NUL, and no lone surrogate; a rooted device maps all of it
// under the root, else the first component names the folder.
std::optional<std::string> Expected(std::u16string_view path, const CHostFolders& folders,
                                    std::string* base) {
  if (path.empty() || path[0] != u'\\' || !Utf8(path)) return std::nullopt;
  std::vector<std::u16string_view> parts;
  for (size_t start = 1;;) {
    const size_t end = path.find(u'\\', start);
    const std::u16string_view part = path.substr(start, end == path.npos ? path.npos : end - start);
    if (part.empty() || part == u"." || part == u".." ||
        part.find_first_of(std::u16string_view(u"/\0", 2)) != part.npos) {
      return std::nullopt;
    }
    parts.push_back(part);
    if (end == path.npos) break;
    start = end + 1;
  }
  size_t first = 1;
  if (folders.root) {
    *base = folders.root->native(), first = 0;
  } else if (SameAsciiName(parts[0], u"My Documents")) {
    *base = folders.documents.native();
  } else if (SameAsciiName(parts[0], u"Storage Card")) {
    if (!folders.card) return std::nullopt;
    *base = folders.card->native();
  } else if (SameAsciiName(parts[0], u"windows")) {
    *base = folders.state.native();
  } else {
    return std::nullopt;
  }
  std::string host = *base;
  for (size_t i = first; i < parts.size(); ++i) host += "/" + *Utf8(parts[i]);
  return host;
}

void Check(std::u16string_view path, const CHostFolders& folders) {
  const std::optional<fs::path> host = MapDevicePath(path, folders);
  std::string base;
  const std::optional<std::string> expected = Expected(path, folders, &base);
  FUZZ_CHECK(host.has_value() == expected.has_value());
  if (!host) return;
  const std::string& mapped = host->native();
  FUZZ_CHECK(mapped == *expected);

  // Inside its folder, lexically: the folder, then nothing or "/" and
  // components that climb nowhere.
  FUZZ_CHECK(mapped.find('\0') == std::string::npos);
  FUZZ_CHECK(mapped.compare(0, base.size(), base) == 0);
  FUZZ_CHECK(mapped.size() == base.size() || mapped[base.size()] == '/');
  const fs::path rest = fs::path(mapped.substr(base.size())).relative_path();
  for (const fs::path& part : rest) {
    FUZZ_CHECK(!part.empty() && part != "." && part != "..");
  }
  FUZZ_CHECK(host->lexically_normal() == *host);
  FUZZ_CHECK(host->is_absolute());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string path(size / 2, u'\0');
  for (size_t i = 0; i < path.size(); ++i) {
    path[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  }

  CHostFolders desktop;
  desktop.documents = "/home/u/Documents";
  desktop.card = fs::path("/media/u/CARD");
  desktop.state = "/home/u/.local/state/slogo";
  CHostFolders noCard = desktop;
  noCard.card.reset();
  CHostFolders rooted = desktop;
  rooted.root = fs::path("/tmp/fuzzroot");

  Check(path, desktop);
  Check(path, noCard);
  Check(path, rooted);
  return 0;
}
