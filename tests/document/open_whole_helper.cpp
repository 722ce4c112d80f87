// Opens the document named by its argument as the window program does, with
// the program's own platform (its folders from the environment) and a
// speech timeline, and waits until its speech is timed: for a test that
// counts the system calls one whole open makes. Prints the page count, the
// chapters and the speech total; exits 1 when it did not open, 3 when its
// timing never ended.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "device/absent_device.h"
#include "platform/clip_player.h"
#include "platform/device_paths.h"
#include "platform/process_platform.h"
#include "reader/reader.h"
#include "reader/reader_observer.h"
#include "reader/reader_view.h"
#include "reader/speech_timeline.h"
#include "sounds/recordings.h"

namespace {

class CSilentPlayer final : public IClipPlayer {
 public:
  void Play(std::string_view) override {}
  void Drain() override {}
};

class CNoTimerView final : public IReaderView {
 public:
  void SetReadTimer() override {}
  void KillReadTimer() override {}
  bool IsReadTimerRunning() const override { return false; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  CSilentPlayer player;
  CProcessPlatform platform(player, u"", HostFoldersFromEnvironment());
  CNoHotKeys hotKeys;
  CNoDisplayEscapes display;
  CReaderServices services{player, platform, hotKeys, display};
  CReader reader(services);
  CNoTimerView view;
  reader.AttachView(&view);
  // The window's: a book is extracted on a worker thread meanwhile.
  reader.SetScanProgress([] { return true; });
  std::mutex mutex;
  std::condition_variable timed;
  bool ready = false;
  CSpeechTimeline timeline(
      [](std::string_view name) -> int64_t {
        const CRecording* recording = FindRecording(name);
        return recording == nullptr ? 0 : recording->size - WAVE_HEADER_SIZE;
      },
      RECORDING_RATE);
  reader.SetSpeechTimeline(&timeline, [&] {
    const std::lock_guard<std::mutex> lock(mutex);
    ready = true;
    timed.notify_one();
  });
  reader.StartReader();

  std::error_code error;
  const auto device = platform.DevicePath(std::filesystem::absolute(argv[1], error));
  if (!device) return 1;
  reader.OpenDocument(*device);
  if (reader.State().m_bLoaded != 1) return 1;
  {
    std::unique_lock<std::mutex> lock(mutex);
    if (!timed.wait_for(lock, std::chrono::seconds(30), [&] { return ready; })) return 3;
  }
  reader.TellSpeechTimed();
  std::printf("%d pages, %zu chapters, %lld samples\n", reader.State().m_nPageCount,
              reader.Facts().chapters.size(), static_cast<long long>(reader.SpeechTotal()));
  // Without ExitReader: the exit's save of the place is no part of the open.
  return 0;
}
