#pragma once
// The clip player: how a unit recording reaches the listener.
//
// One interface, one file per implementation:
//   clip_player_pulse.cpp the sound device on a pulse sound server (libpulse)
//   clip_player_sdl.cpp   the sound device, through SDL 2 audio
//   clip_player_device.cpp  what the two share: the queue, waits, silence
//   clip_player_wav.cpp   a WAVE file (SLOGO_WAV), for rendering and tests
//   tests/reader/test_services.h        CRecordingClipPlayer, a list of
//                                       names, for the core's tests

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

class IClipPlayer {
 public:
  virtual ~IClipPlayer() = default;

  // Plays the recording of the unit `name` to its end, as far as the caller
  // can tell: returns when the clip has been handed over in full and the
  // sound queued ahead of the listener is down to the player's lead (a
  // quarter of a second or more on a device), so that the next clip joins
  // it without a gap. Clips never overlap and are cut only by Silence. An unknown name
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

  // Someone listens at the real pace (a device); false for a player that
  // writes what it plays and returns at once, which nothing need wait for.
  virtual bool KeepsRealTime() const { return true; }

  // Where the listener is. Clips are numbered from 0 in the order Play
  // queued them (an unknown name gets no number). A player that plays each
  // clip before Play returns keeps the defaults: every clip is heard at once.
  //
  // The sound handed over and not yet heard.
  virtual std::chrono::steady_clock::duration Ahead() {
    return std::chrono::steady_clock::duration::zero();
  }
  // The number the next clip played will get.
  virtual uint64_t NextClip() { return 0; }
  // How long until clip `clip` begins to be heard: zero or less once it has
  // (or was dropped, or when nothing is queued ahead of a clip not played
  // yet); nullopt while the device cannot tell yet (a stream that has not
  // started, a clip not played yet behind others).
  virtual std::optional<std::chrono::steady_clock::duration> UntilHeard(uint64_t /*clip*/) {
    return std::chrono::steady_clock::duration::zero();
  }
  // Drops every sample not yet heard, the rest of the clip sounding now
  // included, so that the device falls silent at once (within 50 ms where
  // it lets go of what it holds); returns the number of the first clip of
  // which nothing was heard (NextClip() when every clip was). The device
  // stays open for the next Play.
  virtual uint64_t Silence() { return NextClip(); }
  // As Silence, but the clip sounding now plays to its end: only the clips
  // of which nothing has been heard are dropped, and a Drain after it waits
  // for that end alone (an exit ends on a whole unit). Returns the number of
  // the first clip dropped.
  virtual uint64_t SilenceAfterSounding() { return Silence(); }
};

// The player the program uses: a WAVE file when SLOGO_WAV names one,
// otherwise the sound device, speaking silently at the real pace (with one
// line on standard error) while there is no device that plays.
std::unique_ptr<IClipPlayer> MakeClipPlayer();
