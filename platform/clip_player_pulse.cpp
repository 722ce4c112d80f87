#include "platform/clip_player_pulse.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "sounds/recordings.h"

// Two threads meet in CDeviceQueue, under its one mutex: the caller's
// (Play, Drain) and the player's device thread, which runs libpulse's main
// loop and every libpulse call. libpulse's callbacks run on the device
// thread, sometimes inside a libpulse call made with our mutex held: they
// only set the device thread's own flags and never take the mutex.
//
// Traps:
// - A server that stops answering leaves every operation pending: nothing
//   here waits for libpulse; the caller's waits have their bounds.
// - After the server is killed the context fails for good: a reopen makes
//   a new context.

namespace {

using std::chrono::milliseconds;

constexpr size_t FRAME = sizeof(int16_t);
// How often the device thread asks the server where the stream is, while
// the stream holds sound.
constexpr milliseconds TIMING_INTERVAL{200};
constexpr milliseconds START_TIMING_INTERVAL{10};

pa_sample_spec SampleSpec() {
  pa_sample_spec spec{};
  spec.format = PA_SAMPLE_S16NE;
  spec.rate = RECORDING_RATE;
  spec.channels = 1;
  return spec;
}

// What libpulse's callbacks tell the device thread.
struct CPulseEvents {
  bool bContextReady = false;
  bool bFailed = false;  // the context or the stream failed
  bool bStreamReady = false;
  bool bDrained = false;
};

void OnContextState(pa_context* context, void* data) {
  auto* events = static_cast<CPulseEvents*>(data);
  const pa_context_state_t state = pa_context_get_state(context);
  if (state == PA_CONTEXT_READY) events->bContextReady = true;
  if (!PA_CONTEXT_IS_GOOD(state)) events->bFailed = true;
}

void OnStreamState(pa_stream* stream, void* data) {
  auto* events = static_cast<CPulseEvents*>(data);
  const pa_stream_state_t state = pa_stream_get_state(stream);
  if (state == PA_STREAM_READY) events->bStreamReady = true;
  if (!PA_STREAM_IS_GOOD(state)) events->bFailed = true;
}

void OnDrained(pa_stream* /*stream*/, int success, void* data) {
  if (success != 0) static_cast<CPulseEvents*>(data)->bDrained = true;
}

void Forget(pa_operation* operation) {
  if (operation != nullptr) pa_operation_unref(operation);
}

struct CPulseQueue final : CDeviceQueue {
  CPulseQueue() : CDeviceQueue(CPulseClipPlayer::LEAD_SAMPLES, CPulseClipPlayer::TAIL_SAMPLES) {
    bFlushes = true;
  }

  void WakeDevice() override {
    cvDevice.notify_all();
    if (pLoop != nullptr) pa_mainloop_wakeup(pLoop);
  }

  static void Run(std::shared_ptr<CDeviceQueue> shared);
  void RunDevice();

  // The device thread's own, but for pLoop, which WakeDevice reads under
  // the mutex.
  pa_mainloop* pLoop = nullptr;
  pa_context* pContext = nullptr;
  pa_stream* pStream = nullptr;
  CPulseEvents events;
  uint64_t nTailWritten = 0;  // silence written after the last sample
  bool bDrainAsked = false;
  bool bTriggered = false;
  uint64_t nReadIndex = 0;  // the stream's read index, as last reported
  CSoundClock::time_point tTiming{};
  std::vector<int16_t> block;  // samples on their way to the stream

