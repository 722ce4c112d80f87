#pragma once
// CSettings: Slogo's own settings, kept apart from the reading state files in
// one small text file, $XDG_CONFIG_HOME/slogo/settings (~/.config/slogo/
// settings without it). One "key=value" a line; blank lines and lines that
// start with '#' are ignored. Keys this version does not know are kept as
// they are when the file is saved again.
//
// Adding a setting: declare its CSettingKey below (name, default, range), add
// it to SETTING_KEYS and use Get/Set with it; nothing else is needed. Values are int, double or
// bool
// ("true"/"false"); a value out of range is brought into it, a value that
// does not parse is its default.

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

template <class T>
struct CSettingKey {
  std::string_view name;  // letters, digits and '_'
  T fallback;             // when the file or the key is missing or broken
  T least;
  T most;
};

// --- The keys. ---
// Reading speed, 1.0 the recordings as they are.
inline constexpr CSettingKey<double> SETTING_SPEED{"speed", 1.0, 0.75, 2.5};
// Sleep timer length in minutes, 0 off, -1 the end of the page or chapter.
inline constexpr CSettingKey<int> SETTING_SLEEP_TIMER{"sleep_timer", 0, -1, 90};
// The page text's size, in steps of 10 % up (positive) or down from the
// size that follows the window; Ctrl+plus, Ctrl+minus, Ctrl+0.
inline constexpr CSettingKey<int> SETTING_TEXT_SIZE{"text_size", 0, -8, 16};
// Every key above, for Load's check of the values.
inline constexpr std::tuple SETTING_KEYS{SETTING_SPEED, SETTING_SLEEP_TIMER, SETTING_TEXT_SIZE};
// --- end of the keys ---

class CSettings {
 public:
  // The settings in `file`; nothing is read until Load.
  explicit CSettings(std::filesystem::path file);

  // The program's own file is SettingsFileFromEnvironment()
  // (platform/device_paths.h).

  // Reads the file. A missing file is no fault: every key has its default.
  // A broken one (a line without '=', a NUL byte, too big, unreadable) gives
  // every key its default and returns one line for the user that names the
  // file and what is wrong; a bad value gives its key the default and one
  // such line. Otherwise returns an empty string.
  std::string Load();

  // Writes the values set since the last Load or Save over what the file
  // holds now (so another Slogo's changes to other keys are kept), through a
  // new file renamed into place: a crash at any moment leaves the old file or
  // the new one. Makes the folder when missing. An empty string on success,
  // else one line naming the file and the reason.
  std::string Save();

  template <class T>
  T Get(const CSettingKey<T>& key) const;
  template <class T>
  void Set(const CSettingKey<T>& key, T value);

  const std::filesystem::path& File() const { return m_file; }

 private:
  std::filesystem::path m_file;
  std::map<std::string, std::string, std::less<>> m_values;  // as written in the file
  std::set<std::string, std::less<>> m_changed;              // keys Set since Load or Save
};

extern template int CSettings::Get(const CSettingKey<int>&) const;
extern template double CSettings::Get(const CSettingKey<double>&) const;
extern template bool CSettings::Get(const CSettingKey<bool>&) const;
extern template void CSettings::Set(const CSettingKey<int>&, int);
extern template void CSettings::Set(const CSettingKey<double>&, double);
extern template void CSettings::Set(const CSettingKey<bool>&, bool);
