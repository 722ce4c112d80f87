#pragma once
// CReaderDlg: the reader window, the view the reader core runs in (CReader,
// reader/reader.h) and one of its observers. It holds no reader state: it
// turns window events into core calls, shows what the core tells its
// observers (IReaderObserver) and runs the reading timer the core asks of
// its view (IReaderView); the core's boxes are the platform's, owned by it.
//
// Which handler runs on which event, and where it lives:
//   start-up (DoModal -> OnInitDialog)  StartReader: icon, centring, then
//                                       CReader::StartReader
//   reading timer tick (15 ms)          CReader::ReadTick
//   command bar (the message map)       CReader::StartReading, StopReading,
//                                       PreviousPage, NextPage, ExitReader
//   Open                                OpenDocument: CFilesDlg, then
//                                       CReader::OpenDocument
//   page button                         GoToPage: CPageDlg, then
//                                       CReader::GoToPage
//   Options                             ShowOptions: COptionsDlg, then
//                                       CReader::SetLiteral
//   key T (a document with chapters)    ShowChapters: CChaptersDlg, then
//                                       CReader::GoToChapter
//   hardware keys                       CReader, through IHotKeys
//   every key of the window, first      eventFilter -> CReader::TranslateKeys
//   close button, Alt+F4                closeEvent -> CReader::ExitReader
//   Ctrl+O; a file dropped on the window OpenFileDialog: QFileDialog; dropEvent;
//                                       both then OpenFile -> CReader::OpenDocument
// All of them live in ui/reader_dlg.cpp.
//
// Everything runs on the one user-interface thread. A tick plays its unit
// synchronously, so no handler ever runs inside another; modal dialogs and
// message boxes run nested loops in which ticks keep arriving. The one
// exception: while a page load scans a large document, or the text of a book
// is extracted on its way to opening, what ends the reader (the close, the end
// signals, a logout, the exit key) runs inside it, and keys and ticks are
// dropped (ui/scan_events.h). Only the extraction itself runs on a worker
// thread (bookcache/book_cache.h).

#include <QIcon>
#include <QKeyEvent>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "reader/reader.h"
#include "reader/reader_observer.h"
#include "reader/reader_view.h"
#include "ui/dialog.h"
#include "ui/enter_guard.h"
#include "ui/page_text.h"

class CReadingSpeed;
class CSleepTimer;
class CSettings;
class QAction;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QToolBar;
class CScanEvents;

class CReaderDlg : public CDialog, public IReaderView, public IReaderObserver {
 public:
  // Attaches itself to `reader` as its view and observer until destroyed;
  // `reader` outlives the window.
  explicit CReaderDlg(CReader& reader, QWidget* parent = nullptr);
  ~CReaderDlg() override;

  CReader& Reader() { return m_reader; }
  const CReader& Reader() const { return m_reader; }

  CPageText* m_edit = nullptr;         // IDC_TEXT
  QPushButton* m_btnPage = nullptr;    // IDC_PAGE
  QProgressBar* m_progress = nullptr;  // IDC_PROGRESS
  QIcon m_hIcon;                       // IDR_MAINFRAME
  QLabel* m_hint = nullptr;            // how to open a document, while idle

  // The window's start-up: the icon, the place on the screen, then the
  // core's start-up.
  bool StartReader();

  // --- Dialogs (ui/). ---
  void OpenDocument();
  // Ctrl+O: the desktop's file dialog on any folder (Qt's own, or the XDG
  // desktop portal's where one runs), then OpenFile.
  void OpenFileDialog();
  // Opens the file `host` of this machine through the core's one open path,
  // with its "Error 1024b" box when it cannot be opened; reading stops first.
  // Nothing in command-line speech. Asked for inside a page load (the
  // start-up's file, a drop, the desktop), it opens once the load has ended.
  void OpenFile(const std::filesystem::path& host);
  void GoToPage();
  void ShowOptions();
  // The table of contents (CChaptersDlg), then CReader::GoToChapter; only
  // when the open document has chapters.
  void ShowChapters();

  // --- What is read: the window title and the page button's tooltip. ---
  // "Title — Slogo" while a document is open (its file name when it has no
  // title), "Slogo" before; the tooltip names the page, the chapter and the
  // speech time left in both. Follows every page shown; called again when
  // the speech time becomes known.
  void ShowWhatIsRead();
  // The speech time of the open document became known: the tooltip.
  void SpeechTimed() override;

