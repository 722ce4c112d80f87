// Device paths mapped to files of this machine, against a plain model of
// the mapping, and the folders read from the environment and the
// user-dirs.dirs file, against a plain model of that reading. A mapped path
// must stay inside the folder it is mapped into.
//
// Input: a flags byte, five fields ended by a zero byte each, then the UTF-16LE
// code units of the device path (an odd last byte dropped). The fields are
// SLOGO_ROOT, SLOGO_CARD, XDG_STATE_HOME, HOME and the contents of
// user-dirs.dirs; flag bits 0..3 set the four variables (an empty one counts
// as unset); bit 4 sets USER to a user with no volumes; bit 5 puts the file
// under $HOME/.config (HOME a scratch folder, XDG_CONFIG_HOME unset) instead
// of $XDG_CONFIG_HOME. A missing field is empty.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/device_paths.h"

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
// under the root, else the first component names the folder. A path of this
// machine ("/" and components, none empty, ".", ".." or holding NUL) leads to
// itself.
std::optional<std::string> Expected(std::u16string_view path, const CHostFolders& folders,
                                    std::string* base) {
  if (path.empty() || (path[0] != u'\\' && path[0] != u'/') || !Utf8(path)) return std::nullopt;
  const char16_t separator = path[0];
  std::vector<std::u16string_view> parts;
  for (size_t start = 1;;) {
    const size_t end = path.find(separator, start);
    const std::u16string_view part = path.substr(start, end == path.npos ? path.npos : end - start);
    if (part.empty() || part == u"." || part == u".." || part.find(u'\0') != part.npos ||
        (separator == u'\\' && part.find(u'/') != part.npos)) {
      return std::nullopt;
    }
    parts.push_back(part);
    if (end == path.npos) break;
    start = end + 1;
  }
  if (separator == u'/') {
    base->clear();
    return *Utf8(path);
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

// `nice`: the folders are absolute and lexically normal, as on a desktop,
// so the mapped path is too, and equals the model's byte for byte. Folders
// from the environment may be anything: then the mapped path equals the
// model's lexically, and still starts with its folder.
void Check(std::u16string_view path, const CHostFolders& folders, bool nice = true) {
  const std::optional<fs::path> host = MapDevicePath(path, folders);
  std::string base;
  const std::optional<std::string> expected = Expected(path, folders, &base);
  FUZZ_CHECK(host.has_value() == expected.has_value());
  if (!host) return;
  const std::string& mapped = host->native();
  FUZZ_CHECK(mapped.find('\0') == std::string::npos);
  FUZZ_CHECK(mapped.compare(0, base.size(), base) == 0);
  const fs::path rest = fs::path(mapped.substr(base.size())).relative_path();
  for (const fs::path& part : rest) {
    FUZZ_CHECK(!part.empty() && part != "." && part != "..");
  }
  if (!nice) {
    FUZZ_CHECK(host->lexically_normal() == fs::path(*expected).lexically_normal());
    return;
  }
  FUZZ_CHECK(mapped == *expected);
  // Inside its folder, lexically: the folder, then nothing or "/" and
  // components that climb nowhere.
  FUZZ_CHECK(mapped.size() == base.size() || mapped[base.size()] == '/');
  FUZZ_CHECK(host->lexically_normal() == *host);
  FUZZ_CHECK(host->is_absolute());
}

// The folders as the environment and the file give them: a variable that is
// unset or empty takes its default; the documents folder is the value of the
// first line XDG_DOCUMENTS_DIR= whose value, without one pair of enclosing
// quotes, starts with $HOME (the rest taken under the home folder) or '/'.
struct CEnvironment {
  std::optional<std::string> root, card, state, home, configHome;
  std::string userDirs;
};

std::string Under(const std::string& folder, const std::string& rest) {
  size_t skip = 0;
  while (skip < rest.size() && rest[skip] == '/') ++skip;
  return folder + "/" + rest.substr(skip);
}

CHostFolders ExpectedFolders(const CEnvironment& env) {
  const auto set = [](const std::optional<std::string>& v) { return v && !v->empty(); };
  const std::string home = set(env.home) ? *env.home : "/";
  CHostFolders folders;
  if (set(env.root)) folders.root = fs::path(*env.root);
  if (set(env.card)) folders.card = fs::path(*env.card);
  folders.state = Under(set(env.state) ? *env.state : Under(home, ".local/state"), "slogo");
  folders.documents = Under(home, "Documents");
  size_t start = 0;
  while (start < env.userDirs.size()) {
    size_t end = env.userDirs.find('\n', start);
    if (end == std::string::npos) end = env.userDirs.size();
    const std::string line = env.userDirs.substr(start, end - start);
    start = end + 1;
    const std::string key = "XDG_DOCUMENTS_DIR=";
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (value.compare(0, 5, "$HOME") == 0) {
      folders.documents = Under(home, value.substr(5));
      break;
    }
    if (!value.empty() && value[0] == '/') {
      folders.documents = value;
      break;
    }
  }
  return folders;
}

bool SameFolder(const fs::path& a, const fs::path& b) {
  return a.lexically_normal() == b.lexically_normal();
}

void SetVariable(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

// The scratch folders of the whole run, in $TMPDIR (else /tmp), removed at
// its end. A run that is killed leaves them behind; run.sh points TMPDIR
// into the folder it removes.
struct CScratch {
  std::string folder = Make();
  std::string config = folder + "/config";
  std::string home = folder + "/home";

  ~CScratch() {
    ::unlink((config + "/user-dirs.dirs").c_str());
    ::unlink((home + "/.config/user-dirs.dirs").c_str());
    for (const std::string& f : {home + "/.config", home, config, folder}) ::rmdir(f.c_str());
  }

  static std::string Make() {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                         "/slogo-device-paths-fuzz-" + std::to_string(::getpid());
    ::mkdir(folder.c_str(), 0700);
    ::mkdir((folder + "/config").c_str(), 0700);
    ::mkdir((folder + "/home").c_str(), 0700);
    ::mkdir((folder + "/home/.config").c_str(), 0700);
    return folder;
  }
};

void WriteWhole(const std::string& file, const std::string& bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    std::abort();  // the machine, not the code under test
  }
  ::close(fd);
}

// Reads the folders from an environment made of the input, and maps the
// device path through them.
void CheckEnvironment(const uint8_t* data, size_t size, std::u16string_view path) {
  static const CScratch scratch;
  const uint8_t flags = size > 0 ? data[0] : 0;
  std::string fields[5];
  size_t at = size > 0 ? 1 : 0;
  for (std::string& field : fields) {
    while (at < size && data[at] != 0) field += static_cast<char>(data[at++]);
    if (at < size) ++at;
  }
  CEnvironment env;
  if (flags & 0x01) env.root = fields[0];
  if (flags & 0x02) env.card = fields[1];
  if (flags & 0x04) env.state = fields[2];
  if (flags & 0x08) env.home = fields[3];
  env.userDirs = fields[4];
  if (flags & 0x20) {
    env.home = scratch.home;
    WriteWhole(scratch.home + "/.config/user-dirs.dirs", env.userDirs);
  } else {
    env.configHome = scratch.config;
    WriteWhole(scratch.config + "/user-dirs.dirs", env.userDirs);
  }
  SetVariable("SLOGO_ROOT", env.root);
  SetVariable("SLOGO_CARD", env.card);
  SetVariable("XDG_STATE_HOME", env.state);
  SetVariable("HOME", env.home);
  SetVariable("XDG_CONFIG_HOME", env.configHome);
  SetVariable("USER",
              flags & 0x10 ? std::optional<std::string>("slogo-fuzz-no-such-user") : std::nullopt);

  const CHostFolders folders = HostFoldersFromEnvironment();
  const CHostFolders expected = ExpectedFolders(env);
  FUZZ_CHECK(folders.root.has_value() == expected.root.has_value());
  if (folders.root) FUZZ_CHECK(*folders.root == *expected.root);
  FUZZ_CHECK(folders.card.has_value() == expected.card.has_value());
  if (folders.card) FUZZ_CHECK(*folders.card == *expected.card);
  FUZZ_CHECK(SameFolder(folders.state, expected.state));
  FUZZ_CHECK(SameFolder(folders.documents, expected.documents));
  Check(path, folders, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The device path: what follows the fifth field.
  size_t start = size > 0 ? 1 : 0;
  for (int field = 0; field < 5 && start < size; ++field) {
    while (start < size && data[start] != 0) ++start;
    if (start < size) ++start;
  }
  const size_t units = (size - start) / 2;
  std::u16string path(units, u'\0');
  for (size_t i = 0; i < units; ++i) {
    path[i] = static_cast<char16_t>(data[start + 2 * i] | data[start + 2 * i + 1] << 8);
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
  CheckEnvironment(data, size, path);
  return 0;
}
