#pragma once
// The clip player of the sound device, on SDL 2 audio.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "platform/clip_player.h"

// Plays clips on the default sound device of the SDL audio driver that
// SDL_AUDIODRIVER chooses, opened once for the recordings' own format
// (unsigned 8-bit, mono, 22050 Hz) and kept open; Play queues a clip behind
// the one still playing, so consecutive clips join without a gap.
//
// There is always a voice, even a silent one: with no usable device the
// player falls back to SDL's "dummy" driver, which discards samples at the
// real-time rate, and prints one line on standard error. A device that
// vanishes while speaking (headset unplugged, sound server restarted) is
// closed and the default device reopened, or the dummy driver taken, again
// with one line. Play and Drain never wait much longer than the sound they
// wait for (MARGIN). One instance at a time; not for use from several
// threads.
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
  // How much longer than the sound it waits for Play or Drain may wait, and
  // how long a device may take no samples before it is given up.
  static constexpr std::chrono::milliseconds MARGIN{1000};

  // The SDL driver in use ("pulseaudio", "dummy", ...), or "" when no device
  // is left and Play only keeps time.
  std::string DriverName() const;

 private:
  using CClock = std::chrono::steady_clock;

  bool OpenDevice();
  void CloseDevice();
  void OpenDummy(const std::string& reason, const char* what);
  void LoseDevice(const std::string& reason);
  void AbandonDevice();
  void WaitUntilQueuedAtMost(uint32_t nBytes, std::span<const uint8_t> clip);
  bool DeviceStopped() const;
  void Warn(const std::string& reason, const char* what);

  uint32_t m_nDevice = 0;            // SDL_AudioDeviceID; 0: none, Play only keeps time
  bool m_bAudioInit = false;         // the SDL audio subsystem is initialised
  bool m_bDummy = false;             // the silent driver is in use
  bool m_bStuck = false;             // a device stopped taking samples and was left open
  bool m_bWarned = false;            // the one line on standard error is out
  CClock::time_point m_tReopened{};  // when a lost device was last reopened
};
