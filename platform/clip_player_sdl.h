#pragma once
// The clip player of the sound device, on SDL 2 audio.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/clip_player.h"

// Plays clips on the default sound device of the SDL audio driver that
// SDL_AUDIODRIVER chooses, in 16-bit signed mono at the recordings' rate.
// Play converts each 8-bit sample exactly ((s - 128) * 256) and queues the
// clip behind the one still playing; SDL's audio thread takes it from that
// queue buffer by buffer, so consecutive clips join without a gap.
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
class CSdlClipPlayer final : public IClipPlayer {
 public:
  CSdlClipPlayer();
  ~CSdlClipPlayer() override;

  CSdlClipPlayer(const CSdlClipPlayer&) = delete;
  CSdlClipPlayer& operator=(const CSdlClipPlayer&) = delete;

  void Play(std::string_view name) override;
  void Drain() override;

  // Samples in one device buffer: what the device takes from the queue at
  // a time, and so how early Play returns before its clip has been heard.
  static constexpr uint32_t BUFFER_SAMPLES = 1024;
  // How long a device that has been taking samples may stop before it is
  // given up.
  static constexpr std::chrono::milliseconds MARGIN{1000};
  // How long a device may take to open and to start taking samples.
  static constexpr std::chrono::milliseconds START_GRACE{5000};
  // How often a lost device is looked for again while speaking silently.
  static constexpr std::chrono::milliseconds REOPEN_INTERVAL{3000};
  // How long the device stays open with nothing to play.
  static constexpr std::chrono::milliseconds IDLE_CLOSE{2000};
  // Silence played after the last sample before the device is closed: the
  // driver and the server hold about two buffers ahead of what is heard.
  static constexpr uint32_t TAIL_SAMPLES = 4 * BUFFER_SAMPLES;

  // The SDL driver in use ("pulseaudio", "dummy", ...), or "" while speech
  // is silent. Waits for a device being opened (START_GRACE at most).
  std::string DriverName();

  struct CShared;

 private:
  std::shared_ptr<CShared> m_shared;  // with the helper thread and SDL's
};
