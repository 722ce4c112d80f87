#pragma once
// The clip player of the sound device, on SDL 2 audio.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/clip_player_device.h"

// Plays clips on the default sound device of the SDL audio driver that
// SDL_AUDIODRIVER (or the player's choice, see MakeClipPlayer) names, in
// 16-bit signed mono at the recordings' rate. Play converts each 8-bit
// sample exactly ((s - 128) * 256) and queues the clip behind the one still
// playing; SDL's audio thread takes it from that queue buffer by buffer, so
// consecutive clips join without a gap. Play returns while LEAD_SAMPLES are
// still ahead of the listener, so that a caller that is late by up to
// that much (a busy machine) leaves no gap.
//
// A start from silence takes nothing until the queue holds a whole device
// buffer, or START_HOLD has passed, or Drain waits: a short first clip is
// never padded with silence before the second.
//
// The device is opened, closed and reopened on a helper thread of the
// player, never on the caller's: a driver that blocks (a FIFO with no
// reader, a sound server that stopped answering) holds only that thread.
// The caller waits only on the player's own queue, with bounds:
// - a freshly opened device gets START_GRACE to open and start taking
//   samples (a suspended sink resuming, a headset waking);
// - a device that has started and then takes nothing for MARGIN is stuck.
// Either way, and when the device is lost or there is none, speech goes on
// silently at the real pace with one line on standard error, and the
// default device is tried again at a clip boundary every REOPEN_INTERVAL;
// one more line says when sound is back.
//
// While nothing is played for IDLE_CLOSE the device is closed, so that an
// idle reader costs nothing; the next Play opens it again. Drain waits until
// the last sample has been played, then closes the device, so that the
// driver flushes what it holds. One caller thread at a time.
//
// The listener is taken to hear a buffer one buffer after SDL asked for it
// (SDL plays one while the next is filled).
class CSdlClipPlayer final : public CDeviceClipPlayer {
 public:
  // `driver`: the SDL driver to use, or nullptr for SDL_AUDIODRIVER's (or
  // SDL's own choice).
  explicit CSdlClipPlayer(const char* driver = nullptr);

  // Samples in one device buffer: what the device takes from the queue at
  // a time.
  static constexpr uint32_t BUFFER_SAMPLES = 1024;
  // Sound ahead of the listener when Play returns (800 ms).
  static constexpr uint32_t LEAD_SAMPLES = 17640;
  // Silence played after the last sample before the device is closed: the
  // driver and the server hold about two buffers ahead of what is heard.
  static constexpr uint32_t TAIL_SAMPLES = 4 * BUFFER_SAMPLES;
};

// SDL was built with the audio driver `name`.
bool SdlHasDriver(const char* name);
