/*
 * Translates paths between the device's UTF-16 form, with backslashes and a few fixed top folders,
 * and files on the host. The host folders are read from the environment once into a CHostFolders,
 * which the caller passes to both directions, so the mapping itself reads no variables.
 * MapDevicePath goes from device to host and refuses what it cannot place. DevicePathOf goes the
 * other way and accepts its own result only if MapDevicePath leads back to the same file, so a
 * change to one direction must be matched in the other.
 */
#include "platform/device_paths.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "document/utf8.h"

namespace fs = std::filesystem;

namespace {

std::optional<std::string> Env(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset, so the callers' fallbacks cover both cases.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

fs::path Home() { return fs::path(Env("HOME").value_or("/")); }

// XDG_DOCUMENTS_DIR from user-dirs.dirs, as xdg-user-dir reads it:
// a line XDG_DOCUMENTS_DIR="$HOME/Documents" or an absolute path.
fs::path DocumentsFolder() {
  const fs::path config =
      Env("XDG_CONFIG_HOME") ? fs::path(*Env("XDG_CONFIG_HOME")) : Home() / ".config";
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_DOCUMENTS_DIR=";
  while (std::getline(in, line)) {
    // Matches only at the start of the line, so commented or indented entries are passed over. If
    // the file cannot be opened, the loop ends at once and the default below applies.
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    // For $HOME/Documents, substr(5) leaves /Documents. relative_path drops its leading slash,
    // since joining an absolute path would replace the home folder instead of extending it.
    if (value.rfind("$HOME", 0) == 0) return Home() / fs::path(value.substr(5)).relative_path();
    if (!value.empty() && value.front() == '/') return fs::path(value);
  }
  return Home() / "Documents";
}

std::optional<fs::path> RemovableVolume() {
  const auto user = Env("USER");
  if (!user) return std::nullopt;
  for (const fs::path& base : {fs::path("/media") / *user, fs::path("/run/media") / *user}) {
    std::error_code ec;
    std::vector<fs::path> volumes;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_directory(ec)) volumes.push_back(it->path());
    }
    // Directory order is unspecified, so the smallest path is taken to give the same choice on
    // each run with the same volumes. A base that does not exist sets ec and yields no volumes,
    // and the next base is tried.
    if (!volumes.empty()) return *std::min_element(volumes.begin(), volumes.end());
  }
  return std::nullopt;
}

// UTF-16 to UTF-8; nothing for a lone surrogate.
std::optional<std::string> ToUtf8(std::u16string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return std::nullopt;
      // Joins a surrogate pair and steps over its second half: D83D DE00 gives 0x10000 + 0xF400 +
      // 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
    AppendUtf8(out, c);
  }
  return out;
}

bool SameName(const std::string& a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values other than EOF, hence the casts for bytes
           // above 127.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

CHostFolders HostFoldersFromEnvironment() {
  CHostFolders folders;
  if (auto root = Env("SLOGO_ROOT")) folders.root = fs::path(*root);
  folders.documents = DocumentsFolder();
  if (auto card = Env("SLOGO_CARD")) {
    folders.card = fs::path(*card);
  } else {
    folders.card = RemovableVolume();
  }
  folders.state =
      (Env("XDG_STATE_HOME") ? fs::path(*Env("XDG_STATE_HOME")) : Home() / ".local/state") /
      "slogo";
  return folders;
}

fs::path SettingsFileFromEnvironment() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // Only an absolute XDG_CONFIG_HOME is used here; a relative or empty one falls back to .config
  // in the home folder.
  if (config != nullptr && *config == '/') return fs::path(config) / "slogo" / "settings";
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr && *home != '\0' ? home : "/") / ".config" / "slogo" / "settings";
}

