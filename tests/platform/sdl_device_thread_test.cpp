// The SDL player's device thread against requests that come while it has let
// go of the lock to ask SDL about the device. SDL_GetAudioDeviceStatus and
// SDL_CloseAudioDevice are wrapped here (this program's definitions come
// before the library's): the first can be held at a point of the test's
// choosing, the second notes when the device is closed.

#include <dlfcn.h>
#include <gtest/gtest.h>

#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/clip_player_sdl.h"
#include "sounds/recordings.h"

namespace {

using CClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct CHooks {
  std::mutex mutex;
  std::condition_variable cv;
  bool bHold = false;  // the next status call waits for bReleased
  bool bHeld = false;  // a status call is waiting
  bool bReleased = false;
  CClock::time_point tClosed{};
};

CHooks& Hooks() {
  static CHooks hooks;
  return hooks;
}

template <class F>
F Real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" SDL_AudioStatus SDL_GetAudioDeviceStatus(SDL_AudioDeviceID id) {
  static const auto real = Real<SDL_AudioStatus (*)(SDL_AudioDeviceID)>("SDL_GetAudioDeviceStatus");
  {
    CHooks& h = Hooks();
    std::unique_lock lock(h.mutex);
    if (h.bHold) {
      h.bHold = false;
      h.bHeld = true;
      h.cv.notify_all();
      h.cv.wait_for(lock, 5s, [&] { return h.bReleased; });
      h.bHeld = false;
    }
  }
  return real(id);
}

extern "C" void SDL_CloseAudioDevice(SDL_AudioDeviceID id) {
  static const auto real = Real<void (*)(SDL_AudioDeviceID)>("SDL_CloseAudioDevice");
  {
    CHooks& h = Hooks();
    std::lock_guard lock(h.mutex);
    h.tClosed = CClock::now();
    h.cv.notify_all();
  }
  real(id);
}

namespace {

// Drain asks for the close while the device thread is in the status call:
// the thread must act on it as soon as it has the lock again, not at its
// next watch half a second later (the end of every command-line run and
// every exit waits for that close).
TEST(CSdlClipPlayer, CloseAskedDuringTheDeviceWatchIsNotLeftToTheNextWatch) {
  CHooks& h = Hooks();
  CSdlClipPlayer player("dummy");
  ASSERT_EQ(player.DriverName(), "dummy");
  {
    std::lock_guard lock(h.mutex);
    h.bHold = true;
  }
  // Play wakes the device thread, which looks at the device and is held.
  player.Play("A");
  {
    std::unique_lock lock(h.mutex);
    ASSERT_TRUE(h.cv.wait_for(lock, 2s, [&] { return h.bHeld; })) << "the device was not watched";
  }
  std::thread drain([&] { player.Drain(); });
  // By then Drain has heard the clip to its end (the dummy driver plays no
  // tail) and asked for the close.
  const auto clip = std::chrono::milliseconds(RecordingSamples(*FindRecording("A")).size() * 1000 /
                                              RECORDING_RATE);
  std::this_thread::sleep_for(clip + 400ms);
  std::unique_lock lock(h.mutex);
  h.bReleased = true;
  const CClock::time_point released = CClock::now();
  h.cv.notify_all();
  h.cv.wait_for(lock, 2s, [&] { return h.tClosed > released; });
  lock.unlock();
  drain.join();
  lock.lock();
  ASSERT_GT(h.tClosed, released) << "the device was not closed";
  EXPECT_LT(h.tClosed - released, 150ms)
      << "closed "
      << std::chrono::duration_cast<std::chrono::milliseconds>(h.tClosed - released).count()
      << " ms after the device thread had the lock again";
}

}  // namespace
