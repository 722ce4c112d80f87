/*
 * Supplies the steps for replacing a file whole: hold a CFolderLock, write the new bytes under a
 * temporary name with WriteDurably, rename that over the real name, then call SyncFolder.
 * WriteDurably flushes the bytes before the caller's rename can expose them, and SyncFolder
 * flushes the rename itself. The lock is advisory, so it holds off only processes that take it
 * too.
 */
#include "document/durable_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace fs = std::filesystem;

namespace {
constexpr std::chrono::milliseconds LOCK_WAIT{2000};
constexpr std::chrono::milliseconds LOCK_POLL{5};
}  // namespace

CFolderLock::CFolderLock(const fs::path& folder)
    : m_nFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  const auto deadline = std::chrono::steady_clock::now() + LOCK_WAIT;
  // A failed open leaves -1 and skips the wait; a flock error other than EWOULDBLOCK ends it at
  // once.
  while (m_nFd >= 0 && ::flock(m_nFd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(LOCK_POLL);
  }
}

CFolderLock::~CFolderLock() {
  if (m_nFd >= 0) ::close(m_nFd);  // and with it the lock
}

std::string WriteDurably(const fs::path& file, std::string_view bytes) {
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) return std::strerror(errno);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return std::strerror(errno);
  std::string error;
  size_t done = 0;
  // One write may take only part of the bytes, so each pass goes on from `done`.
  while (done < bytes.size() && error.empty()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? std::strerror(errno) : "nothing written";
    } else {
      done += static_cast<size_t>(n);
    }
  }
  if (error.empty() && ::fsync(fd) != 0) error = std::strerror(errno);
  if (::close(fd) != 0 && error.empty()) error = std::strerror(errno);
  if (!error.empty()) ::unlink(file.c_str());  // no part-written file left for a later restore
  return error;
}

void SyncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}
