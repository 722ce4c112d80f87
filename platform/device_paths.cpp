#include "platform/device_paths.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "document/utf8.h"

namespace fs = std::filesystem;

namespace {

std::optional<std::string> Env(const char* name) {
  const char* value = std::getenv(name);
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
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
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

std::optional<fs::path> MapDevicePath(std::u16string_view devicePath, const CHostFolders& folders) {
  const auto utf8 = ToUtf8(devicePath);
  if (!utf8 || utf8->empty() || (*utf8)[0] != '\\') return std::nullopt;

  std::vector<std::string> parts;
  size_t start = 1;
  while (true) {
    const size_t end = utf8->find('\\', start);
    std::string part = utf8->substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.empty() || part == "." || part == ".." ||
        part.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
      return std::nullopt;
    }
    parts.push_back(std::move(part));
    if (end == std::string::npos) break;
    start = end + 1;
  }

  fs::path base;
  size_t first = 0;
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
