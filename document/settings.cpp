// The settings file: parsed and written here, with no locale, so that a
// value reads the same whatever the user's language.

#include "document/settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <optional>
#include <system_error>

#include "document/durable_file.h"

namespace fs = std::filesystem;

namespace {

// Far more than any set of settings; a bigger file is not ours.
constexpr size_t SETTINGS_FILE_LIMIT = 1 << 16;

using CValues = std::map<std::string, std::string, std::less<>>;

// An empty name is refused too, so a line such as "=5" makes ReadValues fail.
bool IsKeyName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// A '\r' is dropped only at the end, which lets a file with CRLF line ends read like one with
// plain LF.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// The file's key=value pairs; nothing and the reason when it is broken. A
// missing file is an empty set.
std::optional<CValues> ReadValues(const fs::path& file, std::string& why) {
  std::error_code ec;
  // The status is of the link itself, so a dangling symlink does not pass for a missing file: it
  // goes on to the open, which fails.
  if (!fs::exists(fs::symlink_status(file, ec))) return CValues{};
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    why = "cannot be read";
    return std::nullopt;
  }
  // One byte over the limit is asked for, so that getting all 65537 tells a file that is too big
  // from one of exactly 65536.
  std::string bytes(SETTINGS_FILE_LIMIT + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  // A file shorter than the buffer sets eofbit and failbit, which is the normal case here; only
  // badbit means a real read error.
  if (in.bad()) {
    why = "cannot be read";
    return std::nullopt;
  }
  if (bytes.size() > SETTINGS_FILE_LIMIT) {
    why = "is too big to be a settings file";
    return std::nullopt;
  }
  if (bytes.find('\0') != std::string::npos) {
    why = "holds binary data";
    return std::nullopt;
  }
  CValues values;
  std::string_view rest = bytes;
  for (int line = 1; !rest.empty(); ++line) {
    // Without a final newline find gives npos, cut here to the rest's size. For "a=1" `end` is 3,
    // and the min below removes 3 characters rather than 4.
    const size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view text = Trim(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (text.empty() || text.front() == '#') continue;
    const size_t equals = text.find('=');
    const std::string_view key =
        equals == std::string_view::npos ? text : Trim(text.substr(0, equals));
    if (equals == std::string_view::npos || !IsKeyName(key)) {
      why = "line " + std::to_string(line) + " is not key=value";
      return std::nullopt;
    }
    // The split is at the first '=', so "a=b=c" gives `a` the value "b=c". An empty value is kept,
    // and a key given twice keeps its last value.
    values[std::string(key)] = std::string(Trim(text.substr(equals + 1)));
  }
  return values;
}

// The unused pointer only picks the overload by type. The whole text must be consumed: "12px",
// "+5" and a number too big for int all give nothing.
std::optional<int> ParseValue(std::string_view text, const int*) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// from_chars accepts "inf" and "nan", hence the isfinite test; a NaN would also pass through the
// clamp in Get unchanged.
std::optional<double> ParseValue(std::string_view text, const double*) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::optional<bool> ParseValue(std::string_view text, const bool*) {
  if (text == "true") return true;
  if (text == "false") return false;
  return std::nullopt;
}

std::string FormatValue(int value) { return std::to_string(value); }

// Without a precision, to_chars writes the shortest text that parses back to the same double, so
// 0.1 is stored as "0.1".
std::string FormatValue(double value) {
  char text[32];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  return ec == std::errc() ? std::string(text, end) : "0";
}

std::string FormatValue(bool value) { return value ? "true" : "false"; }

// The keys differ in type, so `f` has to be generic; the fold calls it on them in order.
template <class F>
void ForEachKey(F&& f) {
  std::apply([&](const auto&... key) { (f(key), ...); }, SETTING_KEYS);
}

}  // namespace

CSettings::CSettings(fs::path file) : m_file(std::move(file)) {}

// Drops changes not yet saved. An empty result means success; with several bad values only the
// first is reported, though each is erased. Names outside SETTING_KEYS stay in m_values unchecked.
std::string CSettings::Load() {
  m_changed.clear();
  std::string why;
  std::optional<CValues> values = ReadValues(m_file, why);
  if (!values) {
    m_values.clear();
    return "the settings file " + m_file.string() + " " + why + "; the defaults are used";
  }
  m_values = std::move(*values);
  std::string error;
  ForEachKey([&](const auto& key) {
    const auto it = m_values.find(key.name);
    using T = decltype(key.fallback);
    // Only the form is checked here. A number outside its key's range passes, and Get clamps it.
    if (it == m_values.end() || ParseValue(it->second, static_cast<const T*>(nullptr))) return;
    if (error.empty()) {
      error = "the settings file " + m_file.string() + " has a bad value for " +
              std::string(key.name) + "; its default is used";
    }
    m_values.erase(it);
  });
  return error;
}

std::string CSettings::Save() {
  const auto fail = [&](const fs::path& file, const std::string& why) {
    return "cannot save the settings to " + file.string() + ": " + why;
  };
  const fs::path folder = m_file.parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(folder, ec.message());
  // Taken once the folder exists, and held over the read, the merge and the rename: a save by
  // another process between them would otherwise be overwritten and lost.
  const CFolderLock lock(folder);

  // What another Slogo saved since, under the values changed here.
  std::string why;
  // A broken file counts as empty here, so the save replaces it with just the keys changed since
  // the last load or save.
  CValues values = ReadValues(m_file, why).value_or(CValues{});
  for (const std::string& key : m_changed) {
    const auto it = m_values.find(key);
    if (it != m_values.end()) values[key] = it->second;
  }

  std::string bytes;
  for (const auto& [key, value] : values) bytes += key + "=" + value + "\n";
  // Being in the same folder keeps the rename within one file system, where it replaces the old
  // file in one step.
  const fs::path newFile = m_file.string() + ".new";
  if (auto reason = WriteDurably(newFile, bytes); !reason.empty()) return fail(newFile, reason);
  fs::rename(newFile, m_file, ec);
  if (ec) {
    fs::remove(newFile, ec);
    return fail(m_file, ec.message());
  }
  SyncFolder(folder);
  // The merged set becomes current, so values saved by other processes show up in Get from now on.
  // The early returns above leave m_changed as it was, and a later Save tries the same keys again.
  m_values = std::move(values);
  m_changed.clear();
  return {};
}

template <class T>
T CSettings::Get(const CSettingKey<T>& key) const {
  const auto it = m_values.find(key.name);
  if (it == m_values.end()) return key.fallback;
  const std::optional<T> value = ParseValue(it->second, static_cast<const T*>(nullptr));
  // Load erases values that do not parse, but Save copies the file's raw ones back into m_values,
  // so one can still turn up here.
  if (!value) return key.fallback;
  return std::clamp(*value, key.least, key.most);
}

// Changes memory only; the name in m_changed is what makes Save write the value over the file's.
template <class T>
void CSettings::Set(const CSettingKey<T>& key, T value) {
  m_values[std::string(key.name)] = FormatValue(std::clamp(value, key.least, key.most));
  m_changed.insert(std::string(key.name));
}

// The template bodies are in this file, so each value type must be instantiated here. A new type
// also needs its own ParseValue and FormatValue.
template int CSettings::Get(const CSettingKey<int>&) const;
template double CSettings::Get(const CSettingKey<double>&) const;
template bool CSettings::Get(const CSettingKey<bool>&) const;
template void CSettings::Set(const CSettingKey<int>&, int);
template void CSettings::Set(const CSettingKey<double>&, double);
template void CSettings::Set(const CSettingKey<bool>&, bool);
