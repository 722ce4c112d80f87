#pragma once
// IReaderObserver: what the reader core tells those that follow it. The
// window, the media controls, the exporter's walk and the tests' recording
// view each register with CReader::AddObserver; none of them writes the
// core's state, they read it through CReader::State() when told.
//
// The core calls these on its own thread, in the order it registered the
// observers, after its state has changed. An observer only follows: it must
// not call an operation of the core from inside a notification. Every
// method does nothing unless overridden, so an observer takes only what it
// needs.

#include <cstdint>

class IReaderObserver {
 public:
  virtual ~IReaderObserver() = default;

  // A document was opened (chosen, or restored at start-up): m_strPath and
  // m_bLoaded are those of the new one. Its first page follows.
  virtual void DocumentOpened() {}

  // New page text: one shown character per page byte, `count` of them, up
  // to the first zero character. Nothing of it is read yet.
  virtual void PageShown(const char32_t* /*shown*/, int /*count*/) {}

  // Page `page` of `pageCount` was read (zero-based, as the page label shows
  // it); the position in the document is `value` of `maximum` (maximum >= 1).
  virtual void PageChanged(uint32_t /*page*/, int32_t /*pageCount*/, int32_t /*value*/,
                           int32_t /*maximum*/) {}

  // The shown characters [0, index) are read. A window shows it before the
  // call returns: the next unit sounds synchronously right after it.
  virtual void HighlightMoved(int32_t /*index*/) {}

  // A command of the command bar (ID_*) or the page button (IDC_PAGE) can
  // or cannot be used now. An observer registered late hears every command
  // changed so far, once, from AddObserver.
  virtual void CommandEnabled(int /*commandId*/, bool /*enable*/) {}

  // Reading started or stopped (m_bPlaying changed).
  virtual void PlayingChanged(bool /*playing*/) {}

  // The speech time of the open document became known (CReader::
  // SpeechPosition and the totals answer from now on).
  virtual void SpeechTimed() {}

  // The last unit of page `page` was voiced; the next page is read (or the
  // reading ends) right after this, within the same tick.
  virtual void PageVoiced(int32_t /*page*/) {}
};
