#pragma once
// The clip player of SLOGO_WAV=FILE: speech rendered into a WAVE file.

#include <cstdint>
#include <span>
#include <string>

#include "platform/clip_player.h"

// Appends every clip played to one WAVE file in the recordings' own format,
// with nothing between clips, and returns at once.
//
// The file is complete and valid after every Play: the samples are written
// first and the header's sizes after them, so a process that ends at any
// point (_exit, a signal, a crash) leaves a file whose header counts exactly
// the samples of the clips it finished. Not for use from several threads.
class CWavFileClipPlayer final : public IClipPlayer {
 public:
  // Creates or truncates the file at `path` and writes the header of a file
  // with no samples. When that fails, IsOpen() is false, Error() says why,
  // and Play writes nothing.
  explicit CWavFileClipPlayer(const std::string& path);
  ~CWavFileClipPlayer() override;

  CWavFileClipPlayer(const CWavFileClipPlayer&) = delete;
  CWavFileClipPlayer& operator=(const CWavFileClipPlayer&) = delete;

  bool IsOpen() const { return m_nFd >= 0; }
  const std::string& Error() const { return m_strError; }

  void Play(std::string_view name) override;
  // Every Play is on disk when it returns: nothing to wait for.
  void Drain() override {}
  bool KeepsRealTime() const override { return false; }

 private:
  // Appends `samples` and then counts them in the header. A failed write
  // prints one line on standard error, cuts the file back to the samples
  // already counted, and stops the recording; the file stays valid.
  void Append(std::span<const uint8_t> samples);
  bool WriteAt(const uint8_t* data, size_t size, uint64_t offset);
  bool WriteHeader();
  void Stop(const std::string& why);

  std::string m_strPath;
  std::string m_strError;
  int m_nFd = -1;
  uint32_t m_nSamples = 0;  // samples in the file, as its header says
};
