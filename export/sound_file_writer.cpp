#include "export/sound_file_writer.h"

#include <poll.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "export/m4b_writer.h"
#include "export/tag_writer.h"
#include "sounds/recordings.h"

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

int SndFileFormat(EAudioFormat format) {
  switch (format) {
    case EAudioFormat::Wav:
      return SF_FORMAT_WAV | SF_FORMAT_PCM_U8;
    case EAudioFormat::Flac:
      return SF_FORMAT_FLAC | SF_FORMAT_PCM_S8;
    case EAudioFormat::Ogg:
      return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case EAudioFormat::Mp3:
      return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    case EAudioFormat::M4b:
      break;  // not libsndfile's
  }
  return 0;
}

// Bytes gathered before they are sent. A file's blocks are large enough
// that the writes cost little beside the encoding (a WAVE file is some
// 22 KB a second of speech). A stream's are small: a player reading the
// pipe in real time takes a block in a second or less of WAVE (some 4 s of
// Ogg).
constexpr size_t FILE_BLOCK_BYTES = size_t{1} << 20;
constexpr size_t STREAM_BLOCK_BYTES = size_t{16} << 10;

// A stream that can block is written only once it has room, in writes of
// at most PIPE_BUF bytes (which a pipe with room takes without waiting),
// and the waits for room are short, so that a stop signal is seen even
// when its reader takes nothing. Once it is seen the reader has a last
// short while to take what is left.
constexpr int ROOM_WAIT_MS = 40;
constexpr std::chrono::milliseconds STOP_GRACE{40};

// Sets the RIFF and data sizes in `header`, the start of a WAVE file, for
// a file of `length` bytes whose data chunk runs to its end (-1: unknown,
// all ones, as a stream has them). False, and `header` as it was, when it
// is not such a start.
bool SetWaveSizes(std::string& header, int64_t length) {
  const size_t data = header.find("data");
  if (header.compare(0, 4, "RIFF") != 0 || data == std::string::npos || data + 8 > header.size()) {
    return false;
  }
  const int64_t samples = length - static_cast<int64_t>(data) - 8;
  if (length >= 0 && (samples < 0 || length - 8 > int64_t{UINT32_MAX})) return false;
  auto put = [&](size_t at, int64_t size) {
    const auto v = size < 0 ? UINT32_MAX : static_cast<uint32_t>(size);
    for (int i = 0; i < 4; ++i) header[at + i] = static_cast<char>(v >> (8 * i) & 0xFF);
  };
  put(4, length < 0 ? -1 : length - 8);
  put(data + 4, length < 0 ? -1 : samples);
  return true;
}

