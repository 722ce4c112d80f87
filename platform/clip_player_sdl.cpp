#include "platform/clip_player_sdl.h"

#define SDL_MAIN_HANDLED
#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "sounds/recordings.h"

// Three threads meet in CShared, under its one mutex:
// - the caller's (Play, Drain) appends samples and waits on cvCaller;
// - SDL's audio thread runs Feed whenever the device needs a buffer: it
//   takes samples from the queue (silence when it runs dry), notes the time
//   and wakes the caller when at most one buffer is left;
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

using CClock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// While a device is open, how often the device thread looks whether SDL
// has marked it gone. The idle close has a deadline of its own.
constexpr milliseconds WATCH{500};
// How long Drain waits for the device to close before the process ends.
constexpr milliseconds CLOSE_BOUND{1000};
// Calls of Feed a device makes before it counts as started: a stream may
// take a few buffers at once (what the driver and the server hold ahead)
// and then wait a long time.
constexpr uint64_t START_BUFFERS = 8;
// How long the constructor waits to learn whether the device opened.
constexpr milliseconds OPEN_WAIT{500};

microseconds SoundLength(uint64_t nSamples) {
  return microseconds(nSamples * 1000000 / RECORDING_RATE);
}

// Standard error goes to /dev/null while a device is looked for: the
// libraries behind SDL print their own complaints (libasound on a machine
// without a sound card prints eight lines); the one line of ours says what
// matters. The device thread begins it; whoever stops waiting may end it,
// so that a driver blocked forever does not keep standard error shut.
// Lines of ours go to the real standard error meanwhile.
class CQuietStderr {
 public:
  static void Begin() {
    std::lock_guard lock(s_mutex);
    if (s_nSaved >= 0) return;
    std::fflush(stderr);
    const int saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved >= 0 && null >= 0 && ::dup2(null, STDERR_FILENO) >= 0) {
      s_nSaved = saved;
    } else if (saved >= 0) {
      ::close(saved);
    }
    if (null >= 0) ::close(null);
  }
  static void End() {
    std::lock_guard lock(s_mutex);
    if (s_nSaved < 0) return;
    std::fflush(stderr);
    ::dup2(s_nSaved, STDERR_FILENO);
    ::close(s_nSaved);
    s_nSaved = -1;
  }
  // Writes one line of ours where standard error really goes.
  static void Say(const std::string& line) {
    std::lock_guard lock(s_mutex);
    std::fflush(stderr);
    const std::string text = "slogo: " + line + "\n";
    const int fd = s_nSaved >= 0 ? s_nSaved : STDERR_FILENO;
    // A failed write (a closed pipe) is not worth more than the line.
    [[maybe_unused]] ssize_t n = ::write(fd, text.data(), text.size());
  }

 private:
  static inline std::mutex s_mutex;
  static inline int s_nSaved = -1;
};

}  // namespace

struct CSdlClipPlayer::CShared {
  std::mutex mutex;
  std::condition_variable cvCaller;  // Feed and the device thread wake the caller
  std::condition_variable cvDevice;  // the caller wakes the device thread

  // The queue, in the device's format; Feed takes from `head`.
  std::vector<int16_t> queue;
  size_t head = 0;
  uint64_t nFeeds = 0;           // calls of Feed since the device opened
  uint64_t nSilence = 0;         // silent samples fed since the queue ran dry
  CClock::time_point tFed{};     // the last call of Feed
  CClock::time_point tPlayed{};  // the last Play

  // The device, as the device thread has it.
  enum class EDevice { NONE, OPENING, OPEN, CLOSING } device = EDevice::NONE;
  CClock::time_point tOpening{};  // when the open was asked for
  CClock::time_point tOpened{};
  std::string strDriver;
  bool bOpenFailed = false;  // the last open failed, for strReason
  bool bGone = false;        // SDL marked the open device gone
  std::string strReason;

