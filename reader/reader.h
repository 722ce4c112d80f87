#pragma once
// CReader: the reader core. It holds the whole reader state and makes every
// decision; the views (the reader window, a console run, a recording view in
// the tests) only show what it tells them, and outside callers (the window's
// commands, signals, a logout) drive it through the public operations below.
//
// Where each operation lives:
//   start-up and exit     StartReader, ScanCommandLine, ExitReader
//                                              reader/reader_startup.cpp
//   reading timer tick    ReadTick; Play/Stop: StartReading, StopReading
//                                              reader/reading_engine.cpp
//   pages                 PreviousPage, NextPage, LoadPage, RewritePage,
//                         GoToPage, OpenDocument, SetLiteral
//                                              reader/page_loading.cpp
//   book facts, chapters, speech time
//                         Facts, GoToChapter, SpeechPosition, SeekSpeech
//                                              reader/book_navigation.cpp
//   exit save, restore    SaveReadingState, RestoreReadingState
//                                              reader/reading_state.cpp
//   places in documents   KeepPlace, SavedPlaces
//                                              reader/document_places.cpp
//   the key map           TranslateKeys        reader/key_map.cpp
//   hardware keys         GrabHardwareKeys, ReleaseHardwareKeys
//                                              reader/hardware_keys.cpp
//   hardware key 0xC1     ToggleDisplayPower   reader/display_power.cpp
//
// Single-threaded: every operation runs on the caller's thread, and a tick
// plays its unit synchronously, so no operation runs inside another except
// where a message box lets ticks in, or the scan progress callback
// (SetScanProgress) lets what ends the reader run inside a page load.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bookcache/document_open.h"
#include "document/book_facts.h"
#include "document/document_history.h"
#include "document/page.h"
#include "document/page_source.h"
#include "reader/speech_timeline.h"

class IClipPlayer;
class IPlatform;
class IHotKeys;
class IDisplayEscapes;
class IReaderObserver;
class IReaderView;

// The services the reader runs on; all outlive it.
struct CReaderServices {
  IClipPlayer& player;
  IPlatform& platform;
  IHotKeys& hotKeys;
  IDisplayEscapes& display;
};

// What may end the reading as it goes (the sleep timer): asked before each
// unit is voiced, it answers whether reading goes on; the core itself does
// the stop (StopAndKeepPlace). It hears of reading starting and stopping as
// an observer does (IReaderObserver::PlayingChanged) and, like one, calls no
// operation of the core. Called on the reader's thread, inside a tick.
class IListeningHook {
 public:
  virtual ~IListeningHook() = default;
  // The reading tick is about to voice unit `name` at index `index` of page
  // `page`; false ends reading there instead, before it.
  virtual bool BeforeUnit(int32_t page, int32_t index, std::string_view name) = 0;
};

// Command ids of the command bar, in bar order, and the page button.
inline constexpr int ID_PAGE_PREV = 32771;
inline constexpr int ID_PLAY = 32772;
inline constexpr int ID_STOP = 32785;
inline constexpr int ID_PAGE_NEXT = 32773;
inline constexpr int ID_OPEN = 32781;
inline constexpr int ID_OPTIONS = 32783;
inline constexpr int ID_EXIT = 32784;
inline constexpr int IDC_TEXT = 1001;
inline constexpr int IDC_PAGE = 1006;
inline constexpr int IDC_PROGRESS = 1015;
inline constexpr int READ_TIMER_ID = 1010;
inline constexpr int READ_TIMER_MS = 15;

// Key messages as the key map sees them: virtual-key codes.
inline constexpr int WM_KEYDOWN = 0x0100;
inline constexpr int WM_KEYUP = 0x0101;
inline constexpr int VK_RETURN = 0x0D;
inline constexpr int VK_LEFT = 0x25;
inline constexpr int VK_RIGHT = 0x27;
// The desktop's keys beside the handheld's: Space as Enter, Page Up and Page
// Down as Left and Right, Home to the first page.
inline constexpr int VK_SPACE = 0x20;
inline constexpr int VK_PRIOR = 0x21;
inline constexpr int VK_NEXT = 0x22;
inline constexpr int VK_HOME = 0x24;
inline constexpr int HARDWARE_KEY_DISPLAY = 0xC1;
inline constexpr int HARDWARE_KEY_EXIT = 0xC4;
inline constexpr int HARDWARE_KEY_FIRST = 193;
inline constexpr int HARDWARE_KEY_LAST = 207;