// libsndfile's virtual I/O over a CFileIo: positioned reads and writes,
// retried when interrupted, the first failure kept. Appends at the end are
// gathered (CFileIo::pending); everything else sends them first, so that
// the file is always what the calls so far have made it.
template <class TIo>
struct CVirtualIo {
  static sf_count_t Length(void* user) {
    TIo& io = *static_cast<TIo*>(user);
    if (io.stream) return io.end;
    Flush(io);
    struct stat st;
    return ::fstat(io.fd, &st) == 0 ? st.st_size : -1;
  }
  static sf_count_t Seek(sf_count_t offset, int whence, void* user) {
    TIo& io = *static_cast<TIo*>(user);
    sf_count_t base = 0;
    if (whence == SEEK_CUR) base = io.position;
    if (whence == SEEK_END) base = Length(user);
    if (base < 0 || base + offset < 0) return -1;
    io.position = base + offset;
    return io.position;
  }
  static sf_count_t Read(void* data, sf_count_t count, void* user) {
    TIo& io = *static_cast<TIo*>(user);
    if (io.stream) return 0;  // nothing sent can be read back
    Flush(io);
    sf_count_t done = 0;
    while (done < count) {
      const ssize_t n = ::pread(io.fd, static_cast<char*>(data) + done,
                                static_cast<size_t>(count - done), io.position);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && io.error == 0) io.error = errno;
      if (n <= 0) break;
      done += n;
      io.position += n;
    }
    return done;
  }
  static sf_count_t Write(const void* data, sf_count_t count, void* user) {
    TIo& io = *static_cast<TIo*>(user);
    const auto* bytes = static_cast<const char*>(data);
    if (io.stream) return StreamWrite(io, bytes, count);
    // After a failed write only what lies within the bytes already written
    // goes on: the header's sizes, rewritten at the close, so that a file cut
    // short by a full disk says how much of it there is.
    if (io.error != 0 && io.position + count > io.end) return 0;
    if (io.error == 0 && io.position == io.end) return Gather(io, bytes, count, FILE_BLOCK_BYTES);
    if (!Flush(io)) return 0;
    std::string patched;
    if (io.error != 0 && io.wave && io.position == 0) {
      // libsndfile counts the samples it was given, and the last block of
      // them never reached the file: the header says what did.
      patched.assign(bytes, static_cast<size_t>(count));
      if (SetWaveSizes(patched, io.end)) bytes = patched.data();
    }
    sf_count_t done = 0;
    while (done < count) {
      const ssize_t n =
          ::pwrite(io.fd, bytes + done, static_cast<size_t>(count - done), io.position);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (io.error == 0) io.error = n < 0 ? errno : EIO;
        break;
      }
      done += n;
      io.position += n;
      io.end = std::max(io.end, io.position);
    }
    return done;
  }
  // A stream (a pipe) is written in order and never read back: what comes
  // at the end goes out, and a rewrite of bytes already given (sizes and
  // totals at the close) is dropped, leaving the values a stream has.
  static sf_count_t StreamWrite(TIo& io, const char* bytes, sf_count_t count) {
    if (io.error != 0) return 0;
    if (io.position < io.end) {
      io.position += count;
      return count;
    }
    if (io.position > io.end) {
      io.error = ESPIPE;
      return 0;
    }
    std::string patched;
    if (io.end == 0 && io.wave) {
      // The first header of a WAVE stream: its RIFF and data sizes unknown.
      patched.assign(bytes, static_cast<size_t>(count));
      if (SetWaveSizes(patched, -1)) bytes = patched.data();
    }
    return Gather(io, bytes, count, STREAM_BLOCK_BYTES);
  }
  // Appends `count` bytes at the end, sending the gathered block once it is
  // `block` long. What is given counts as written unless that send fails.
  static sf_count_t Gather(TIo& io, const char* bytes, sf_count_t count, size_t block) {
    if (io.pending.capacity() < block) io.pending.reserve(block);
    const int64_t start = io.end;
    io.pending.insert(io.pending.end(), bytes, bytes + count);
    io.end += count;
    io.position = io.end;
    if (io.pending.size() >= block && !Flush(io)) {
      // end is now what reached the file: of this call, what lies below it.
      const sf_count_t done = std::clamp<sf_count_t>(io.end - start, 0, count);
      io.position = start + done;
      return done;
    }
    return count;
  }
  // Sends the gathered bytes, which end at io.end. When that fails, the
  // rest is dropped, io.end falls to what reached the file, and false.
  static bool Flush(TIo& io) {
    const int64_t at = io.end - static_cast<int64_t>(io.pending.size());
    size_t done = 0;
    while (done < io.pending.size()) {
      const size_t left = io.pending.size() - done;
      ssize_t n = -1;
      if (io.waits && !AwaitRoom(io)) {
        io.gaveUp = true;
        errno = ECANCELED;
      } else if (io.stream) {
        n = ::write(io.fd, io.pending.data() + done,
                    io.waits ? std::min<size_t>(left, PIPE_BUF) : left);
      } else {
        n = ::pwrite(io.fd, io.pending.data() + done, left,
                     static_cast<off_t>(at) + static_cast<off_t>(done));
      }
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (io.error == 0) io.error = n < 0 ? errno : EIO;
        io.end = at + static_cast<int64_t>(done);
        io.pending.clear();
        return false;
      }
      done += static_cast<size_t>(n);
    }
    io.pending.clear();
    return true;
  }
  // Waits until the stream has room, or has an error for the write to
  // report. False when the stop came and the reader took nothing in the
  // grace it has.
  static bool AwaitRoom(TIo& io) {
    for (;;) {
      int wait = ROOM_WAIT_MS;
      if (io.stop != nullptr && *io.stop != 0) {
        const auto now = std::chrono::steady_clock::now();
        if (!io.stopSeen) {
          io.stopSeen = true;
          io.stopDeadline = now + STOP_GRACE;
        }
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(io.stopDeadline - now).count();
        wait = static_cast<int>(std::clamp<int64_t>(left, 0, ROOM_WAIT_MS));
      }
      pollfd p{io.fd, POLLOUT, 0};
      const int n = ::poll(&p, 1, wait);
      if (n > 0 || (n < 0 && errno != EINTR)) return true;
      if (n == 0 && io.stopSeen && std::chrono::steady_clock::now() >= io.stopDeadline) {
        return false;
      }
    }
  }
  static sf_count_t Tell(void* user) { return static_cast<TIo*>(user)->position; }
};

// The muxer's bytes through the same calls as libsndfile's.
template <class TIo>
class CMuxerOutput final : public IByteOutput {
 public:
  explicit CMuxerOutput(TIo& io) : m_io(io) {}
  int64_t Write(const void* data, int64_t count) override {
    return CVirtualIo<TIo>::Write(data, count, &m_io);
  }
  int64_t Seek(int64_t offset, int whence) override {
    return CVirtualIo<TIo>::Seek(offset, whence, &m_io);
  }
  int64_t Length() override { return CVirtualIo<TIo>::Length(&m_io); }

 private:
  TIo& m_io;
};

}  // namespace

std::optional<EAudioFormat> AudioFormatFromName(std::string_view name) {
  const std::string n = Lower(name);
  if (n == "wav") return EAudioFormat::Wav;
  if (n == "flac") return EAudioFormat::Flac;
  if (n == "ogg") return EAudioFormat::Ogg;
  if (n == "mp3") return EAudioFormat::Mp3;
  if (n == "m4b") return EAudioFormat::M4b;
  return std::nullopt;
}