  // Work for the device thread.
  bool bWantOpen = false;
  bool bWantRestart = false;  // restart the subsystem before opening
  bool bWantClose = false;
  bool bQuit = false;
  bool bDone = false;  // the device thread has ended

  // The caller's side.
  bool bSilent = false;               // no device in use: the caller keeps time
  CClock::time_point tSilentEnd{};    // when the silent sound ends
  CClock::time_point tLastAttempt{};  // the last reopen
  bool bEverOpened = false;
  bool bAnnounced = false;  // a "speaking silently" line is out, no "back" yet

  size_t Queued() const { return queue.size() - head; }
  bool Started() const { return nFeeds >= START_BUFFERS; }

  static void Feed(void* data, Uint8* stream, int len);
  void RunDevice();
  void AskOpen(bool bRestart, CClock::time_point now);
  void GoSilent(const char* what, const std::string& reason, CClock::time_point now);
  void TakeEvents(CClock::time_point now);
  bool WaitForDevice(std::unique_lock<std::mutex>& lock, size_t nAtMost, bool bTail);
  bool WaitForOpen(std::unique_lock<std::mutex>& lock);
};

void CSdlClipPlayer::CShared::Feed(void* data, Uint8* stream, int len) {
  auto* shared = static_cast<CShared*>(data);
  auto* out = reinterpret_cast<int16_t*>(stream);
  const size_t n = static_cast<size_t>(len) / sizeof(int16_t);
  std::lock_guard lock(shared->mutex);
  const size_t k = std::min(n, shared->Queued());
  if (k > 0) std::memcpy(out, shared->queue.data() + shared->head, k * sizeof(int16_t));
  std::fill(out + k, out + n, int16_t{0});
  shared->head += k;
  if (shared->head == shared->queue.size()) {
    shared->queue.clear();
    shared->head = 0;
  }
  shared->nSilence = k > 0 ? n - k : shared->nSilence + n;
  ++shared->nFeeds;
  shared->tFed = CClock::now();
  if (shared->Queued() <= BUFFER_SAMPLES || shared->nFeeds == START_BUFFERS) {
    shared->cvCaller.notify_all();
  }
}

void CSdlClipPlayer::CShared::RunDevice() {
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
      queue.clear();
      head = 0;
      cvCaller.notify_all();
      continue;
    }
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
        bInit = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
      }
      if (bInit) {
        SDL_AudioSpec want{};
        want.freq = static_cast<int>(RECORDING_RATE);
        want.format = AUDIO_S16SYS;
        want.channels = 1;
        want.samples = BUFFER_SAMPLES;
        want.callback = &CShared::Feed;
        want.userdata = this;
        // No changes allowed: SDL converts for the hardware if it must.
        id = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
      }
      if (id == 0) reason = SDL_GetError();
      CQuietStderr::End();
      const char* driver = id != 0 ? SDL_GetCurrentAudioDriver() : nullptr;
      lock.lock();
      // Feed runs only once the device is unpaused, with this state fresh.
      queue.clear();
      head = 0;
      nFeeds = 0;
      nSilence = 0;
      tFed = tOpened = CClock::now();
      bGone = false;
      if (id != 0) {
        device = EDevice::OPEN;
        strDriver = driver != nullptr ? driver : "";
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
    const CClock::time_point now = CClock::now();
    if (!bPlaying) {
      bGone = true;
      bWantClose = true;
      cvCaller.notify_all();
      continue;
    }
    CClock::time_point wake = now + WATCH;
    if (Queued() == 0 && nSilence >= TAIL_SAMPLES) {
      const CClock::time_point idleEnd = std::max(tPlayed, tOpened) + IDLE_CLOSE;
      if (now >= idleEnd) {
        bWantClose = true;
        continue;
      }
      wake = std::min(wake, idleEnd);
    }
    cvDevice.wait_until(lock, wake);
  }
  lock.unlock();
  if (bInit) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  lock.lock();
  bDone = true;
  cvCaller.notify_all();
}

