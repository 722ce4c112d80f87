#pragma once
// IReaderView: what the reader core asks of the one view it runs in: the
// reading timer. What the view shows it hears as an observer
// (reader/reader_observer.h); the core's boxes are the platform's
// (IPlatform::MessageBox).
//
// The core calls these on its own thread (the user-interface thread in the
// program). The reader window is one view, a console run without a window
// another, the exporter's walk and a recording view in the tests others.

class IReaderView {
 public:
  virtual ~IReaderView() = default;

  // The reading timer: while it runs, CReader::ReadTick is called every
  // READ_TIMER_MS milliseconds, never inside another call of the core, and
  // late ticks do not pile up.
  virtual void SetReadTimer() = 0;
  virtual void KillReadTimer() = 0;
  virtual bool IsReadTimerRunning() const = 0;
};
