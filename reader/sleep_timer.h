#pragma once
// CSleepTimer: reading stops by itself after a while. The lengths are Off,
// 10, 15, 30, 45, 60 and 90 minutes, or the end of the page (the end of the
// chapter in a document with chapters). Play arms it with the length set;
// Stop disarms it. Over the last FADE_MS before it runs out the voice fades
// down (sounds/unit_speed.h, SetRecordingFade); then reading stops at the
// next pause between words (at the end of the page or chapter itself for
// those), and the position is saved where it stopped.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "reader/reader.h"
#include "reader/reader_observer.h"

class CSettings;

// The lengths in the order the S key goes through them: minutes, 0 off,
// SLEEP_END_OF_PAGE the end of the page or chapter.
inline constexpr int SLEEP_END_OF_PAGE = -1;
inline constexpr int SLEEP_LENGTHS[] = {0, 10, 15, 30, 45, 60, 90, SLEEP_END_OF_PAGE};

// It observes the reader (armed and disarmed as reading starts and stops)
// and, as its listening hook, ends the reading when it runs out.
class CSleepTimer final : public IListeningHook, public IReaderObserver {
 public:
  using CClock = std::function<std::chrono::milliseconds()>;  // a steady clock
  static constexpr std::chrono::milliseconds FADE_MS{10000};

  // Listens to `reader` until destroyed; `settings` (nullptr: the length is
  // not kept) and `reader` outlive it. The length is the one kept in the
  // settings. `debug`: the time left goes to standard error (through the
  // platform's Report) when armed and every minute.
  CSleepTimer(CReader& reader, CSettings* settings, CClock clock, bool debug);
  ~CSleepTimer() override;

  int Length() const { return m_nLength; }
  // Sets the length (one of SLEEP_LENGTHS; anything else is Off) and keeps
  // it; while reading, the timer starts afresh with it.
  void SetLength(int length);
  // The next length of SLEEP_LENGTHS, after the last one Off.
  void CycleLength();

  // Whether it is armed (reading with a length set).
  bool Running() const { return m_bRunning; }
  // Time left while running with minutes; -1 otherwise.
  std::chrono::milliseconds TimeLeft() const;
  // For the tooltip: "Sleep timer: 12 min left", "Sleep timer: end of
  // page", "... end of chapter", "Sleep timer: 30 min" (set, not running);
  // empty when Off.
  std::string Describe() const;

  // Called after every change of the length or of whether it runs.
  void AddChangeHandler(std::function<void()> changed);

  // --- IReaderObserver ---
  void PlayingChanged(bool playing) override;
  // --- IListeningHook: false when it has run out, and the reader stops
  // there and keeps the place. ---
  bool BeforeUnit(int32_t page, int32_t index, std::string_view name) override;

 private:
  void Arm();
  void Disarm();
  void Changed();
  // Time until the end of the page or chapter from the unit at `index` of
  // page `page`, where it can be known; -1 otherwise.
  std::chrono::milliseconds TimeToTarget(int32_t page, int32_t index) const;
  void SetFade(std::chrono::milliseconds left);

  CReader& m_reader;
  CSettings* m_settings;
  CClock m_clock;
  bool m_bDebug;
  int m_nLength = 0;
  bool m_bRunning = false;
  std::chrono::milliseconds m_deadline{0};
  // The end of the page or chapter: the first place not to voice.
  int32_t m_nTargetPage = 0;
  int32_t m_nTargetIndex = 0;
  bool m_bChapter = false;
  std::chrono::milliseconds m_lastReport{0};
  std::vector<std::function<void()>> m_changed;
};
