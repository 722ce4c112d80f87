#pragma once
// Device paths and the files on this machine they stand for.
//
//   anything, when SLOGO_ROOT is set   $SLOGO_ROOT + the path, '\' -> '/'
//   "\My Documents\..."                the XDG documents folder
//   "\Storage Card\..."                $SLOGO_CARD, else the first removable
//                                      volume under /media/$USER or
//                                      /run/media/$USER; none: no card
//   "\windows\..."                     $XDG_STATE_HOME/slogo
//   "/..."                             that file of this machine, as it is
//                                      (a document opened from elsewhere)
//   anything else                      not mapped
//
// A path that starts with neither '\' nor '/', or with an empty, "." or
// ".." component, or a component holding the other separator or a NUL, or a
// lone surrogate, is not mapped: it cannot leave the folder it names.

#include <filesystem>
#include <optional>
#include <string_view>

struct CHostFolders {
  std::optional<std::filesystem::path> root;  // SLOGO_ROOT
  std::filesystem::path documents;
  std::optional<std::filesystem::path> card;  // none: the card is absent
  std::filesystem::path state;
};

// The folders from the environment, as the program sees them at start-up.
CHostFolders HostFoldersFromEnvironment();

// Slogo's settings file (document/settings.h): $XDG_CONFIG_HOME/slogo/settings,
// or $HOME/.config/slogo/settings.
std::filesystem::path SettingsFileFromEnvironment();

std::optional<std::filesystem::path> MapDevicePath(std::u16string_view devicePath,
                                                   const CHostFolders& folders);

// The path by which the reader opens the file `host` of this machine (made
// absolute, not resolved through links): its device path under the device
// folder, the documents folder or the card, else `host` itself. Nothing when
// no path maps to it: a name that is not UTF-8, or holds a '\' below one of
// those folders.
std::optional<std::u16string> DevicePathOf(const std::filesystem::path& host,
                                           const CHostFolders& folders);