void CSdlClipPlayer::CShared::AskOpen(bool bRestart, CClock::time_point now) {
  bWantOpen = true;
  bWantRestart = bWantRestart || bRestart;
  bOpenFailed = false;
  tOpening = now;
  cvDevice.notify_all();
}

// Stops using the device: what it had still to play is kept in time.
void CSdlClipPlayer::CShared::GoSilent(const char* what, const std::string& reason,
                                       CClock::time_point now) {
  if (!bSilent) {
    tSilentEnd = std::max(tSilentEnd, now) + SoundLength(Queued());
    bSilent = true;
  }
  queue.clear();
  head = 0;
  if (device == EDevice::OPEN) {
    bWantClose = true;
    cvDevice.notify_all();
  }
  if (!bAnnounced) {
    bAnnounced = true;
    CQuietStderr::Say(std::string(what) + " (" + reason + "); speaking silently");
  }
}

// What the device thread reported since the caller last looked.
void CSdlClipPlayer::CShared::TakeEvents(CClock::time_point now) {
  if (bOpenFailed) {
    bOpenFailed = false;
    if (!bSilent) GoSilent(bEverOpened ? "sound device lost" : "no sound device", strReason, now);
  }
  if (bGone) {
    bGone = false;
    if (!bSilent) GoSilent("sound device lost", "it stopped playing", now);
  }
}

// Waits until the device is open or its open has failed, START_GRACE from
// the request at most. False: speech is silent.
bool CSdlClipPlayer::CShared::WaitForOpen(std::unique_lock<std::mutex>& lock) {
  while (true) {
    const CClock::time_point now = CClock::now();
    TakeEvents(now);
    if (bSilent) return false;
    if (device == EDevice::OPEN) {
      bEverOpened = true;
      return true;
    }
    // Closed while idle, or being closed: open it again.
    if ((device == EDevice::NONE || device == EDevice::CLOSING) && !bWantOpen) {
      AskOpen(false, now);
    }
    const CClock::time_point deadline = tOpening + START_GRACE;
    if (now >= deadline) {
      CQuietStderr::End();
      GoSilent(bEverOpened ? "sound device lost" : "no sound device",
               "it did not open within " + std::to_string(START_GRACE.count()) + " ms", now);
      return false;
    }
    cvCaller.wait_until(lock, deadline);
  }
}

// Waits until at most nAtMost samples are queued (and, with bTail, the
// silent tail has been played), within the bounds the class describes.
// False: the device was given up, and the rest is silent time.
bool CSdlClipPlayer::CShared::WaitForDevice(std::unique_lock<std::mutex>& lock, size_t nAtMost,
                                            bool bTail) {
  if (!WaitForOpen(lock)) return false;
  while (true) {
    const CClock::time_point now = CClock::now();
    TakeEvents(now);
    if (bSilent) return false;
    if (Started() && bAnnounced) {
      bAnnounced = false;
      CQuietStderr::Say("sound is back (" + strDriver + ")");
    }
    if (Queued() <= nAtMost && (!bTail || nSilence >= TAIL_SAMPLES)) return true;
    CClock::time_point deadline;
    if (!Started()) {
      deadline = tOpened + START_GRACE;
      if (now >= deadline) {
        GoSilent("sound device stopped",
                 "it did not start within " + std::to_string(START_GRACE.count()) + " ms", now);
        return false;
      }
    } else {
      deadline = tFed + MARGIN;
      if (now >= deadline) {
        GoSilent("sound device stopped",
                 "it took no samples for " + std::to_string(MARGIN.count()) + " ms", now);
        return false;
      }
    }
    cvCaller.wait_until(lock, deadline);
  }
}