std::optional<fs::path> MapDevicePath(std::u16string_view devicePath, const CHostFolders& folders) {
  const auto utf8 = ToUtf8(devicePath);
  // The first character decides the separator for the whole path: a backslash means a device path,
  // a slash a host path.
  if (!utf8 || utf8->empty() || ((*utf8)[0] != '\\' && (*utf8)[0] != '/')) return std::nullopt;
  const char separator = (*utf8)[0];

  std::vector<std::string> parts;
  size_t start = 1;
  while (true) {
    const size_t end = utf8->find(separator, start);
    std::string part =
        utf8->substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Dot names could climb out of the base folder, a slash inside a device name would add a host
    // level, and a null would end the name early in system calls. A doubled or trailing separator
    // gives an empty part and is refused too.
    if (part.empty() || part == "." || part == ".." ||
        (separator == '\\' && part.find('/') != std::string::npos) ||
        part.find('\0') != std::string::npos) {
      return std::nullopt;
    }
    parts.push_back(std::move(part));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (separator == '/') return fs::path(*utf8);

  fs::path base;
  size_t first = 0;
  // With a root, the first name stays part of the path: \My Documents\a becomes root/My
  // Documents/a. Without one, that name selects the folder and is dropped, giving documents/a.
  if (folders.root) {
    base = *folders.root;
  } else if (SameName(parts[0], "My Documents")) {
    base = folders.documents, first = 1;
  } else if (SameName(parts[0], "Storage Card")) {
    if (!folders.card) return std::nullopt;
    base = *folders.card, first = 1;
  } else if (SameName(parts[0], "windows")) {
    base = folders.state, first = 1;
  } else {
    return std::nullopt;
  }
  for (size_t i = first; i < parts.size(); ++i) base /= parts[i];
  return base;
}

namespace {

// `host` below `folder`, as the names between them; nothing when it is not
// below it (or is the folder itself).
std::optional<std::vector<std::string>> Below(const fs::path& host, const fs::path& folder) {
  // The host path must already be absolute and normalised, as DevicePathOf makes it. Whole names
  // are compared, so /docs2/a is not below /docs, while /docs/a/b gives a and b. Symbolic links
  // are not resolved.
  const fs::path base = fs::absolute(folder).lexically_normal();
  auto h = host.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++h) {
    if (b->empty() && std::next(b) == base.end()) break;  // a trailing '/'
    if (h == host.end() || *h != *b) return std::nullopt;
  }
  std::vector<std::string> names;
  for (; h != host.end(); ++h) {
    if (!h->empty()) names.push_back(h->string());
  }
  if (names.empty()) return std::nullopt;
  return names;
}

std::optional<std::u16string> FromUtf8(const std::string& utf8) {
  std::u16string out;
  const auto* p = reinterpret_cast<const uint8_t*>(utf8.data());
  for (size_t i = 0; i < utf8.size();) {
    char32_t c = 0;
    const int length = DecodeUtf8(p + i, utf8.size() - i, &c);
    if (length == 0) return std::nullopt;
    i += static_cast<size_t>(length);
    // The reverse of the joining in ToUtf8: 0x1F600 less 0x10000 is 0xF600, whose upper bits give
    // D83D and lower ten bits DE00.
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

}  // namespace

std::optional<std::u16string> DevicePathOf(const fs::path& file, const CHostFolders& folders) {
  std::error_code ec;
  const fs::path host = fs::absolute(file, ec).lexically_normal();
  if (ec) return std::nullopt;
  std::optional<std::vector<std::string>> names;
  std::string device;
  // With a root set, the other folders are not tried, just as MapDevicePath ignores them. A file
  // below none of the folders keeps its host path with slashes.
  if (folders.root && (names = Below(host, *folders.root))) {
    device = "";
  } else if (!folders.root && (names = Below(host, folders.documents))) {
    device = "\\My Documents";
  } else if (!folders.root && folders.card && (names = Below(host, *folders.card))) {
    device = "\\Storage Card";
  }
  if (names) {
    for (const std::string& name : *names) {
      // A backslash is legal in a host name but would be read back as a separator, splitting the
      // name in two.
      if (name.find('\\') != std::string::npos) return std::nullopt;
      device += "\\" + name;
    }
  } else {
    device = host.string();
  }
  auto path = FromUtf8(device);
  // The way back must give the same file.
  if (!path) return std::nullopt;
  // This also turns away paths that MapDevicePath refuses, such as the bare host root, whose only
  // part is empty.
  const auto back = MapDevicePath(*path, folders);
  if (!back || back->lexically_normal() != host) return std::nullopt;
  return path;
}
