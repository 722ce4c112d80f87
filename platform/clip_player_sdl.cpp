#include "platform/clip_player_sdl.h"

#define SDL_MAIN_HANDLED
#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "sounds/recordings.h"

// How the device is fed. SDL's own thread takes one device buffer
// (BUFFER_SAMPLES bytes) from the queue whenever the device needs more, and
// fills with silence when the queue runs dry. Play queues its clip and
// returns once at most one buffer of it is left in the queue: the caller then
// has about one buffer's time (46 ms) to come back with the next clip before
// the device would have to pad the tail of this one with silence.
//
// Traps:
// - A vanished device (SDL_GetAudioDeviceStatus no longer playing) still
//   drains its queue at the real-time rate on SDL's thread, so it can be
//   closed safely. A device whose driver is stuck takes nothing; closing it
//   would join SDL's thread inside the driver and might never return, so it
//   is left open and only time is kept.
// - The dummy driver and a vanished device pace with integer milliseconds
//   (46 for 46.4): they run about 1% fast, never slow.

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr milliseconds POLL{1};
// A reopened device that is lost again this soon is given up for the dummy
// driver instead of being reopened over and over.
constexpr std::chrono::seconds REOPEN_LIFETIME{10};

microseconds SoundLength(uint64_t nSamples) {
  return microseconds(nSamples * 1000000 / RECORDING_RATE);
}

// Standard error goes to /dev/null for one scope. The libraries behind SDL
// print their own complaints there while a device is looked for (libasound
// on a machine without a sound card prints eight lines); the one line of
// ours says what matters. Only around device opening, which happens on the
// program's one thread.
class CQuietStderr {
 public:
  CQuietStderr() {
    std::fflush(stderr);
    m_nSaved = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (m_nSaved >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
    if (null >= 0) ::close(null);
  }
  ~CQuietStderr() {
    std::fflush(stderr);
    if (m_nSaved < 0) return;
    ::dup2(m_nSaved, STDERR_FILENO);
    ::close(m_nSaved);
  }
  CQuietStderr(const CQuietStderr&) = delete;
  CQuietStderr& operator=(const CQuietStderr&) = delete;

 private:
  int m_nSaved = -1;
};

}  // namespace

CSdlClipPlayer::CSdlClipPlayer() {
  // The program catches SIGINT and SIGTERM itself.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Slogo");
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, "Speech");
  {
    CQuietStderr quiet;
    m_bAudioInit = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  }
  if (m_bAudioInit && OpenDevice()) {
    m_bDummy = DriverName() == "dummy";  // chosen by SDL_AUDIODRIVER: no warning
    return;
  }
  OpenDummy(SDL_GetError(), "no sound device");
}

