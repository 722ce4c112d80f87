#include "platform/clip_player_wav.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sounds/recordings.h"
#include "sounds/wave_header.h"

namespace {

// The file is a WAVE header (sounds/wave_header.h), then the samples of
// every clip, one after another.

}  // namespace

CWavFileClipPlayer::CWavFileClipPlayer(const std::string& path) : m_strPath(path) {
  // O_NONBLOCK: a FIFO without a reader fails here instead of hanging the
  // start; a regular file ignores it. Anything that cannot seek fails at the
  // first pwrite of the header.
  m_nFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
  if (m_nFd < 0) {
    m_strError = std::strerror(errno);
    return;
  }
  if (!WriteHeader()) {
    m_strError = std::strerror(errno);
    ::close(m_nFd);
    m_nFd = -1;
  }
}

CWavFileClipPlayer::~CWavFileClipPlayer() {
  if (m_nFd >= 0) ::close(m_nFd);
}

void CWavFileClipPlayer::Play(std::string_view name) {
  if (const CRecording* recording = FindRecording(name)) Append(RecordingSamples(*recording));
}

void CWavFileClipPlayer::Append(std::span<const uint8_t> samples) {
  if (m_nFd < 0 || samples.empty()) return;
  if (samples.size() > MAX_WAVE_SAMPLES - m_nSamples) {
    Stop("the file has reached the largest size a WAVE file can have");
    return;
  }
  if (!WriteAt(samples.data(), samples.size(), WAVE_HEADER_SIZE + uint64_t{m_nSamples})) {
    Stop(std::strerror(errno));
    return;
  }
  m_nSamples += static_cast<uint32_t>(samples.size());
  if (!WriteHeader()) {
    m_nSamples -= static_cast<uint32_t>(samples.size());
    Stop(std::strerror(errno));
  }
}

// The whole header in one write, so that its two sizes never disagree.
bool CWavFileClipPlayer::WriteHeader() {
  const auto header = WaveHeader(m_nSamples);
  return WriteAt(header.data(), header.size(), 0);
}

bool CWavFileClipPlayer::WriteAt(const uint8_t* data, size_t size, uint64_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(m_nFd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

void CWavFileClipPlayer::Stop(const std::string& why) {
  std::fprintf(stderr, "slogo: cannot write %s (%s); the rest of the speech is not recorded\n",
               m_strPath.c_str(), why.c_str());
  std::fflush(stderr);
  // Samples written past those the header counts would only confuse a reader.
  [[maybe_unused]] const int ignored = ::ftruncate(m_nFd, WAVE_HEADER_SIZE + off_t{m_nSamples});
  ::close(m_nFd);
  m_nFd = -1;
}
