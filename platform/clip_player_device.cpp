#include "platform/clip_player_device.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <thread>

#include "sounds/recordings.h"

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// How long the constructor waits to learn whether the device opened.
constexpr milliseconds OPEN_WAIT{500};
// How long Drain and the destructor wait for the device to close.
constexpr milliseconds CLOSE_BOUND{1000};
// How long a kept end plays on after it is heard before the close: a server
// mixes in periods (PipeWire's of 256 frames), and the close loses a period
// begun and not finished.
constexpr milliseconds KEPT_MARGIN{15};

microseconds SoundLength(uint64_t nSamples) {
  return microseconds(nSamples * 1000000 / RECORDING_RATE);
}

std::mutex s_quietMutex;
int s_nQuietSaved = -1;

}  // namespace

void CQuietStderr::Begin() {
  std::lock_guard lock(s_quietMutex);
  if (s_nQuietSaved >= 0) return;
  std::fflush(stderr);
  const int saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved >= 0 && null >= 0 && ::dup2(null, STDERR_FILENO) >= 0) {
    s_nQuietSaved = saved;
  } else if (saved >= 0) {
    ::close(saved);
  }
  if (null >= 0) ::close(null);
}

void CQuietStderr::End() {
  std::lock_guard lock(s_quietMutex);
  if (s_nQuietSaved < 0) return;
  std::fflush(stderr);
  ::dup2(s_nQuietSaved, STDERR_FILENO);
  ::close(s_nQuietSaved);
  s_nQuietSaved = -1;
}

void CQuietStderr::Say(const std::string& line) {
  std::lock_guard lock(s_quietMutex);
  std::fflush(stderr);
  const std::string text = "slogo: " + line + "\n";
  const int fd = s_nQuietSaved >= 0 ? s_nQuietSaved : STDERR_FILENO;
  // A failed write (a closed pipe) is not worth more than the line.
  [[maybe_unused]] ssize_t n = ::write(fd, text.data(), text.size());
}

size_t CDeviceQueue::Take(int16_t* out, size_t n) {
  const size_t k = std::min(n, Queued());
  if (k > 0) std::memcpy(out, queue.data() + head, k * sizeof(int16_t));
  head += k;
  nTaken += k;
  if (head == queue.size()) {
    queue.clear();
    head = 0;
  }
  return k;
}

void CDeviceQueue::DropQueue() {
  nTaken += Queued();
  queue.clear();
  head = 0;
}

void CDeviceQueue::SetHeard(double heard, uint64_t limit, bool running,
                            CSoundClock::time_point now) {
  nHeard = heard;
  nHeardLimit = limit;
  bRunning = running;
  tHeard = now;
}

double CDeviceQueue::HeardAt(CSoundClock::time_point now) const {
  double heard = nHeard;
  if (bRunning && now > tHeard) {
    heard += std::chrono::duration<double>(now - tHeard).count() * RECORDING_RATE;
  }
  return std::min(heard, static_cast<double>(nHeardLimit));
}

void CDeviceQueue::ForgetHeard(CSoundClock::time_point now) {
  const double heard = HeardAt(now);
  while (!clips.empty() && static_cast<double>(clips.front().start) < heard) clips.pop_front();
}

void CDeviceQueue::AskOpen(bool bRestart, CSoundClock::time_point now) {
  bWantOpen = true;
  bWantRestart = bWantRestart || bRestart;
  bOpenFailed = false;
  tOpening = now;
  WakeDevice();
}

// Stops using the device: what it had still to play is kept in time.
void CDeviceQueue::GoSilent(const char* what, const std::string& reason,
                            CSoundClock::time_point now) {
  if (!bSilent) {
    tSilentEnd = std::max(tSilentEnd, now) + SoundLength(Queued());
    bSilent = true;
  }
  DropQueue();
  // What the device still held is not heard: the clips count as over.
  clips.clear();
  SetHeard(static_cast<double>(nQueued), nQueued, false, now);
  if (device == EDevice::OPEN) {
    bWantClose = true;
    WakeDevice();
  }
  if (!bAnnounced) {
    bAnnounced = true;
    CQuietStderr::Say(std::string(what) + " (" + reason + "); speaking silently");
  }
}