 private:
  void Close();
  void Open(CSoundClock::time_point now);
  void Pump(std::unique_lock<std::mutex>& lock, CSoundClock::time_point now);
  int Timeout(CSoundClock::time_point now) const;
};

void CPulseQueue::Run(std::shared_ptr<CDeviceQueue> shared) {
  static_cast<CPulseQueue&>(*shared).RunDevice();
}

void CPulseQueue::Close() {
  if (pStream != nullptr) {
    pa_stream_set_state_callback(pStream, nullptr, nullptr);
    pa_stream_disconnect(pStream);
    pa_stream_unref(pStream);
    pStream = nullptr;
  }
  if (pContext != nullptr) {
    pa_context_set_state_callback(pContext, nullptr, nullptr);
    pa_context_disconnect(pContext);
    pa_context_unref(pContext);
    pContext = nullptr;
  }
  events = {};
}

void CPulseQueue::Open(CSoundClock::time_point now) {
  device = EDevice::OPENING;
  events = {};
  pContext = pa_context_new(pa_mainloop_get_api(pLoop), "Slogo");
  if (pContext != nullptr) {
    pa_context_set_state_callback(pContext, &OnContextState, &events);
    // Never a server of our own: spawning one blocks this thread in a
    // child's start-up, and a desktop starts its server on demand itself.
    if (pa_context_connect(pContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      events.bFailed = true;
    }
  } else {
    events.bFailed = true;
  }
  tOpened = now;
}

// Moves what is queued into the stream, and reads where the stream is.
void CPulseQueue::Pump(std::unique_lock<std::mutex>& lock, CSoundClock::time_point now) {
  if (bWantFlush) {
    bWantFlush = false;
    Forget(pa_stream_flush(pStream, nullptr, nullptr));
    bTriggered = false;
  }
  const size_t writable = pa_stream_writable_size(pStream);
  if (writable != static_cast<size_t>(-1) && writable >= FRAME) {
    size_t n = std::min(writable / FRAME, Queued());
    if (n > 0) {
      block.resize(n);
      n = Take(block.data(), n);
      nTailWritten = 0;
      nSilence = 0;
      tFed = now;
      lock.unlock();
      pa_stream_write(pStream, block.data(), n * FRAME, nullptr, 0, PA_SEEK_RELATIVE);
      lock.lock();
    } else if (bDrainWanted && Queued() == 0 && !bDrainAsked) {
      // A tail of silence, then the server plays out what it holds.
      block.assign(nTail, 0);
      pa_stream_write(pStream, block.data(), block.size() * FRAME, nullptr, 0, PA_SEEK_RELATIVE);
      nTailWritten = nTail;
      Forget(pa_stream_drain(pStream, &OnDrained, &events));
      bDrainAsked = true;
    }
  }
  if (events.bDrained) {
    events.bDrained = false;
    bDrainAsked = false;
    nSilence = nTail;
    bStarted = true;  // it played to the end
  }
  // Where the listener is.
  const pa_timing_info* timing = pa_stream_get_timing_info(pStream);
  pa_usec_t latency = 0;
  int negative = 0;
  if (timing != nullptr && pa_stream_get_latency(pStream, &latency, &negative) == 0) {
    const bool bPlaying = timing->playing != 0;
    const auto read = static_cast<uint64_t>(std::max<int64_t>(timing->read_index, 0));
    if (read != nReadIndex) {
      nReadIndex = read;
      tFed = now;
      bStarted = true;
    }
    if (bPlaying) {
      bStarted = true;
      bTriggered = false;
    }
    // Played out (an underrun, or the end): the rest is the sink's latency,
    // and no sample of ours is in it.
    const bool bEmpty = !bPlaying && timing->write_index <= timing->read_index;
    const double queued = negative != 0 ? 0.0 : static_cast<double>(latency) * RECORDING_RATE / 1e6;
    const double heard = bEmpty ? static_cast<double>(nTaken)
                                : std::min(static_cast<double>(nTaken),
                                           static_cast<double>(nTaken + nTailWritten) - queued);
    SetHeard(heard, nTaken, bPlaying, now);
  }
  const bool bHolding = HeardAt(now) < static_cast<double>(nTaken);
  // A start shorter than the buffer: play it once no clip has come for a
  // while.
  if (bHolding && !bRunning && !bTriggered && Queued() == 0 &&
      now - tPlayed >= CDeviceClipPlayer::START_HOLD) {
    Forget(pa_stream_trigger(pStream, nullptr, nullptr));
    bTriggered = true;
  }
  // While a stream starts, its position is asked for often, so that the
  // first unit's time is known as it begins.
  const auto interval = bHolding && !bRunning ? START_TIMING_INTERVAL : TIMING_INTERVAL;
  if ((bHolding || bDrainAsked) && now - tTiming >= interval) {
    tTiming = now;
    Forget(pa_stream_update_timing_info(pStream, nullptr, nullptr));
  }
  cvCaller.notify_all();
  // Nothing to play for a while: let go of the server.
  if (!bHolding && Queued() == 0 && !bDrainWanted &&
      now >= std::max(tPlayed, tOpened) + CDeviceClipPlayer::IDLE_CLOSE) {
    bWantClose = true;
  }
}

// How long the main loop may sleep, in microseconds (-1: until woken).
int CPulseQueue::Timeout(CSoundClock::time_point now) const {
  if (device != EDevice::OPEN && device != EDevice::OPENING) return -1;
  CSoundClock::time_point wake = std::max(tPlayed, tOpened) + CDeviceClipPlayer::IDLE_CLOSE;
  if (HeardAt(now) < static_cast<double>(nTaken) || bDrainAsked) {
    wake = std::min(wake, tTiming + (bRunning ? TIMING_INTERVAL : START_TIMING_INTERVAL));
    if (!bRunning && !bTriggered && Queued() == 0 && !bDrainAsked) {
      wake = std::min(wake, tPlayed + CDeviceClipPlayer::START_HOLD);
    }
  }
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(wake - now).count();
  return static_cast<int>(std::clamp<int64_t>(us, 1000, 10000000));
}

void CPulseQueue::RunDevice() {
  pa_mainloop* loop = pa_mainloop_new();
  std::unique_lock lock(mutex);
  pLoop = loop;
  while (true) {
    const CSoundClock::time_point now = CSoundClock::now();
    if (bWantClose || bQuit || (events.bFailed && device != EDevice::NONE)) {
      if (events.bFailed && device == EDevice::OPENING) {
        bOpenFailed = true;
        const int error = pContext != nullptr ? pa_context_errno(pContext) : PA_ERR_INTERNAL;
        strReason = error != 0 ? pa_strerror(error) : "no reason given";
      } else if (events.bFailed && device == EDevice::OPEN) {
        bGone = true;
      }
      bWantClose = false;
      Close();
      device = EDevice::NONE;
      DropQueue();
      clips.clear();
      SetHeard(static_cast<double>(nQueued), nQueued, false, now);
      cvCaller.notify_all();
      if (bQuit) break;
    }
    if (bWantOpen && device == EDevice::NONE && pLoop != nullptr) {
      bWantOpen = false;
      bWantRestart = false;
      Open(now);
    }
    if (device == EDevice::OPENING && events.bContextReady && pStream == nullptr &&
        !events.bFailed) {
      const pa_sample_spec spec = SampleSpec();
      pStream = pa_stream_new(pContext, "Speech", &spec, nullptr);
      if (pStream != nullptr) {
        pa_stream_set_state_callback(pStream, &OnStreamState, &events);
        auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_ADJUST_LATENCY);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = CPulseClipPlayer::BUFFER_SAMPLES * FRAME;
        attr.prebuf = CPulseClipPlayer::BUFFER_SAMPLES * FRAME;
        attr.minreq = CPulseClipPlayer::REQUEST_SAMPLES * FRAME;
        attr.fragsize = static_cast<uint32_t>(-1);
        if (pa_stream_connect_playback(pStream, nullptr, &attr, flags, nullptr, nullptr) < 0) {
          events.bFailed = true;
        }
      } else {
        events.bFailed = true;
      }
    }
    if (device == EDevice::OPENING && events.bStreamReady && !events.bFailed) {
      device = EDevice::OPEN;
      strDriver = "pulseaudio";
      DropQueue();
      bStarted = false;
      nSilence = 0;
      nTailWritten = 0;
      bDrainAsked = false;
      bTriggered = false;
      nReadIndex = 0;
      tFed = tOpened = now;
      // The stream begins on silence: a sink that rewinds renders the first
      // part of a fresh stream more than once, and its monitor then loses some.
      block.assign(CPulseClipPlayer::PRIME_SAMPLES, 0);
      pa_stream_write(pStream, block.data(), block.size() * FRAME, nullptr, 0, PA_SEEK_RELATIVE);
      cvCaller.notify_all();
    }
    if (device == EDevice::OPEN && !events.bFailed) Pump(lock, now);
    if (bWantClose || (events.bFailed && device != EDevice::NONE)) continue;
    // The loop is prepared with the mutex held: preparing empties the
    // wakeup pipe, and a wakeup sent after the look above but before that
    // would be lost, leaving the poll asleep (without a timeout while
    // closed) with work waiting.
    int ignored = pa_mainloop_prepare(loop, Timeout(now));
    lock.unlock();
    if (ignored >= 0 && (pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)) {
      ignored = -1;
    }
    lock.lock();
    if (ignored < 0) events.bFailed = true;
  }
  pLoop = nullptr;
  lock.unlock();
  pa_mainloop_free(loop);
  lock.lock();
  bDone = true;
  cvCaller.notify_all();
}

}  // namespace