  // --- What the core tells its observers (IReaderObserver). ---
  // The page text and the highlight are shown when the unit the core plays
  // next begins to be heard (at once where nothing is queued ahead of the
  // listener): the sound device holds several units ahead.
  void PageShown(const char32_t* shown, int count) override;
  // Selects characters [0, index) of IDC_TEXT and paints it when the next
  // unit begins to sound.
  void HighlightMoved(int32_t index) override;
  void CommandEnabled(int commandId, bool enable) override;
  // The page label and the progress bar.
  void PageChanged(uint32_t page, int32_t pageCount, int32_t value, int32_t maximum) override;

  // --- What the core asks of its view (IReaderView). ---
  // Starts and stops the reading timer (SetTimer / KillTimer).
  void SetReadTimer() override;
  void KillReadTimer() override;
  bool IsReadTimerRunning() const override;

  QAction* CommandAction(int commandId) const;
  // The reading speed the Options dialog, the keys [ and ] and the page
  // button's tooltip show and set; it outlives the window. None (the
  // default): no speed control.
  void SetReadingSpeed(CReadingSpeed* speed);
  // Likewise the sleep timer: the Options dialog, the key S (the next
  // length), the tooltip with the time left.
  void SetSleepTimer(CSleepTimer* timer);
  // Where the text size is kept (nullptr: not kept); it outlives the window.
  // Takes the size kept there.
  void SetSettings(CSettings* settings);

  // The page text's size: it follows the window, so that a page fills most
  // of the page area, never smaller than the size at the window's first
  // size; `m_nTextSize` steps of 10 % up or down from there.
  void FitTextSize();
  // Ctrl+plus, Ctrl+minus (one step each way) and Ctrl+0 (none), kept in
  // the settings.
  void ChangeTextSize(int steps);
  int TextSizeSteps() const { return m_nTextSize; }

  // True while a page load lets events through during the scan of a large
  // document: a caller from outside that would turn a page or start reading
  // must not act then (the load is not finished).
  bool IsScanning() const;

 protected:
  bool OnInitDialog() override { return StartReader(); }
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void reject() override;
  void accept() override;

 private:
  void BindControls();
  void ShowHintWhileIdle();
  void CreateCommandBar();
  // The reading timer's tick: the core's, once the sound ahead of the
  // listener is down to READ_AHEAD (or READ_AHEAD + `early`); then the
  // timer is set for the next.
  void ReadTickIfDue(std::chrono::milliseconds early);
  // The highlight's timer: what is due, and the reading tick if it is due
  // about now, in one wakeup.
  void OnHeardTimer();
  // What the core asked to show, waiting for clip `clip` to be heard.
  struct CHeard {
    uint64_t clip;
    std::optional<QString> text;  // a page shown, or only a highlight
    std::vector<int> positions;   // the text's m_textPositions
    int32_t index = 0;            // the highlight
  };
  void ShowWhenHeard(CHeard heard);
  // Shows what is due by now and sets the timer for the next.
  void ShowHeard();
  void SetPageText(const QString& text);
  void PaintHighlight(int32_t index);

  CReader& m_reader;
  QToolBar* m_commandBar = nullptr;
  std::map<int, QAction*> m_commands;
  QTimer* m_readTimer = nullptr;
  std::deque<CHeard> m_heard;  // oldest first
  QTimer* m_heardTimer = nullptr;
  CScanEvents* m_scanEvents = nullptr;
  // What was asked to open inside a page load: retried until the load ends.
  QTimer* m_openAfterLoad = nullptr;
  std::optional<std::filesystem::path> m_fileAfterLoad;
  // Document position of each page character in IDC_TEXT (a character
  // outside the BMP takes two), with one entry past the last.
  std::vector<int> m_textPositions;
  // The key event last seen by the key map, to tell its propagation to the
  // parents apart from a new key.
  QEvent* m_lastKeyEvent = nullptr;
  QEvent::Type m_lastKeyType = QEvent::None;
  int m_nLastKey = 0;
  quint64 m_nLastKeyTime = 0;
  QPointer<QWidget> m_lastKeyVisited;  // the last widget it was offered to
  CEnterGuard m_enter;                 // the reader saw the press of the Enter being released

  // --- Listening controls. ---
  // The page button's tooltip: the page, the chapter and the time left
  // (ChapterToolTip), then the speed and the sleep timer.
  void ShowPageToolTip();
  QString ChapterToolTip() const;
  // [ and ] change the speed, S the sleep timer; true when `key` was one.
  bool ListeningKey(const QKeyEvent& key);
  CReadingSpeed* m_speed = nullptr;
  CSleepTimer* m_sleep = nullptr;
  QTimer* m_sleepTip = nullptr;  // the time left in the tooltip, while it runs
  CSettings* m_settings = nullptr;
  int m_nTextSize = 0;        // steps of 10 % from the size that follows the window
  int m_nBaseTextPx = 0;      // the text's pixel size at the window's first size
  int64_t m_nShownPage = -1;  // -1: no page shown yet
};
