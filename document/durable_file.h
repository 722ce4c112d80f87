#pragma once
// Files written so that a crash at any moment leaves the old bytes or the new
// ones, and the lock that keeps two processes' writes in one folder apart.

#include <filesystem>
#include <string>
#include <string_view>

// Writes `bytes` to a new `file` and flushes it to the disk; an empty string
// on success, else the reason. Whatever had the name before (the leftover of
// a write cut short, or a symlink planted under it) is removed, not written
// through: the file is made afresh, and the open fails rather than follow a
// link that appears in between. A write that fails removes what it made.
std::string WriteDurably(const std::filesystem::path& file, std::string_view bytes);

// Flushes the folder's entries (a rename in it) to the disk; best effort.
void SyncFolder(const std::filesystem::path& folder);

// An exclusive lock on a folder, for one save or restore; let go when it goes
// out of scope. Waited for at most LOCK_WAIT (a save takes a few
// milliseconds); after that, and where the folder cannot be locked at all,
// the work goes on without it rather than hold up an exit.
class CFolderLock {
 public:
  explicit CFolderLock(const std::filesystem::path& folder);
  ~CFolderLock();
  CFolderLock(const CFolderLock&) = delete;
  CFolderLock& operator=(const CFolderLock&) = delete;

 private:
  int m_nFd;
};