CSdlClipPlayer::CSdlClipPlayer() : m_shared(std::make_shared<CShared>()) {
  // The program catches SIGINT and SIGTERM itself.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Slogo");
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, "Speech");
  std::unique_lock lock(m_shared->mutex);
  CShared& s = *m_shared;
  s.AskOpen(true, CClock::now());
  // The thread keeps the state alive for as long as it may touch it.
  std::thread([shared = m_shared] { shared->RunDevice(); }).detach();
  // Usually the device opens, or is found missing, at once: say so now.
  // One that takes longer is waited for by the first Play.
  s.cvCaller.wait_for(lock, OPEN_WAIT,
                      [&] { return s.device == CShared::EDevice::OPEN || s.bOpenFailed; });
  s.TakeEvents(CClock::now());
}

CSdlClipPlayer::~CSdlClipPlayer() {
  std::unique_lock lock(m_shared->mutex);
  m_shared->bQuit = true;
  m_shared->cvDevice.notify_all();
  // A thread stuck in a driver is left behind with its own reference.
  m_shared->cvCaller.wait_for(lock, CLOSE_BOUND, [&] { return m_shared->bDone; });
}

std::string CSdlClipPlayer::DriverName() {
  std::unique_lock lock(m_shared->mutex);
  CShared& s = *m_shared;
  if (s.bSilent) return "";
  if (s.device == CShared::EDevice::NONE && !s.bWantOpen) return s.strDriver;  // closed while idle
  return s.WaitForOpen(lock) ? s.strDriver : "";
}

void CSdlClipPlayer::Play(std::string_view name) {
  const CRecording* recording = FindRecording(name);
  if (recording == nullptr) return;
  const std::span<const uint8_t> clip = RecordingSamples(*recording);
  std::unique_lock lock(m_shared->mutex);
  CShared& s = *m_shared;
  const CClock::time_point now = CClock::now();
  s.TakeEvents(now);
  s.tPlayed = now;
  if (s.bSilent) {
    if (s.device == CShared::EDevice::OPEN && !s.bWantClose) {
      // A reopened device: sound again from this clip on.
      s.bSilent = false;
    } else if (s.device == CShared::EDevice::NONE && !s.bWantOpen &&
               now - s.tLastAttempt >= REOPEN_INTERVAL) {
      s.tLastAttempt = now;
      s.AskOpen(true, now);  // heard from at a later clip
    }
  }
  bool bQueued = false;
  if (!s.bSilent && s.WaitForOpen(lock)) {
    s.queue.erase(s.queue.begin(), s.queue.begin() + static_cast<std::ptrdiff_t>(s.head));
    s.head = 0;
    const size_t n = s.queue.size();
    s.queue.resize(n + clip.size());
    std::transform(clip.begin(), clip.end(), s.queue.begin() + static_cast<std::ptrdiff_t>(n),
                   [](uint8_t sample) { return static_cast<int16_t>((sample - 128) * 256); });
    s.nSilence = 0;
    s.tPlayed = CClock::now();
    bQueued = true;
    if (s.WaitForDevice(lock, BUFFER_SAMPLES, false)) return;
  }
  // Silent: keep the time the clip would take (what was queued of it is
  // in tSilentEnd already).
  const CClock::time_point tNow = CClock::now();
  if (!bQueued) s.tSilentEnd = std::max(s.tSilentEnd, tNow) + SoundLength(clip.size());
  const CClock::time_point until = s.tSilentEnd - SoundLength(BUFFER_SAMPLES);
  lock.unlock();
  std::this_thread::sleep_until(until);
}

void CSdlClipPlayer::Drain() {
  std::unique_lock lock(m_shared->mutex);
  CShared& s = *m_shared;
  s.TakeEvents(CClock::now());
  if (!s.bSilent && s.device != CShared::EDevice::NONE) {
    if (s.WaitForDevice(lock, 0, true)) {
      // Every sample has been played: close, so that the driver lets go of
      // what it holds, and wait for it within a bound.
      s.bWantClose = true;
      s.cvDevice.notify_all();
      s.cvCaller.wait_for(lock, CLOSE_BOUND, [&] { return s.device == CShared::EDevice::NONE; });
      return;
    }
  }
  const CClock::time_point until = s.tSilentEnd;
  lock.unlock();
  std::this_thread::sleep_until(until);
}