// What the device thread reported since the caller last looked.
void CDeviceQueue::TakeEvents(CSoundClock::time_point now) {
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
bool CDeviceQueue::WaitForOpen(std::unique_lock<std::mutex>& lock) {
  constexpr auto START_GRACE = CDeviceClipPlayer::START_GRACE;
  while (true) {
    const CSoundClock::time_point now = CSoundClock::now();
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
    const CSoundClock::time_point deadline = tOpening + START_GRACE;
    if (now >= deadline) {
      CQuietStderr::End();
      GoSilent(bEverOpened ? "sound device lost" : "no sound device",
               "it did not open within " + std::to_string(START_GRACE.count()) + " ms", now);
      return false;
    }
    cvCaller.wait_until(lock, deadline);
  }
}

// Waits until at most the lead is ahead of the listener (with bTail: until
// everything and the silent tail have been played), within the bounds the
// class describes. False: the device was given up, and the rest is silent
// time.
bool CDeviceQueue::WaitForDevice(std::unique_lock<std::mutex>& lock, bool bTail) {
  constexpr auto START_GRACE = CDeviceClipPlayer::START_GRACE;
  constexpr auto MARGIN = CDeviceClipPlayer::MARGIN;
  if (!WaitForOpen(lock)) return false;
  while (true) {
    const CSoundClock::time_point now = CSoundClock::now();
    TakeEvents(now);
    if (bSilent) return false;
    if (bStarted && bAnnounced) {
      bAnnounced = false;
      CQuietStderr::Say("sound is back (" + strDriver + ")");
    }
    const double heard = HeardAt(now);
    const double ahead = static_cast<double>(nQueued) - heard;
    // A kept end is played KEPT_MARGIN after it is heard, where the device
    // can let go of what it holds after it and says where the listener is;
    // elsewhere the tail is played as after any last sample.
    const bool bKept = bKeptEnd && bFlushes;
    if (bKept && heard >= static_cast<double>(nKeptEnd) &&
        tKeptHeard == CSoundClock::time_point{}) {
      tKeptHeard = now;
    }
    const bool bKeptHeard = bKept && tKeptHeard != CSoundClock::time_point{};
    const bool bPlayedOut = (Queued() == 0 && nSilence >= (bNoTail ? 1 : nTail)) ||
                            (bKeptHeard && now >= tKeptHeard + KEPT_MARGIN);
    if (bTail ? bPlayedOut : ahead <= static_cast<double>(nAhead)) {
      if (bTail && bAnnounced) {
        // Played to the end: sound was back, whether or not a wait saw it start.
        bAnnounced = false;
        CQuietStderr::Say("sound is back (" + strDriver + ")");
      }
      return true;
    }
    CSoundClock::time_point deadline;
    if (!bStarted) {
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
    // The listener moves on with the clock: wake when the lead, or the kept
    // end, is reached.
    if (bTail && bKeptHeard) {
      deadline = std::min(deadline, tKeptHeard + KEPT_MARGIN);
    } else if (bRunning && (!bTail || bKept)) {
      const double left =
          bTail ? static_cast<double>(nKeptEnd) - heard : ahead - static_cast<double>(nAhead);
      const auto due = std::chrono::duration<double>(left / RECORDING_RATE);
      deadline = std::min(deadline, now + std::chrono::ceil<microseconds>(due) + microseconds(500));
    }
    cvCaller.wait_until(lock, deadline);
  }
}

CDeviceClipPlayer::CDeviceClipPlayer(std::shared_ptr<CDeviceQueue> shared,
                                     void (*run)(std::shared_ptr<CDeviceQueue>))
    : m_shared(std::move(shared)) {
  std::unique_lock lock(m_shared->mutex);
  CDeviceQueue& s = *m_shared;
  s.AskOpen(true, CSoundClock::now());
  // The thread keeps the state alive for as long as it may touch it. Its
  // name tells it apart from the threads the sound libraries start.
  std::thread(
      [run](std::shared_ptr<CDeviceQueue> shared) {
        pthread_setname_np(pthread_self(), "slogo-sound");
        run(std::move(shared));
      },
      m_shared)
      .detach();
  // Usually the device opens, or is found missing, at once: say so now.
  // One that takes longer is waited for by the first Play.
  s.cvCaller.wait_for(lock, OPEN_WAIT,
                      [&] { return s.device == CDeviceQueue::EDevice::OPEN || s.bOpenFailed; });
  s.TakeEvents(CSoundClock::now());
}

CDeviceClipPlayer::~CDeviceClipPlayer() {
  std::unique_lock lock(m_shared->mutex);
  m_shared->bQuit = true;
  m_shared->WakeDevice();
  // A thread stuck in a driver is left behind with its own reference.
  m_shared->cvCaller.wait_for(lock, CLOSE_BOUND, [&] { return m_shared->bDone; });
}

std::string CDeviceClipPlayer::DriverName() {
  std::unique_lock lock(m_shared->mutex);
  CDeviceQueue& s = *m_shared;
  if (s.bSilent) return "";
  if (s.device == CDeviceQueue::EDevice::NONE && !s.bWantOpen) return s.strDriver;  // idle
  return s.WaitForOpen(lock) ? s.strDriver : "";
}

void CDeviceClipPlayer::Play(std::string_view name) {
  const CRecording* recording = FindRecording(name);
  if (recording == nullptr) return;
  const std::span<const uint8_t> clip = RecordingSamples(*recording);
  std::unique_lock lock(m_shared->mutex);
  CDeviceQueue& s = *m_shared;
  const CSoundClock::time_point now = CSoundClock::now();
  s.TakeEvents(now);
  s.tPlayed = now;
  if (s.bSilent) {
    if (s.device == CDeviceQueue::EDevice::OPEN && !s.bWantClose) {
      // A reopened device: sound again from this clip on.
      s.bSilent = false;
    } else if (s.device == CDeviceQueue::EDevice::NONE && !s.bWantOpen &&
               now - s.tLastAttempt >= REOPEN_INTERVAL) {
      s.tLastAttempt = now;
      s.AskOpen(true, now);  // heard from at a later clip
    }
  }
  s.ForgetHeard(now);
  bool bQueued = false;
  if (!s.bSilent && s.WaitForOpen(lock)) {
    if (s.Queued() == 0) s.tFirstQueued = now;
    s.queue.erase(s.queue.begin(), s.queue.begin() + static_cast<std::ptrdiff_t>(s.head));
    s.head = 0;
    const size_t n = s.queue.size();
    s.queue.resize(n + clip.size());
    std::transform(clip.begin(), clip.end(), s.queue.begin() + static_cast<std::ptrdiff_t>(n),
                   [](uint8_t sample) { return static_cast<int16_t>((sample - 128) * 256); });
    s.clips.push_back({s.nClips++, s.nQueued});
    s.bKeptEnd = false;
    s.nQueued += clip.size();
    s.nSilence = 0;
    s.tPlayed = CSoundClock::now();
    bQueued = true;
    s.WakeDevice();
    if (s.WaitForDevice(lock, false)) return;
  } else {
    ++s.nClips;  // silent: heard as it is "played"
    s.nQueued += clip.size();
    s.nTaken = s.nQueued;
    s.SetHeard(static_cast<double>(s.nQueued), s.nQueued, false, now);
  }
  // Silent: keep the time the clip would take (what was queued of it is
  // in tSilentEnd already).
  const CSoundClock::time_point tNow = CSoundClock::now();
  if (!bQueued) s.tSilentEnd = std::max(s.tSilentEnd, tNow) + SoundLength(clip.size());
  const CSoundClock::time_point until = s.tSilentEnd - SoundLength(s.nAhead);
  lock.unlock();
  std::this_thread::sleep_until(until);
}

void CDeviceClipPlayer::Drain() {
  std::unique_lock lock(m_shared->mutex);
  CDeviceQueue& s = *m_shared;
  s.TakeEvents(CSoundClock::now());
  if (!s.bSilent && s.device != CDeviceQueue::EDevice::NONE) {
    s.bDrainWanted = true;
    s.WakeDevice();
    const bool bPlayed = s.WaitForDevice(lock, true);
    s.bDrainWanted = false;
    if (bPlayed) {
      // Every sample has been played: close, so that the driver lets go of
      // what it holds, and wait for it within a bound.
      s.bWantClose = true;
      s.WakeDevice();
      s.cvCaller.wait_for(lock, CLOSE_BOUND,
                          [&] { return s.device == CDeviceQueue::EDevice::NONE; });
      return;
    }
  }
  const CSoundClock::time_point until = s.tSilentEnd;
  lock.unlock();
  std::this_thread::sleep_until(until);
}

CSoundClock::duration CDeviceClipPlayer::Ahead() {
  std::lock_guard lock(m_shared->mutex);
  CDeviceQueue& s = *m_shared;
  const CSoundClock::time_point now = CSoundClock::now();
  if (s.bSilent) return std::max(s.tSilentEnd - now, CSoundClock::duration::zero());
  const double ahead = std::max(0.0, static_cast<double>(s.nQueued) - s.HeardAt(now));
  return std::chrono::duration_cast<CSoundClock::duration>(
      std::chrono::duration<double>(ahead / RECORDING_RATE));
}

uint64_t CDeviceClipPlayer::NextClip() {
  std::lock_guard lock(m_shared->mutex);
  return m_shared->nClips;
}

std::optional<CSoundClock::duration> CDeviceClipPlayer::UntilHeard(uint64_t clip) {
  std::lock_guard lock(m_shared->mutex);
  CDeviceQueue& s = *m_shared;
  const CSoundClock::time_point now = CSoundClock::now();
  s.ForgetHeard(now);
  const double heard = s.HeardAt(now);
  if (clip >= s.nClips) {
    // Not played yet: at once when nothing is ahead of it.
    if (s.clips.empty() && heard >= static_cast<double>(s.nQueued)) {
      return CSoundClock::duration::zero();
    }
    return std::nullopt;
  }
  const auto it = std::find_if(s.clips.begin(), s.clips.end(),
                               [&](const CDeviceQueue::CClip& c) { return c.number == clip; });
  if (it == s.clips.end()) return CSoundClock::duration::zero();  // heard or dropped
  if (!s.bRunning) return std::nullopt;
  const double ahead = static_cast<double>(it->start) - heard;
  return std::chrono::duration_cast<CSoundClock::duration>(
      std::chrono::duration<double>(ahead / RECORDING_RATE));
}

uint64_t CDeviceClipPlayer::Silence() {
  std::lock_guard lock(m_shared->mutex);
  CDeviceQueue& s = *m_shared;
  const CSoundClock::time_point now = CSoundClock::now();
  s.ForgetHeard(now);
  // What the device holds and cannot give back is still to be heard.
  const double kept = s.bFlushes ? s.HeardAt(now) : static_cast<double>(s.nTaken);
  const auto unheard = std::find_if(s.clips.begin(), s.clips.end(), [&](const auto& c) {
    return static_cast<double>(c.start) >= kept;
  });
  const uint64_t first = unheard == s.clips.end() ? s.nClips : unheard->number;
  s.DropQueue();
  s.clips.clear();
  s.bKeptEnd = false;
  s.SetHeard(static_cast<double>(s.nQueued), s.nQueued, false, now);
  if (!s.bSilent) {
    s.bWantFlush = true;
    s.WakeDevice();
  } else {
    s.tSilentEnd = std::min(s.tSilentEnd, now);
  }
  return first;
}

uint64_t CDeviceClipPlayer::SilenceAfterSounding() {
  std::unique_lock lock(m_shared->mutex);
  CDeviceQueue& s = *m_shared;
  // Without a device nobody hears the rest of the unit: it is not waited for.
  if (s.bSilent) {
    lock.unlock();
    return Silence();
  }
  s.ForgetHeard(CSoundClock::now());
  // Clips that have begun to sound are off the list: the one sounding now
  // ends where the first clip not begun starts (or where the last one ends).
  const uint64_t end = s.clips.empty() ? s.nQueued : s.clips.front().start;
  const uint64_t first = s.clips.empty() ? s.nClips : s.clips.front().number;
  // The queue keeps what is left of that clip; what the device has taken
  // after its end stays there, for the device to let go of at the close.
  // Samples dropped here never reach the device, so the position of the
  // next clip is the end of what is kept.
  const size_t keep = end > s.nTaken ? static_cast<size_t>(end - s.nTaken) : 0;
  s.queue.resize(s.head + std::min(keep, s.Queued()));
  if (s.Queued() == 0) {
    s.queue.clear();
    s.head = 0;
  }
  s.nQueued = s.nTaken + s.Queued();
  s.clips.clear();
  s.bKeptEnd = true;
  s.nKeptEnd = end;
  s.tKeptHeard = {};
  s.cvCaller.notify_all();
  return first;
}
