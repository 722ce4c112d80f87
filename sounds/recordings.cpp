#include "sounds/recordings.h"

#include <algorithm>

// AllRecordings() is generated from the .wav files by embed_recordings.

const CRecording* FindRecording(std::string_view name) {
  const std::span<const CRecording> all = ActiveRecordings();
  const auto it = std::lower_bound(
      all.begin(), all.end(), name,
      [](const CRecording& r, std::string_view n) { return std::string_view(r.name) < n; });
  return it != all.end() && it->name == name ? &*it : nullptr;
}
