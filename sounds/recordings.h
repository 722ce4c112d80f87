#pragma once
// The 94 unit recordings, compiled into the program.
//
// Each recording is the complete image of a WAVE file: the 44-byte header of
// a PCM, mono, 22050 Hz, 8-bit unsigned file followed by its samples, with no
// other chunk and no pad byte. Nothing is read from disk to play them.

#include <cstdint>
#include <span>
#include <string_view>

struct CRecording {
  const char* name;      // the unit name, "A" .. "QVI", "NA", "NA2"
  const uint8_t* image;  // the whole WAVE image
  uint32_t size;         // bytes in image: 44 + number of samples
};

inline constexpr uint32_t WAVE_HEADER_SIZE = 44;
inline constexpr uint32_t RECORDING_RATE = 22050;
inline constexpr uint8_t SILENCE_LEVEL = 130;

// All 94 recordings, sorted by name.
std::span<const CRecording> AllRecordings();

// The recordings as they are voiced now: AllRecordings(), or their set
// stretched to the reading speed (sounds/unit_speed.h), in the same order.
std::span<const CRecording> ActiveRecordings();

// The unit as it is voiced now (ActiveRecordings()), or nullptr when no
// recording has that name.
const CRecording* FindRecording(std::string_view name);

// The samples of a recording: everything after its 44-byte header.
inline std::span<const uint8_t> RecordingSamples(const CRecording& r) {
  return {r.image + WAVE_HEADER_SIZE, r.size - WAVE_HEADER_SIZE};
}
