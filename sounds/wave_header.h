#pragma once
// The header of a WAVE file in the recordings' own format: the one header a
// recording may have, and the one the WAVE writer puts before what it voices.
//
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
//       44     n  the samples
//
// No pad byte follows an odd n: the recordings have none either.
//
// n is at most MAX_WAVE_SAMPLES, the largest whose RIFF size 36 + n still
// fits its 32-bit field: some 54 hours of speech.

#include <array>
#include <cstdint>
#include <cstring>

#include "sounds/recordings.h"

inline constexpr uint32_t MAX_WAVE_SAMPLES = UINT32_MAX - 36;

inline std::array<uint8_t, WAVE_HEADER_SIZE> WaveHeader(uint32_t nSamples) {
  std::array<uint8_t, WAVE_HEADER_SIZE> h{};
  size_t at = 0;
  const auto tag = [&](const char* t) {
    std::memcpy(&h[at], t, 4);
    at += 4;
  };
  const auto le = [&](uint32_t v, int bytes) {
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
