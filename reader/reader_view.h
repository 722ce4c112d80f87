#pragma once
// IReaderView: what the reader core asks of the one view it runs in: the
// reading timer, and a message box that waits for its OK. What the view
// shows it hears as an observer (reader/reader_observer.h).
//
// The core calls these on its own thread (the user-interface thread in the
// program). The reader window is one view, a console run without a window
// another, the exporter's walk and a recording view in the tests others.

#include <string>

class IReaderView {
 public:
  virtual ~IReaderView() = default;

  // A modal box with exactly this caption and text (UTF-8) and one OK
  // button; returns when it is dismissed. Reading ticks may arrive meanwhile.
  virtual void MessageBox(const std::string& text, const std::string& caption) = 0;

  // The reading timer: while it runs, CReader::ReadTick is called every
  // READ_TIMER_MS milliseconds, never inside another call of the core, and
  // late ticks do not pile up.
  virtual void SetReadTimer() = 0;
  virtual void KillReadTimer() = 0;
  virtual bool IsReadTimerRunning() const = 0;
};
