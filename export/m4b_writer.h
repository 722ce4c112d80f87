#pragma once
// An audiobook in MP4 (.m4b) through FFmpeg's libraries: the speech in AAC
// (libavcodec's own encoder), mono, 22050 Hz, about 48 kbit/s, its tags in
// the file's iTunes-style metadata (title, artist, album, genre, track), the
// cover as an attached picture ("covr", JPEG or PNG), and the chapters both
// as a chapter text track and as a Nero "chpl" list, so that players of
// either kind find them.
//
// The muxer seeks back to finish the file (the "mdat" size, then "moov" at
// the end), so the output must be a file, not a pipe.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "export/track_tags.h"

// Where the muxer's bytes go.
class IByteOutput {
 public:
  virtual ~IByteOutput() = default;
  // Writes `count` bytes at the current position; the number written.
  virtual int64_t Write(const void* data, int64_t count) = 0;
  // As lseek; -1 on failure.
  virtual int64_t Seek(int64_t offset, int whence) = 0;
  virtual int64_t Length() = 0;
};

class CM4bWriter {
 public:
  CM4bWriter();
  ~CM4bWriter();
  CM4bWriter(const CM4bWriter&) = delete;
  CM4bWriter& operator=(const CM4bWriter&) = delete;

  // Starts the file on `out` with its tags and chapters, which must be
  // known now: the muxer lays out their tracks before the first sample.
  // False with Error() set when FFmpeg refuses.
  bool Open(IByteOutput& out, const CTrackTags& tags, uint64_t samples);
  // Encodes `count` samples, 16-bit as CSoundFileWriter takes them.
  bool Write(const int16_t* samples, size_t count);
  // Encodes what is left and finishes the file, `samples` long (fewer than
  // Open was told when the export was cut short: the "chpl" list leaves out
  // the chapters after them, though the chapter track, written with the
  // header, has them all); safe to call twice.
  bool Close(uint64_t samples);
  const std::string& Error() const { return m_strError; }

 private:
  struct CState;
  bool Encode(bool last);
  bool Fail(const std::string& what, int error);
  std::unique_ptr<CState> m_state;
  std::string m_strError;
};
