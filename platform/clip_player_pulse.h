#pragma once
// The clip player of the sound device on a pulse sound server (PulseAudio,
// or PipeWire's pulse server), through libpulse's stream API.

#include <chrono>
#include <cstdint>

#include "platform/clip_player_device.h"

// Plays clips into one playback stream of the default sink, in 16-bit
// signed mono at the recordings' rate, with the same promises as
// CSdlClipPlayer (bounded waits, silent speech with one line while there is
// no server, a reconnect every REOPEN_INTERVAL, the idle close, Drain).
//
// The stream holds BUFFER_SAMPLES (372 ms) and the server asks for more in
// steps of REQUEST_SAMPLES, so that reader and server wake about ten times
// a second. The server starts the stream only once it holds a whole
// buffer (or Drain waits, or no clip has come for START_HOLD), and after
// an underrun it waits for a whole buffer again: a start is never padded
// with silence. The listener's position is the stream's: what has been
// written less its latency as the server reports it.
class CPulseClipPlayer final : public CDeviceClipPlayer {
 public:
  CPulseClipPlayer();

  static constexpr uint32_t BUFFER_SAMPLES = 8192;
  // Sound ahead of the listener when Play returns (800 ms): the stream's
  // buffer and a little more, waiting in the player's queue.
  static constexpr uint32_t LEAD_SAMPLES = 17640;
  static constexpr uint32_t REQUEST_SAMPLES = 2048;
  static constexpr uint32_t TAIL_SAMPLES = 2048;
  static constexpr uint32_t PRIME_SAMPLES = 4096;
};

// Which pulse server answers on this session, asked within `bound`.
enum class EPulseServer { NONE, PULSEAUDIO, PIPEWIRE };
EPulseServer ProbePulseServer(std::chrono::milliseconds bound);
