#include "platform/clip_player_sdl.h"

#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <algorithm>
#include <cstring>

#include "sounds/recordings.h"

// Three threads meet in CDeviceQueue, under its one mutex:
// - the caller's (Play, Drain) appends samples and waits on cvCaller;
// - SDL's audio thread runs Feed whenever the device needs a buffer: it
//   takes samples from the queue (silence when it runs dry), notes the time
//   and wakes the caller when the queue is down to the lead;
// - the player's device thread runs every SDL call that can block in a
//   driver: initialising the subsystem, opening, closing; it also notices a
//   device that SDL reports gone, and closes the device when idle.
// Lock order: SDL's device lock, then ours (Feed runs inside SDL's). So no
// SDL function is ever called with our mutex held.
//
// Traps:
// - SDL keeps calling Feed at the real-time rate on a device it has marked
//   gone, so a lost device still paces; only a stuck driver stops Feed.
// - Closing a device joins SDL's audio thread; if that thread is stuck in
//   the driver, the close never returns. Only the device thread closes, and
//   nobody waits for it without a bound.
// - SDL's pulseaudio driver keeps one connection, made at subsystem start:
//   after the server restarts, only a new start of the subsystem reaches it.
//   Every reopen after a loss therefore restarts the subsystem.
// - On pipewire-pulse a stream ends with a few buffers of zero samples. In
//   16-bit signed that is silence; in 8-bit unsigned it was a full-scale
//   step. TAIL_SAMPLES of silence end every stream as well.

namespace {

using std::chrono::milliseconds;

// While a device is open, how often the device thread looks whether SDL
// has marked it gone. The idle close has a deadline of its own.
constexpr milliseconds WATCH{500};
// Calls of Feed a device makes before it counts as started: a stream may
// take a few buffers at once (what the driver and the server hold ahead)
// and then wait a long time.
constexpr uint64_t START_BUFFERS = 8;
constexpr uint32_t PIPEWIRE_LATENCY = 300;

struct CSdlQueue final : CDeviceQueue {
  CSdlQueue() : CDeviceQueue(CSdlClipPlayer::LEAD_SAMPLES, CSdlClipPlayer::TAIL_SAMPLES) {}

  std::string strWantDriver;  // empty: SDL_AUDIODRIVER's
  uint64_t nFeeds = 0;        // calls of Feed since the device opened

  static void Feed(void* data, Uint8* stream, int len);
  static void Run(std::shared_ptr<CDeviceQueue> shared);
  void RunDevice();
};

}  // namespace