struct CKeyMessage {
  int message;  // WM_KEYDOWN or WM_KEYUP
  int key;      // virtual-key code
};

// The reader state, in order of declaration. Read from outside the core
// through CReader::State(); only the core's operations write it.
struct CReaderState {
  std::u16string m_strPath;            // device path of the open document
  std::u16string m_strText;            // text shown in command-line mode
  int32_t m_nLastIndex = 0;            // last page index to voice
  uint8_t m_bCmdLine = 0;              // command-line mode
  uint8_t m_bLoaded = 0;               // a document is open
  uint8_t m_bPlaying = 0;              // Play started reading and it runs
  uint8_t m_page[PAGE_SIZE + 1] = {};  // 380 page bytes, then a zero byte never written
  int32_t m_nCursor = 0;               // next page index to voice; highlight is [0, m_nCursor)
  int32_t m_nPage = 0;                 // zero-based index of the current page
  int32_t m_nPageCount = 0;            // pages of the open document
  uint8_t m_bLastPage = 0;             // the current page is the last one
  int32_t m_bLiteral = 0;              // BOOL: literal reading, no rewriting
};

class CReader;
// The tests' one door to the state: sets a page or a cursor directly, as no
// operation would. Defined by the tests only (tests/reader/test_services.h).
CReaderState& TestState(CReader& reader);

// The core's own code names the state's fields directly (it is its private
// base); everybody else reads them through State().
class CReader : private CReaderState {
 public:
  // Takes the key-up handler of `services.hotKeys` until destroyed. Shows
  // nothing until a view is attached.
  explicit CReader(CReaderServices& services);
  ~CReader();
  CReader(const CReader&) = delete;
  CReader& operator=(const CReader&) = delete;

  // The view the core runs in from now on (the reading timer); it outlives
  // the reader or is detached first (AttachView(nullptr)). Without one the
  // reading timer never runs.
  void AttachView(IReaderView* view);

  // `observer` hears of every change from now on, after those registered
  // before it, and at once of every command's enable state changed so far.
  // It outlives the reader or is removed first. Adding one twice adds it once.
  void AddObserver(IReaderObserver* observer);
  void RemoveObserver(IReaderObserver* observer);

  const CReaderState& State() const { return *this; }

  // --- Start-up and exit (reader/reader_startup.cpp). ---
  bool StartReader();
  int ScanCommandLine(std::u16string_view text);
  void ExitReader();

  // --- Reading engine (reader/reading_engine.cpp). ---
  void ReadTick(int timerId);
  void StartReading();
  void StopReading();

  // --- Pages (reader/page_loading.cpp). ---
  // Reads page m_nPage of m_strPath into m_page, shows it and rewrites it;
  // the "Error 1024b" box when the document cannot be opened.
  void LoadPage();
  // LoadPage without the box: false when the document cannot be opened, and
  // then nothing has changed.
  bool ReadPage();
  // The "Error 1024b" box for the open document, or for `path`: its text
  // names the file and why it cannot be opened (`why` when given: missing,
  // not readable, not a document, the book's own error).
  void ShowOpenError();
  void ShowOpenError(std::u16string_view path, std::string why = {});
  void PreviousPage();
  void NextPage();
  void RewritePage();
  // The keypad's number: page `page` when the document has it; the cursor
  // carries over into the new page.
  void GoToPage(int32_t page);
  // Opens `path` from its first page; a document that cannot be opened for
  // reading shows the "Error 1024b" box and leaves the open one as it was.
  // Asked for inside a page load (from what its scan progress lets run), it
  // waits for OpenDeferredDocument: the page being loaded is shown under its
  // own document's path, never under the new one's.
  void OpenDocument(std::u16string path);
  // True inside the scan progress of a page load.
  bool InPageLoad() const { return m_nScanPauses > 0; }
  // Opens the document last asked for inside a page load, once none runs;
  // false when none waits or a load still runs.
  bool OpenDeferredDocument();
  bool HasDeferredDocument() const { return m_deferredOpen.has_value(); }
  // The options' literal reading; the page is read again when one is open.
  void SetLiteral(int32_t literal);
  // Called between the reads of the scan that a page load of a large
  // document makes (see CPageSource::SetScanProgress); a window lets its
  // events through there. Its caller must not read a page inside it. None
  // (the default) scans without a pause.
  void SetScanProgress(CPageSource::CScanProgress progress);