CSdlClipPlayer::~CSdlClipPlayer() {
  if (m_bStuck) return;  // see the traps above: SDL stays as it is
  CloseDevice();
  if (m_bAudioInit) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

std::string CSdlClipPlayer::DriverName() const {
  const char* name = m_nDevice != 0 ? SDL_GetCurrentAudioDriver() : nullptr;
  return name != nullptr ? name : "";
}

bool CSdlClipPlayer::OpenDevice() {
  CQuietStderr quiet;
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(RECORDING_RATE);
  want.format = AUDIO_U8;
  want.channels = 1;
  want.samples = BUFFER_SAMPLES;
  want.callback = nullptr;  // fed with SDL_QueueAudio
  // No changes allowed: SDL converts for the hardware if it must.
  m_nDevice = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
  if (m_nDevice == 0) return false;
  SDL_PauseAudioDevice(m_nDevice, 0);
  return true;
}

void CSdlClipPlayer::CloseDevice() {
  if (m_nDevice != 0) SDL_CloseAudioDevice(m_nDevice);
  m_nDevice = 0;
}

void CSdlClipPlayer::OpenDummy(const std::string& reason, const char* what) {
  CloseDevice();
  if (m_bAudioInit) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  // The override wins over SDL_AUDIODRIVER, and only for this start.
  SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
  {
    CQuietStderr quiet;
    m_bAudioInit = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  }
  SDL_ResetHint(SDL_HINT_AUDIODRIVER);
  m_bDummy = true;
  if (m_bAudioInit) OpenDevice();  // should it fail, Play keeps time itself
  Warn(reason, what);
}

void CSdlClipPlayer::LoseDevice(const std::string& reason) {
  CloseDevice();
  const CClock::time_point now = CClock::now();
  const bool bFlapping = m_tReopened != CClock::time_point{} && now - m_tReopened < REOPEN_LIFETIME;
  // The sound server restarted, or the default device is another one now.
  if (!m_bDummy && !bFlapping && OpenDevice()) {
    m_tReopened = now;
    return;
  }
  OpenDummy(reason, "sound device lost");
}

void CSdlClipPlayer::AbandonDevice() {
  // Both take only the device lock, which a stuck driver thread does not hold.
  SDL_PauseAudioDevice(m_nDevice, 1);
  SDL_ClearQueuedAudio(m_nDevice);
  m_nDevice = 0;
  m_bStuck = true;
  Warn("it took no samples for " + std::to_string(MARGIN.count()) + " ms", "sound device stopped");
}

void CSdlClipPlayer::Warn(const std::string& reason, const char* what) {
  if (m_bWarned) return;
  m_bWarned = true;
  std::fprintf(stderr, "slogo: %s (%s); speaking silently\n", what,
               reason.empty() ? "no reason given" : reason.c_str());
  std::fflush(stderr);
}

bool CSdlClipPlayer::DeviceStopped() const {
  return SDL_GetAudioDeviceStatus(m_nDevice) != SDL_AUDIO_PLAYING;
}

void CSdlClipPlayer::Play(std::string_view name) {
  const CRecording* recording = FindRecording(name);
  if (recording == nullptr) return;
  const std::span<const uint8_t> clip = RecordingSamples(*recording);
  if (m_nDevice != 0 && DeviceStopped()) LoseDevice("it stopped playing");
  if (m_nDevice != 0 && SDL_QueueAudio(m_nDevice, clip.data(), clip.size()) != 0) {
    LoseDevice(SDL_GetError());
    if (m_nDevice != 0) SDL_QueueAudio(m_nDevice, clip.data(), clip.size());
  }
  if (m_nDevice == 0) {
    std::this_thread::sleep_for(SoundLength(clip.size()));  // no device: keep time
    return;
  }
  WaitUntilQueuedAtMost(BUFFER_SAMPLES, clip);
}

void CSdlClipPlayer::Drain() {
  if (m_nDevice == 0) return;
  WaitUntilQueuedAtMost(0, {});
  // The queue is empty: the device holds the last buffer it took, and its
  // driver may hold one more ahead of it.
  if (m_nDevice != 0) std::this_thread::sleep_for(2 * SoundLength(BUFFER_SAMPLES));
}

// Waits until the queue holds at most nBytes; `clip` is the clip just queued,
// whose unheard rest moves to the new device if this one vanishes meanwhile.
// Returns by the length of what was queued plus MARGIN at the latest.
void CSdlClipPlayer::WaitUntilQueuedAtMost(uint32_t nBytes, std::span<const uint8_t> clip) {
  uint32_t nQueued = SDL_GetQueuedAudioSize(m_nDevice);
  CClock::time_point tMoved = CClock::now();
  const CClock::time_point tDeadline = tMoved + SoundLength(nQueued) + MARGIN;
  while (nQueued > nBytes) {
    std::this_thread::sleep_for(POLL);
    const CClock::time_point now = CClock::now();
    // Taking samples, but slower than real time: wait no longer.
    if (now > tDeadline) return;
    if (DeviceStopped()) {
      // The queue's tail is the end of this clip (the one before it, if any,
      // is at most one buffer ahead and is lost with the device).
      const size_t nLeft = std::min<size_t>(nQueued, clip.size());
      LoseDevice("it stopped playing");
      if (m_nDevice == 0) return;
      SDL_QueueAudio(m_nDevice, clip.data() + clip.size() - nLeft, nLeft);
      nQueued = SDL_GetQueuedAudioSize(m_nDevice);
      tMoved = now;
      continue;
    }
    const uint32_t n = SDL_GetQueuedAudioSize(m_nDevice);
    if (n != nQueued) {
      nQueued = n;
      tMoved = now;
    } else if (now - tMoved > MARGIN) {
      AbandonDevice();
      return;
    }
  }
}