void CSdlQueue::RunDevice() {
  std::unique_lock lock(mutex);
  bool bInit = false;
  SDL_AudioDeviceID id = 0;
  while (true) {
    if (bWantClose || (bQuit && id != 0)) {
      bWantClose = false;
      if (id != 0) {
        device = EDevice::CLOSING;
        lock.unlock();
        SDL_CloseAudioDevice(id);
        lock.lock();
        id = 0;
      }
      device = EDevice::NONE;
      DropQueue();
      clips.clear();
      SetHeard(static_cast<double>(nQueued), nQueued, false, CSoundClock::now());
      cvCaller.notify_all();
      continue;
    }
    // What SDL holds cannot be taken back: at most one buffer.
    bWantFlush = false;
    if (bQuit) break;
    if (bWantOpen && id == 0) {
      bWantOpen = false;
      const bool bRestart = bWantRestart || !bInit;
      bWantRestart = false;
      device = EDevice::OPENING;
      lock.unlock();
      std::string reason;
      CQuietStderr::Begin();
      if (bRestart) {
        if (bInit) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        if (!strWantDriver.empty()) SDL_SetHint(SDL_HINT_AUDIODRIVER, strWantDriver.c_str());
        bInit = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
      }
      if (bInit) {
        SDL_AudioSpec want{};
        want.freq = static_cast<int>(RECORDING_RATE);
        want.format = AUDIO_S16SYS;
        want.channels = 1;
        want.samples = CSdlClipPlayer::BUFFER_SAMPLES;
        want.callback = &CSdlQueue::Feed;
        want.userdata = this;
        // No changes allowed: SDL converts for the hardware if it must.
        id = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
      }
      if (id == 0) reason = SDL_GetError();
      CQuietStderr::End();
      const char* driver = id != 0 ? SDL_GetCurrentAudioDriver() : nullptr;
      lock.lock();
      // Feed runs only once the device is unpaused, with this state fresh.
      DropQueue();
      nFeeds = 0;
      bStarted = false;
      nSilence = 0;
      tFed = tOpened = CSoundClock::now();
      bGone = false;
      if (id != 0) {
        device = EDevice::OPEN;
        strDriver = driver != nullptr ? driver : "";
        // A buffer is heard once the one before it has played; SDL's
        // pipewire driver fills the buffer of the graph's cycle under way
        // (14 ms measured at the sink, against 46 ms for a whole buffer).
        nLatency = strDriver == "pipewire" ? PIPEWIRE_LATENCY : CSdlClipPlayer::BUFFER_SAMPLES;
        // The dummy driver plays into nothing: no driver or server holds
        // sound after its buffer.
        bNoTail = strDriver == "dummy";
        lock.unlock();
        SDL_PauseAudioDevice(id, 0);
        lock.lock();
      } else {
        device = EDevice::NONE;
        bOpenFailed = true;
        strReason = reason.empty() ? "no reason given" : reason;
      }
      cvCaller.notify_all();
      continue;
    }
    if (id == 0) {
      cvDevice.wait(lock);
      continue;
    }
    // A device is open: watch it.
    lock.unlock();
    const bool bPlaying = SDL_GetAudioDeviceStatus(id) == SDL_AUDIO_PLAYING;
    lock.lock();
    const CSoundClock::time_point now = CSoundClock::now();
    if (!bPlaying) {
      bGone = true;
      bWantClose = true;
      cvCaller.notify_all();
      continue;
    }
    CSoundClock::time_point wake = now + WATCH;
    if (Queued() == 0 && nSilence >= nTail) {
      const CSoundClock::time_point idleEnd =
          std::max(tPlayed, tOpened) + CDeviceClipPlayer::IDLE_CLOSE;
      if (now >= idleEnd) {
        bWantClose = true;
        continue;
      }
      wake = std::min(wake, idleEnd);
    }
    // A close or the end asked for while the lock was let go above woke
    // nobody: it is looked for before the wait, not at the next watch.
    cvDevice.wait_until(lock, wake, [&] { return bWantClose || bQuit; });
  }
  lock.unlock();
  if (bInit) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  lock.lock();
  bDone = true;
  cvCaller.notify_all();
}

void CSdlQueue::Feed(void* data, Uint8* stream, int len) {
  auto* shared = static_cast<CSdlQueue*>(data);
  auto* out = reinterpret_cast<int16_t*>(stream);
  const size_t n = static_cast<size_t>(len) / sizeof(int16_t);
  const CSoundClock::time_point now = CSoundClock::now();
  std::lock_guard lock(shared->mutex);
  // A start from silence waits for a whole buffer (or a while, or Drain).
  const bool bDry = shared->nSilence > 0 || shared->nFeeds == 0;
  const bool bHold = bDry && shared->Queued() < n && !shared->bDrainWanted &&
                     now - shared->tFirstQueued < CDeviceClipPlayer::START_HOLD;
  const uint64_t first = shared->nTaken;
  const size_t k = bHold ? 0 : shared->Take(out, n);
  std::fill(out + k, out + n, int16_t{0});
  shared->nSilence = k > 0 ? n - k : shared->nSilence + n;
  shared->SetHeard(static_cast<double>(first) - shared->nLatency, first + k, true, now);
  ++shared->nFeeds;
  shared->bStarted = shared->nFeeds >= START_BUFFERS;
  shared->tFed = now;
  if (shared->Queued() <= shared->nAhead || shared->nFeeds == START_BUFFERS ||
      shared->nSilence >= shared->nTail) {
    shared->cvCaller.notify_all();
  }
}

void CSdlQueue::Run(std::shared_ptr<CDeviceQueue> shared) {
  static_cast<CSdlQueue&>(*shared).RunDevice();
}

CSdlClipPlayer::CSdlClipPlayer(const char* driver)
    : CDeviceClipPlayer(
          [driver] {
            // The program catches SIGINT and SIGTERM itself.
            SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
            SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Slogo");
            SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, "Speech");
            auto shared = std::make_shared<CSdlQueue>();
            if (driver != nullptr) shared->strWantDriver = driver;
            return shared;
          }(),
          &CSdlQueue::Run) {}

bool SdlHasDriver(const char* name) {
  for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i) {
    if (std::strcmp(SDL_GetAudioDriver(i), name) == 0) return true;
  }
  return false;
}
