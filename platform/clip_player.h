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
  // plays nothing. Blocks on the device's own progress, not by polling; never
  // waits forever, even if the device vanishes or stops (a device that is
  // slow to start is waited for a few seconds). Between clips nothing needs
  // to be said about idleness: a player may close its device when Play has
  // not been called for a while, and opens it again on the next Play.
  virtual void Play(std::string_view name) = 0;

  // Waits until every clip handed over has been heard (or written), then
  // lets go of the device, so that nothing it holds is lost when the process
  // ends. Bounded by the length of the sound still to play plus a margin.
  // Called before the process ends; a later Play opens the device again.
  virtual void Drain() = 0;
};

// The player the program uses: a WAVE file when SLOGO_WAV names one,
// otherwise the sound device, speaking silently at the real pace (with one
// line on standard error) while there is no device that plays.
std::unique_ptr<IClipPlayer> MakeClipPlayer();
