#pragma once
// CFile: a document or book opened for reading, closed when it goes out of
// scope. Documents are opened and closed for every read and never held.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

class CFile {
 public:
  // O_NONBLOCK: opening a FIFO must not wait for a writer. It has no effect
  // on the regular files that are read afterwards.
  explicit CFile(const std::filesystem::path& path)
      : m_nFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)) {}
  explicit CFile(int fd) : m_nFd(fd) {}
  ~CFile() {
    if (m_nFd >= 0) ::close(m_nFd);
  }
  CFile(CFile&& other) noexcept : m_nFd(std::exchange(other.m_nFd, -1)) {}
  CFile& operator=(CFile&& other) noexcept {
    if (this != &other) {
      if (m_nFd >= 0) ::close(m_nFd);
      m_nFd = std::exchange(other.m_nFd, -1);
    }
    return *this;
  }
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;

  int Fd() const { return m_nFd; }
  // A descriptor of its own for the same open file (-1 when there is none).
  CFile Duplicate() const { return CFile(m_nFd < 0 ? -1 : ::fcntl(m_nFd, F_DUPFD_CLOEXEC, 0)); }

 private:
  int m_nFd;
};