std::optional<EAudioFormat> AudioFormatFromPath(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  if (ext.size() < 2) return std::nullopt;
  ext = Lower(ext.substr(1));
  if (ext == "oga") return EAudioFormat::Ogg;
  return AudioFormatFromName(ext);
}

CSoundFileWriter::CSoundFileWriter() = default;
CSoundFileWriter::~CSoundFileWriter() { Close(); }

bool CSoundFileWriter::Open(int fd, EAudioFormat format, bool stream, const CTrackTags* tags,
                            uint64_t samples) {
  m_io = CFileIo{};
  m_io.fd = fd;
  m_io.stream = stream;
  m_io.stop = m_stop;
  if (stream) {
    struct stat st;
    m_io.waits = ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode);
  }
  m_format = format;
  m_nSamples = samples;
  m_nWritten = 0;
  m_tags = tags != nullptr && !stream ? std::make_unique<CTrackTags>(*tags) : nullptr;
  if (format == EAudioFormat::M4b) {
    if (stream) {
      m_strError = "M4B cannot be written to a pipe";
      return false;
    }
    return OpenM4b(tags != nullptr ? *tags : CTrackTags{}, samples);
  }
  m_io.wave = format == EAudioFormat::Wav;
  SF_INFO info{};
  info.samplerate = RECORDING_RATE;
  info.channels = 1;
  info.format = SndFileFormat(format);
  using CIo = CVirtualIo<CFileIo>;
  static SF_VIRTUAL_IO calls{&CIo::Length, &CIo::Seek, &CIo::Read, &CIo::Write, &CIo::Tell};
  m_file = sf_open_virtual(&calls, SFM_WRITE, &info, &m_io);
  if (m_file == nullptr) {
    if (!IoFailed()) m_strError = sf_strerror(nullptr);
    return false;
  }
  if (format == EAudioFormat::Ogg) {
    double quality = 0.4;
    sf_command(m_file, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof quality);
  } else if (format == EAudioFormat::Mp3) {
    int mode = SF_BITRATE_MODE_VARIABLE;
    double level = 0.5;
    sf_command(m_file, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
    sf_command(m_file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
  }
  return true;
}

bool CSoundFileWriter::OpenM4b(const CTrackTags& tags, uint64_t samples) {
  m_tags.reset();  // the muxer writes them now
  m_m4bOutput = std::make_unique<CMuxerOutput<CFileIo>>(m_io);
  m_m4b = std::make_unique<CM4bWriter>();
  if (m_m4b->Open(*m_m4bOutput, tags, samples)) return true;
  if (!IoFailed()) m_strError = m_m4b->Error();
  m_m4b.reset();
  return false;
}

bool CSoundFileWriter::Write(const int16_t* samples, size_t count) {
  if (m_m4b) {
    if (m_m4b->Write(samples, count)) {
      m_nWritten += count;
      return true;
    }
    if (!IoFailed()) m_strError = m_m4b->Error();
    return false;
  }
  if (m_file == nullptr) return false;
  const sf_count_t n = sf_write_short(m_file, samples, static_cast<sf_count_t>(count));
  if (n > 0) m_nWritten += static_cast<uint64_t>(n);
  if (IoFailed()) return false;
  if (n == static_cast<sf_count_t>(count)) return true;
  m_strError = sf_strerror(m_file);
  return false;
}

bool CSoundFileWriter::FlushPending() { return m_io.fd < 0 || CVirtualIo<CFileIo>::Flush(m_io); }

bool CSoundFileWriter::IoFailed() {
  if (m_io.error == 0) return false;
  m_strError = std::strerror(m_io.error);
  return true;
}

bool CSoundFileWriter::Close() {
  bool ok = true;
  if (m_m4b) {
    const bool closed = m_m4b->Close(m_nWritten);
    FlushPending();
    if (IoFailed()) {
      ok = false;
    } else if (!closed) {
      m_strError = m_m4b->Error();
      ok = false;
    }
    m_m4b.reset();
  }
  if (m_file != nullptr) {
    const int error = sf_close(m_file);
    m_file = nullptr;
    FlushPending();
    if (IoFailed()) {
      ok = false;
    } else if (error != 0) {
      m_strError = sf_error_number(error);
      ok = false;
    }
  }
  if (ok && m_tags && m_io.fd >= 0) {
    CutChapters(*m_tags, m_nWritten);
    if (!WriteTrackTags(m_io.fd, m_format, *m_tags, std::min(m_nSamples, m_nWritten), m_strError)) {
      ok = false;
    }
  }
  m_tags.reset();
  if (m_io.fd >= 0) {
    if (::close(m_io.fd) != 0 && ok) {
      m_strError = std::strerror(errno);
      ok = false;
    }
    m_io.fd = -1;
  }
  return ok;
}
