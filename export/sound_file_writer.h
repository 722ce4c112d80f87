#pragma once
// One audio file written through libsndfile (or, for M4B, FFmpeg's
// libraries): mono, 22050 Hz, in one of five formats, with its tags.

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/track_tags.h"

enum class EAudioFormat { Wav, Flac, Ogg, Mp3, M4b };

// "wav", "flac", "ogg", "mp3", "m4b" (any case), or nullopt.
std::optional<EAudioFormat> AudioFormatFromName(std::string_view name);
// The format of a file name's extension (".wav", ".flac", ".ogg", ".oga",
// ".mp3", ".m4b", any case), or nullopt.
std::optional<EAudioFormat> AudioFormatFromPath(const std::filesystem::path& path);

// How each format holds the samples:
//   WAV   PCM, unsigned 8-bit, as the recordings: the samples exactly
//   FLAC  signed 8-bit, lossless: the samples exactly (s - 128)
//   OGG   Vorbis, variable bit rate, quality 0.4 (about 30 kbit/s for speech)
//   MP3   MPEG-2 layer III, variable bit rate, LAME's middle setting
//   M4B   AAC-LC in MP4, about 48 kbit/s (export/m4b_writer.h)
// Samples are given as 16-bit values (s - 128) * 256, which every format
// takes and from which the 8-bit ones come back exactly.
class CSoundFileWriter {
 public:
  CSoundFileWriter();
  ~CSoundFileWriter();
  CSoundFileWriter(const CSoundFileWriter&) = delete;
  CSoundFileWriter& operator=(const CSoundFileWriter&) = delete;

  // Starts a file on `fd`, an empty regular file open for reading and
  // writing; the writer takes the descriptor and closes it. False with
  // Error() set when libsndfile refuses.
  //
  // Every byte reaches the file through the writer's own calls, not
  // libsndfile's: some of its encoders do not report a failed write (an MP3
  // cut short by a full disk would close as if complete), so a failed write
  // is remembered here and fails the next Write or the Close.
  //
  // With `stream`, `fd` is written in order and never sought (a pipe, the
  // standard output): the sizes and totals a format keeps in its header
  // stay at the values that mean "unknown" (all ones for WAVE's sizes).
  // A stream that is not a regular file is written only as fast as its
  // reader takes it, and never waited on past a stop (StopOn).
  //
  // `tags` (title, cover, chapters...) are written into the file at the
  // close (TagLib, export/tag_writer.h), or for M4B at the start; `samples`
  // is the file's length to come, where its last chapter ends. A stream
  // has no tags, and M4B cannot be a stream. A file closed before all its
  // samples came (an interrupted export kept) has only the chapters that
  // start within it.
  bool Open(int fd, EAudioFormat format, bool stream = false, const CTrackTags* tags = nullptr,
            uint64_t samples = 0);
  // Appends `count` samples; false with Error() set when a write failed (a
  // full disk). The bytes go to the file in blocks, so a failure met here
  // may be of samples given before.
  bool Write(const int16_t* samples, size_t count);
  // Finishes the file (sizes, last frames, tags) and closes the descriptor;
  // false with Error() set when that failed. Safe to call twice.
  bool Close();

  // `stop` (a signal's number, set by its handler) ends the waits on a
  // stream's reader: once it is set, what the reader does not take within
  // a few tens of milliseconds is dropped, the stream ends cut there, and
  // Write and Close fail with GaveUp(). A file is still written whole.
  void StopOn(const volatile std::sig_atomic_t& stop) { m_stop = &stop; }
  // The stream was cut short by the stop, not by an error of its own.
  bool GaveUp() const { return m_io.gaveUp; }

  const std::string& Error() const { return m_strError; }
  // A write failed (a full disk): the file holds less than was given. A WAVE
  // file's sizes still say what it holds; other formats' last frames are cut.
  bool CutShort() const { return m_io.error != 0; }

 private:
  // The file as libsndfile's virtual I/O sees it. What is appended at its
  // end is gathered in `pending` and sent in large blocks (one write per
  // recording would cost more than the encoding); a read, the length, a
  // rewrite before the end and the close send what is gathered first.
  struct CFileIo {
    int fd = -1;
    int64_t position = 0;
    int error = 0;  // errno of the first failed read or write, 0 while none
    // Bytes written, `pending` included: the file's length as the writer
    // made it (after a failed write, the length that reached the file).
    int64_t end = 0;
    std::vector<char> pending;  // the last bytes up to `end`, not yet sent
    bool stream = false;
    bool wave = false;  // WAVE: sizes that libsndfile cannot know are set in its header
    // A stream that can block (a pipe, a socket, a terminal): each write
    // waits for room first, watching `stop`.
    bool waits = false;
    const volatile std::sig_atomic_t* stop = nullptr;
    bool stopSeen = false;
    std::chrono::steady_clock::time_point stopDeadline;  // the last wait, once stopSeen
    bool gaveUp = false;                                 // bytes dropped for the stop
  };
  bool IoFailed();
  // Sends what is gathered; the close calls it before the tags are written.
  bool FlushPending();
  bool OpenM4b(const CTrackTags& tags, uint64_t samples);

  struct sf_private_tag* m_file = nullptr;
  CFileIo m_io;
  EAudioFormat m_format = EAudioFormat::Wav;
  std::unique_ptr<CTrackTags> m_tags;  // written at the close
  uint64_t m_nSamples = 0;             // the file's length to come
  uint64_t m_nWritten = 0;             // samples written
  const volatile std::sig_atomic_t* m_stop = nullptr;
  std::unique_ptr<class CM4bWriter> m_m4b;
  std::unique_ptr<class IByteOutput> m_m4bOutput;
  std::string m_strError;
};