  // --- Reading state files (reader/reading_state.cpp). ---
  void SaveReadingState();
  void RestoreReadingState();

  // --- Places in documents (reader/document_places.cpp). ---
  // Keeps the page and cursor of the open document in the history; nothing
  // when none is open or its file is gone. A failure is reported, not shown.
  void KeepPlace();
  // The history, newest first; a broken history file is empty and reported
  // once per run.
  std::vector<CDocumentPlace> SavedPlaces();

  // --- Book facts, chapters and speech time (reader/book_navigation.cpp). ---
  // What the open document says of itself (book_facts.h), read when it
  // opens; a title only (its file name) for a plain document, nothing while
  // none is open.
  const CBookFacts& Facts() const { return m_facts; }
  // The chapter that holds the cursor's place: the last one that begins at
  // or before it; -1 when there is none (no chapters, or before the first).
  int CurrentChapter() const;
  // Turns to the page of chapter `chapter` with the cursor on its first
  // character, reading on from there when reading; nothing for no chapter.
  void GoToChapter(int chapter);
  // The timeline that times every document opened from now on (owned by the
  // caller, which keeps it until the reader is gone), with `ready` called on
  // its worker thread when a timing is done; null: none.
  void SetSpeechTimeline(CSpeechTimeline* timeline, std::function<void()> ready);
  // Called on the core's thread after `ready`: tells the observers that the
  // speech time of the open document is known.
  void TellSpeechTimed();
  // Times the open document again (the units' lengths changed: the reading
  // speed); what was known is forgotten until the new timing is done.
  void StartTiming();
  // Samples of speech before the unit at the cursor, in the whole document;
  // -1 while the timing is not done (or no document is open).
  int64_t SpeechPosition() const;
  // Samples of the whole document, or before chapter `chapter + 1` (the end
  // of chapter `chapter`); -1 while not known.
  int64_t SpeechTotal() const;
  int64_t ChapterSpeechEnd(int chapter) const;
  // Samples of speech in a second; 0 when speech is not timed.
  int SpeechRate() const { return m_timeline == nullptr ? 0 : m_timeline->SamplesPerSecond(); }
  // Puts the cursor on the unit voiced at sample `samples` of the document
  // (the start of a unit: whole units only), turning the page when it is on
  // another; nothing while the timing is not done.
  void SeekSpeech(int64_t samples);

  // --- Keys and the device (reader/key_map.cpp, hardware_keys.cpp,
  // display_power.cpp). ---
  // The key map. Never consumes a key: always returns false.
  bool TranslateKeys(const CKeyMessage& message);
  void GrabHardwareKeys();
  void ReleaseHardwareKeys();
  void ToggleDisplayPower();

  // The last index voiced on every page: PAGE_SIZE - 1 voices pages to their
  // end, as after a start-up without a command line.
  void SetLastIndex(int32_t index) { m_nLastIndex = index; }

  // --- What the observers and the view are told. ---
  // Stands for TB_ENABLEBUTTON on the command bar (IDC_PAGE for the page
  // button); every command starts enabled. The core is the one holder of
  // these states.
  void EnableButton(int commandId, bool enable);
  bool IsButtonEnabled(int commandId) const;
  void ShowPageText(const char32_t* shown, int count);
  void Highlight(int32_t index);
  void SetReadTimer();
  void KillReadTimer();
  bool IsReadTimerRunning() const;
  void MessageBox(const std::string& text, const std::string& caption);

  CReaderServices& Services() { return m_services; }

  // --- Listening hooks (reader/reading_engine.cpp). ---
  // `hook` is asked before every unit from now on until removed; it
  // outlives its registration.
  void AddListeningHook(IListeningHook* hook);
  void RemoveListeningHook(IListeningHook* hook);
  // Stops reading as Stop does, then keeps the place where it stopped (the
  // history and the state files), so that a machine gone to sleep after it
  // keeps the place: the end a listening hook asks for.
  void StopAndKeepPlace();

