#pragma once
// CStateStore: the reading state on disk, the path file and the position
// file, with a save that a crash at any moment cannot tear (the journal and
// the folder lock are described in state_store.cpp).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "document/state_records.h"

struct CStoredState {
  std::u16string path;
  CPositionRecord position;
};

class CStateStore {
 public:
  // The two files, in one folder.
  CStateStore(std::filesystem::path pathFile, std::filesystem::path positionFile);

  // Saves `path` and `position` as one pair, making the folder when it is
  // missing. Returns an empty string on success, else one line for the user
  // that names the file and the reason; the pair on disk is then the old
  // one.
  std::string Save(std::u16string_view path, const CPositionRecord& position);

  // The saved pair, finishing a save that was cut short after the point of
  // no return first; nothing when either file is missing or unreadable.
  // Fields missing from a short position file are taken from `base`.
  std::optional<CStoredState> Restore(const CPositionRecord& base);

 private:
  std::filesystem::path m_pathFile;
  std::filesystem::path m_positionFile;
};
