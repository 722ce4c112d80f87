#pragma once
// IReaderView: what the reader core shows, and the reading timer it runs on.
//
// The core calls these on its own thread (the user-interface thread in the
// program); a view only shows, it decides nothing. The reader window is one
// view, a console run without a window another, a recording view in the
// tests a third.

#include <cstdint>
#include <string>

class IReaderView {
 public:
  virtual ~IReaderView() = default;

  // Shows page text: one shown character per page byte, `count` of them, up
  // to the first zero character.
  virtual void ShowPageText(const char32_t* shown, int count) = 0;

  // Marks the shown characters [0, index) as read, on screen before the
  // call returns: the next unit sounds synchronously right after it.
  virtual void Highlight(int32_t index) = 0;

  // A command of the command bar (ID_*) or the page button (IDC_PAGE) can
  // or cannot be used now.
  virtual void EnableCommand(int commandId, bool enable) = 0;

  // The page label: the current page's zero-based index.
  virtual void ShowPageNumber(uint32_t page) = 0;

  // The position in the document: `value` of `maximum` (maximum >= 1).
  virtual void ShowProgress(int32_t value, int32_t maximum) = 0;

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
