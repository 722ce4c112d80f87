#pragma once
// The clip player: how a unit recording reaches the listener.
//
// One interface, one file per implementation:
//   clip_player_sdl.cpp   the sound device, through SDL 2 audio
//   clip_player_wav.cpp   a WAVE file (SLOGO_WAV), for rendering and tests
//   tests/reader/test_services.h        CRecordingClipPlayer, a list of
//                                       names, for the core's tests

#include <memory>
#include <string_view>

class IClipPlayer {
 public:
  virtual ~IClipPlayer() = default;

  // Plays the recording of the unit `name` to its end, as far as the caller
  // can tell: returns when the clip has been handed over in full and at most
  // one device buffer of it is still to be heard, so that the next clip joins
  // it without a gap. Clips are never cut and never overlap. An unknown name
  // plays nothing. Never waits forever, even if the device vanishes.
  virtual void Play(std::string_view name) = 0;

  // Waits until every clip handed over has been heard (or written). Called
  // once before the process ends.
  virtual void Drain() = 0;
};

// The player the program uses: a WAVE file when SLOGO_WAV names one,
// otherwise the sound device, falling back to SDL's silent "dummy" driver
// (with one line on standard error) when there is no device.
std::unique_ptr<IClipPlayer> MakeClipPlayer();
