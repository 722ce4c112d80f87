#pragma once
// The reader window's events while the page source scans a document.
//
// Opening a huge document scans all of it once, which can take many seconds.
// Between the scan's reads the event loop runs (every SCAN_EVENTS_MS at
// most), so that what ends the reader acts at once: the end signals (their
// socket notifier), the window's close, a logout, the exit key. What would
// run a reader handler inside the page load is dropped meanwhile: keys, mouse
// buttons and the wheel, and the reading timer's ticks (a late tick is never
// made up for anyway).

#include <QElapsedTimer>
#include <QObject>

inline constexpr int SCAN_EVENTS_MS = 20;

class CScanEvents : public QObject {
 public:
  // `readTimer`: the timer whose ticks are dropped during a scan.
  CScanEvents(const QObject* readTimer, QObject* parent);

  // The page source's scan progress callback. Always goes on with the scan.
  bool LetEventsThrough();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  const QObject* m_readTimer;
  QElapsedTimer m_sinceEvents;
  bool m_bInside = false;
};
