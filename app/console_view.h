#pragma once
// CConsoleView: the reader's view where nobody can see a window (no display):
// it shows nothing, says a box on standard error, and runs the reading
// timer as a plain loop on the calling thread, with no event loop and no Qt.

#include <chrono>

#include "reader/reader_view.h"

class CReader;
class IPlatform;

class CConsoleView : public IReaderView {
 public:
  // `bPaced`: ticks keep the reading timer's period; without it (a player
  // that writes a file, where nobody listens) they follow each other at once.
  explicit CConsoleView(IPlatform& platform, bool bPaced = true)
      : m_platform(platform), m_bPaced(bPaced) {}

  void SetReadTimer() override { m_bTimer = true; }
  void KillReadTimer() override { m_bTimer = false; }
  bool IsReadTimerRunning() const override { return m_bTimer; }

  // Ticks `reader` while the timer runs: the first tick at once, then one
  // every READ_TIMER_MS from the last one's start, or at once when that
  // time has passed (late ticks do not pile up). A byte on `endSignals` (a
  // descriptor, or -1) ends the reader as Exit does. Returns when the timer
  // stops without the process ending.
  void Run(CReader& reader, int endSignals);

 private:
  IPlatform& m_platform;
  bool m_bTimer = false;
  bool m_bPaced = true;
};
