#pragma once
// What the players of a sound device share: the queue of samples between the
// caller and the device's own thread, the caller's bounded waits, speaking
// silently at the real pace while there is no device, and where the
// listener is. Each backend (clip_player_sdl.cpp, clip_player_pulse.cpp)
// adds the thread that runs its device and takes samples from the queue.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clip_player.h"

using CSoundClock = std::chrono::steady_clock;

// Shared by the caller's thread and the backend's threads, under `mutex`.
// The backend fills in nAhead and bStarted and takes samples with Take.
struct CDeviceQueue {
  CDeviceQueue(uint32_t nAheadSamples, uint32_t nTailSamples)
      : nAhead(nAheadSamples), nTail(nTailSamples) {}
  virtual ~CDeviceQueue() = default;

  // Wakes the backend's device thread (it holds `mutex` or not).
  virtual void WakeDevice() { cvDevice.notify_all(); }

  const uint32_t nAhead;  // Play returns when at most this much is ahead of the listener
  const uint32_t nTail;   // silence played after the last sample before a close

  std::mutex mutex;
  std::condition_variable cvCaller;  // the device's threads wake the caller
  std::condition_variable cvDevice;  // the caller wakes the device thread

  // The queue, in the device's format; the device takes from `head`.
  std::vector<int16_t> queue;
  size_t head = 0;
  bool bFlushes = false;           // the device drops what it holds and has not played
  uint32_t nLatency = 0;           // samples the device plays after it takes them, as far as known
  bool bNoTail = false;            // nothing after the device plays what it takes: no tail is due
  bool bStarted = false;           // the open device has begun to take samples
  uint64_t nSilence = 0;           // silent samples played since the queue ran dry
  CSoundClock::time_point tFed{};  // the device last showed progress
  CSoundClock::time_point tPlayed{};  // the last Play
  bool bDrainWanted = false;          // Drain waits: start whatever is queued now
  // After SilenceAfterSounding: the sound ends at nKeptEnd, and the device
  // may hold samples after it, which nobody is to hear.
  bool bKeptEnd = false;
  uint64_t nKeptEnd = 0;
  CSoundClock::time_point tKeptHeard{};    // when the kept end was first heard
  CSoundClock::time_point tFirstQueued{};  // the first Play into an empty queue

  // Positions count samples since the player was made: a clip queued at
  // `nQueued` starts there, and the device has taken (or the queue
  // dropped) everything before `nTaken`.
  uint64_t nQueued = 0;
  uint64_t nTaken = 0;
  struct CClip {
    uint64_t number;
    uint64_t start;
  };
  std::deque<CClip> clips;  // clips not known to be heard yet, oldest first
  uint64_t nClips = 0;      // clips queued so far: the next one's number
  // Where the listener is, as the device last said: at tHeard the sample
  // being heard was nHeard, and while bRunning it moves on at the real
  // rate, never past nHeardLimit (what the device has been given).
  CSoundClock::time_point tHeard{};
  double nHeard = 0;
  uint64_t nHeardLimit = 0;
  bool bRunning = false;

  // The device, as its thread has it.
  enum class EDevice { NONE, OPENING, OPEN, CLOSING } device = EDevice::NONE;
  CSoundClock::time_point tOpening{};  // when the open was asked for
  CSoundClock::time_point tOpened{};
  std::string strDriver;
  bool bOpenFailed = false;  // the last open failed, for strReason
  bool bGone = false;        // the open device was found gone
  std::string strReason;

  // Work for the device thread.
  bool bWantOpen = false;
  bool bWantRestart = false;  // start the driver afresh before opening
  bool bWantClose = false;
  bool bWantFlush = false;  // drop what the device holds and has not played
  bool bQuit = false;
  bool bDone = false;  // the device thread has ended

  // The caller's side.
  bool bSilent = false;                    // no device in use: the caller keeps time
  CSoundClock::time_point tSilentEnd{};    // when the silent sound ends
  CSoundClock::time_point tLastAttempt{};  // the last reopen
  bool bEverOpened = false;
  bool bAnnounced = false;  // a "speaking silently" line is out, no "back" yet

  size_t Queued() const { return queue.size() - head; }

  // For the device thread: moves up to `n` samples from the queue to `out`
  // and returns how many; the rest of the queue stays.
  size_t Take(int16_t* out, size_t n);
  // For the device thread: empties the queue (a close, a flush); what it
  // held counts as dropped.
  void DropQueue();
  // For the device thread: the listener hears sample `heard` now; while
  // `running` the position moves on with the clock, up to `limit`.
  void SetHeard(double heard, uint64_t limit, bool running, CSoundClock::time_point now);
  // The sample heard at `now`, as far as the device said.
  double HeardAt(CSoundClock::time_point now) const;
  // Clips that have begun to sound leave the list; the position a clip
  // must pass to count as heard.
  void ForgetHeard(CSoundClock::time_point now);

  void AskOpen(bool bRestart, CSoundClock::time_point now);
  void GoSilent(const char* what, const std::string& reason, CSoundClock::time_point now);
  void TakeEvents(CSoundClock::time_point now);
  bool WaitForDevice(std::unique_lock<std::mutex>& lock, bool bTail);
  bool WaitForOpen(std::unique_lock<std::mutex>& lock);
};

// The clip player of a sound device, with the backend's device thread
// behind `m_shared`. See CSdlClipPlayer for the promises.
class CDeviceClipPlayer : public IClipPlayer {
 public:
  ~CDeviceClipPlayer() override;

  CDeviceClipPlayer(const CDeviceClipPlayer&) = delete;
  CDeviceClipPlayer& operator=(const CDeviceClipPlayer&) = delete;

  void Play(std::string_view name) override;
  void Drain() override;
  CSoundClock::duration Ahead() override;
  uint64_t NextClip() override;
  std::optional<CSoundClock::duration> UntilHeard(uint64_t clip) override;
  uint64_t Silence() override;
  uint64_t SilenceAfterSounding() override;

  // How a device that has been taking samples may stop before it is given
  // up.
  static constexpr std::chrono::milliseconds MARGIN{1000};
  // How long a device may take to open and to start taking samples.
  static constexpr std::chrono::milliseconds START_GRACE{5000};
  // How often a lost device is looked for again while speaking silently.
  static constexpr std::chrono::milliseconds REOPEN_INTERVAL{3000};
  // How long the device stays open with nothing to play.
  static constexpr std::chrono::milliseconds IDLE_CLOSE{2000};
  // How long a start from silence waits for more than a short first clip
  // before it plays what it has.
  static constexpr std::chrono::milliseconds START_HOLD{120};

  // The driver in use ("pulseaudio", "dummy", ...), or "" while speech is
  // silent. Waits for a device being opened (START_GRACE at most).
  std::string DriverName();

 protected:
  // Starts `run` (the backend's device thread, which owns a reference) and
  // waits a little to learn whether the device opened.
  CDeviceClipPlayer(std::shared_ptr<CDeviceQueue> shared,
                    void (*run)(std::shared_ptr<CDeviceQueue>));

  std::shared_ptr<CDeviceQueue> m_shared;
};

// Standard error goes to /dev/null while a device is looked for: the
// libraries behind a driver print their own complaints (libasound on a
// machine without a sound card prints eight lines); the one line of ours
// says what matters. The device thread begins it; whoever stops waiting may
// end it, so that a driver blocked forever does not keep standard error
// shut. Lines of ours go to the real standard error meanwhile.
class CQuietStderr {
 public:
  static void Begin();
  static void End();
  // Writes "slogo: <line>" where standard error really goes.
  static void Say(const std::string& line);
};