 private:
  // Opens the document at `path` for reading (OpenDocumentText); not opened,
  // with no reason, when the path is not mapped.
  COpenedText OpenText(std::u16string_view path);
  // Shows m_strPath, just opened as `opened`, from page `page`, with the
  // cursor at `cursor` and the commands of an open document enabled; the
  // "Error 1024b" box when it did not open.
  void OpenAt(const COpenedText& opened, int32_t page, int32_t cursor = 0);
  // ReadPage from the document as `opened` opened it, then the page shown as
  // ReadPage shows it.
  bool ReadPage(const COpenedText& opened);
  bool ShowRead(const CPageRead& read);
  // KeepPlace for the open document in the state `status`.
  void KeepPlace(const struct stat& status);
  // Where opening `path` starts: its kept place when it still lies inside
  // the document (only its page when the document changed since), else the
  // first page.
  struct CResumePlace {
    int32_t page = 0;
    int32_t cursor = 0;
  };
  // `opened`: the document as just opened, whose first page and status
  // tell.
  CResumePlace ResumePlaceOf(std::u16string_view path, const COpenedText& opened);
  // The letter kept for `page` of `path` when the document (as `opened`, or
  // its status when it did not open) has not changed since, else 0; reads
  // the history only, never the document.
  int32_t KeptCursorOf(std::u16string_view path, int32_t page, const COpenedText& opened);
  std::optional<CDocumentHistory> History();
  // A history record that failed in this run, unless the state files' save
  // said so already.
  void ReportHistoryError();
  // Reads page `page` with the cursor at `cursor`; when the document cannot
  // be read, puts the page, the cursor and the last-page flag back as they
  // were, shows "Error 1024b" and returns false.
  bool TurnTo(int32_t page, int32_t cursor);
  // A page can follow the current one without passing the page count.
  bool HasPageAfter() const;
  // Reads the facts of m_strPath, just opened as `opened`, and starts its
  // timing from that open (book_navigation.cpp).
  void LoadDocumentFacts(const COpenedText& opened);
  // StartTiming from the text as `opened` opened it (the timeline reads it
  // through descriptors of its own); when it is not opened, the timeline
  // opens the document itself.
  void StartTiming(const COpenedText& opened);
  // Tells the observers the page now read, and the position in the document.
  void ShowPageChanged();
  void SetPlaying(uint8_t playing);
  friend CReaderState& TestState(CReader& reader);

  std::vector<IListeningHook*> m_hooks;

  CReaderServices& m_services;
  IReaderView* m_view = nullptr;
  std::string m_strReadFailure;  // why the last page read could not open the document
  std::vector<IReaderObserver*> m_observers;
  CPageSource m_pageSource;
  int m_nScanPauses = 0;                         // scan progress calls running
  std::optional<std::u16string> m_deferredOpen;  // asked for inside a page load
  std::map<int, bool> m_enabled;                 // commands disabled or enabled since the start

  bool m_bHistoryReported = false;  // a broken or unwritable history was reported
  bool m_bStateSaveFailed = false;  // the state files could not be saved
  std::string m_strHistoryError;    // the last history record that failed

  CBookFacts m_facts;                     // of the open document
  CSpeechTimeline* m_timeline = nullptr;  // null: speech is not timed
  std::function<void()> m_onTimed;

  // --- Sound ahead of the listener (reader/reading_engine.cpp). ---
  // The units voiced lately: the player's number for each one's clip, and
  // the page and cursor it was voiced from.
  struct CVoicedUnit {
    uint64_t clip;
    int32_t page;
    int32_t cursor;
  };
  std::deque<CVoicedUnit> m_voiced;
  // Drops the sound not heard yet (Stop, a page turn, Exit). With bResume,
  // the cursor goes back to the first unit of which nothing was heard, so
  // that Play goes on after the last unit heard. With bKeepSounding the unit
  // sounding now plays to its end (the exit's last unit).
  void SilenceAhead(bool bResume, bool bKeepSounding = false);
};
