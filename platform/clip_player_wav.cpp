#include "platform/clip_player_wav.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sounds/recordings.h"

namespace {

// The file, n = number of samples (all integers little-endian):
//
//   offset  size  value
//        0     4  "RIFF"
//        4     4  36 + n          bytes after this field
//        8     4  "WAVE"
//       12     4  "fmt "
//       16     4  16              size of the fmt chunk
//       20     2  1               PCM
//       22     2  1               mono
//       24     4  22050           samples per second
//       28     4  22050           bytes per second
//       32     2  1               bytes per sample frame
//       34     2  8               bits per sample (unsigned, silence 0x80)
//       36     4  "data"
//       40     4  n               bytes of samples
//       44     n  the samples of every clip, one after another
//
// No pad byte follows an odd n: the recordings have none either, and a pad
// byte would have to move each time a clip is appended.
std::array<uint8_t, WAVE_HEADER_SIZE> WaveHeader(uint32_t nSamples) {
  std::array<uint8_t, WAVE_HEADER_SIZE> h{};
  size_t at = 0;
  auto tag = [&](const char* t) {
    std::memcpy(&h[at], t, 4);
    at += 4;
  };
  auto le = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) h[at++] = static_cast<uint8_t>(v >> (8 * i));
  };
  tag("RIFF");
  le(36 + nSamples, 4);
  tag("WAVE");
  tag("fmt ");
  le(16, 4);
  le(1, 2);
  le(1, 2);
  le(RECORDING_RATE, 4);
  le(RECORDING_RATE, 4);
  le(1, 2);
  le(8, 2);
  tag("data");
  le(nSamples, 4);
  return h;
}

// The largest n whose RIFF size 36 + n still fits its 32-bit field: some
// 54 hours of speech.
constexpr uint32_t MAX_SAMPLES = UINT32_MAX - 36;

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
  if (samples.size() > MAX_SAMPLES - m_nSamples) {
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