CPulseClipPlayer::CPulseClipPlayer()
    : CDeviceClipPlayer(std::make_shared<CPulseQueue>(), &CPulseQueue::Run) {}

EPulseServer ProbePulseServer(std::chrono::milliseconds bound) {
  pa_mainloop* loop = pa_mainloop_new();
  if (loop == nullptr) return EPulseServer::NONE;
  EPulseServer answer = EPulseServer::NONE;
  CPulseEvents events;
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Slogo");
  struct CInfo {
    bool bDone = false;
    bool bPipeWire = false;
  } info;
  if (context != nullptr) {
    pa_context_set_state_callback(context, &OnContextState, &events);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
      const CSoundClock::time_point end = CSoundClock::now() + bound;
      bool bAsked = false;
      while (!events.bFailed && !info.bDone && CSoundClock::now() < end) {
        if (events.bContextReady && !bAsked) {
          bAsked = true;
          Forget(pa_context_get_server_info(
              context,
              [](pa_context*, const pa_server_info* server, void* data) {
                auto* i = static_cast<CInfo*>(data);
                i->bDone = true;
                if (server != nullptr && server->server_name != nullptr) {
                  i->bPipeWire = std::strstr(server->server_name, "PipeWire") != nullptr;
                }
              },
              &info));
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(end - CSoundClock::now()).count();
        if (pa_mainloop_prepare(loop, static_cast<int>(std::max<int64_t>(left, 0))) < 0 ||
            pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0) {
          break;
        }
      }
      if (info.bDone) answer = info.bPipeWire ? EPulseServer::PIPEWIRE : EPulseServer::PULSEAUDIO;
    }
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
  }
  pa_mainloop_free(loop);
  return answer;
}
