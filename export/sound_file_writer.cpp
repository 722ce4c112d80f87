#include "export/sound_file_writer.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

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
    case EAudioFormat::Wav: return SF_FORMAT_WAV | SF_FORMAT_PCM_U8;
    case EAudioFormat::Flac: return SF_FORMAT_FLAC | SF_FORMAT_PCM_S8;
    case EAudioFormat::Ogg: return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case EAudioFormat::Mp3: return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
  }
  return 0;
}

}  // namespace

std::optional<EAudioFormat> AudioFormatFromName(std::string_view name) {
  const std::string n = Lower(name);
  if (n == "wav") return EAudioFormat::Wav;
  if (n == "flac") return EAudioFormat::Flac;
  if (n == "ogg") return EAudioFormat::Ogg;
  if (n == "mp3") return EAudioFormat::Mp3;
  return std::nullopt;
}

std::optional<EAudioFormat> AudioFormatFromPath(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  if (ext.size() < 2) return std::nullopt;
  ext = Lower(ext.substr(1));
  if (ext == "oga") return EAudioFormat::Ogg;
  return AudioFormatFromName(ext);
}

CSoundFileWriter::~CSoundFileWriter() { Close(); }

bool CSoundFileWriter::Open(int fd, EAudioFormat format) {
  m_nFd = fd;
  SF_INFO info{};
  info.samplerate = RECORDING_RATE;
  info.channels = 1;
  info.format = SndFileFormat(format);
  // The descriptor stays ours, so that its close is checked too.
  m_file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
  if (m_file == nullptr) {
    m_strError = sf_strerror(nullptr);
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

bool CSoundFileWriter::Write(const int16_t* samples, size_t count) {
  if (m_file == nullptr) return false;
  const sf_count_t n = sf_write_short(m_file, samples, static_cast<sf_count_t>(count));
  if (n == static_cast<sf_count_t>(count)) return true;
  m_strError = sf_strerror(m_file);
  return false;
}

bool CSoundFileWriter::Close() {
  bool ok = true;
  if (m_file != nullptr) {
    const int error = sf_close(m_file);
    m_file = nullptr;
    if (error != 0) {
      m_strError = sf_error_number(error);
      ok = false;
    }
  }
  if (m_nFd >= 0) {
    if (::close(m_nFd) != 0 && ok) {
      m_strError = std::strerror(errno);
      ok = false;
    }
    m_nFd = -1;
  }
  return ok;
}
