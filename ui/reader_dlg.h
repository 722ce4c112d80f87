#pragma once
// CReaderDlg: the reader window, and the owner of the whole reader state.
//
// Which handler runs on which event, and where it lives:
//   start-up (DoModal -> OnInitDialog)  StartReader, ScanCommandLine, ExitReader
//                                       app/reader_startup.cpp
//   reading timer tick (15 ms)          ReadTick; Play/Stop: StartReading,
//                                       StopReading      speech/reading_engine.cpp
//   Prev/Next page, page loading        PreviousPage, NextPage, LoadPage,
//                                       RewritePage      document/page_loading.cpp
//   exit save / start-up restore        SaveReadingState, RestoreReadingState
//                                       document/reading_state.cpp
//   Open                                OpenDocument     ui/files_dlg.cpp
//   page button                         GoToPage         ui/page_dlg.cpp
//   Options                             ShowOptions      ui/options_dlg.cpp
//   hardware keys                       GrabHardwareKeys, ReleaseHardwareKeys
//                                       device/hardware_keys.cpp
//   hardware key 0xC1                   ToggleDisplayPower device/display_power.cpp
//   every key of the window, first      TranslateKeys (event filter), and the
//                                       layout, colours, command bar, message
//                                       map              ui/reader_dlg.cpp
//
// Everything runs on the one user-interface thread. A tick plays its unit
// synchronously, so no handler ever runs inside another; modal dialogs and
// message boxes run nested loops in which ticks keep arriving.

#include <QBrush>
#include <QIcon>
#include <QKeyEvent>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/dialog.h"
#include "document/page.h"
#include "document/page_source.h"

class IClipPlayer;
class IPlatform;
class IHotKeys;
class IDisplayEscapes;
class QAction;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QToolBar;

// The services the reader window runs on; all outlive it.
struct CReaderServices {
  IClipPlayer& player;
  IPlatform& platform;
  IHotKeys& hotKeys;
  IDisplayEscapes& display;
};

// Command ids of the command bar, in bar order, and the window's controls.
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
inline constexpr int HARDWARE_KEY_DISPLAY = 0xC1;
inline constexpr int HARDWARE_KEY_EXIT = 0xC4;
inline constexpr int HARDWARE_KEY_FIRST = 193;
inline constexpr int HARDWARE_KEY_LAST = 207;

struct CKeyMessage {
  int message;  // WM_KEYDOWN or WM_KEYUP
  int key;      // virtual-key code
};

class CReaderDlg : public CDialog {
 public:
  explicit CReaderDlg(CReaderServices& services, QWidget* parent = nullptr);
  ~CReaderDlg() override;

  // --- The reader state, in order of declaration. ---
  std::u16string m_strPath;      // device path of the open document
  std::u16string m_strText;      // text shown in command-line mode
  int32_t m_nLastIndex = 0;      // last page index to voice
  uint8_t m_bCmdLine = 0;        // command-line mode
  uint8_t m_bLoaded = 0;         // a document is open
  uint8_t m_bPlaying = 0;        // Play started reading and it runs
  uint8_t m_page[PAGE_SIZE + 1] = {};  // 380 page bytes, then a zero byte never written
  int32_t m_nCursor = 0;         // next page index to voice; highlight is [0, m_nCursor)
  int32_t m_nPage = 0;           // zero-based index of the current page
  int32_t m_nPageCount = 0;      // pages of the open document
  uint8_t m_bLastPage = 0;       // the current page is the last one
  int32_t m_bLiteral = 0;        // BOOL: literal reading, no rewriting
  QBrush m_brush;                // never holds a brush
  QPlainTextEdit* m_edit = nullptr;     // IDC_TEXT
  QPushButton* m_btnPage = nullptr;     // IDC_PAGE
  QProgressBar* m_progress = nullptr;   // IDC_PROGRESS
  QIcon m_hIcon;                        // IDR_MAINFRAME

  // --- Start-up and exit (app/reader_startup.cpp). ---
  bool StartReader();
  int ScanCommandLine(std::u16string_view text);
  void ExitReader();

  // --- Reading engine (speech/reading_engine.cpp). ---
  void ReadTick(int timerId);
  void StartReading();
  void StopReading();

  // --- Pages (document/page_loading.cpp). ---
  // Reads page m_nPage of m_strPath into m_page, shows it and rewrites it;
  // the "Error 1024b" box when the document cannot be opened.
  void LoadPage();
  // LoadPage without the box: false when the document cannot be opened, and
  // then nothing has changed.
  bool ReadPage();
  void ShowOpenError();
  void PreviousPage();
  void NextPage();
  void RewritePage();

  // --- Reading state files (document/reading_state.cpp). ---
  void SaveReadingState();
  void RestoreReadingState();

  // --- Dialogs (ui/). ---
  void OpenDocument();
  void GoToPage();
  void ShowOptions();

  // --- Device (device/). ---
  void GrabHardwareKeys();
  void ReleaseHardwareKeys();
  void ToggleDisplayPower();

  // --- Window (ui/reader_dlg.cpp). ---
  // The key map. Never consumes a key: always returns false.
  bool TranslateKeys(const CKeyMessage& message);
  // Stands for TB_ENABLEBUTTON on the command bar.
  void EnableButton(int commandId, bool enable);
  bool IsButtonEnabled(int commandId) const;
  QAction* CommandAction(int commandId) const;
  // Shows page text in IDC_TEXT: one shown character per page byte, up to the
  // first zero byte.
  void ShowPageText(const char32_t* shown, int count);
  // Selects characters [0, index) of IDC_TEXT and paints it now, so the
  // highlight is on screen before the next unit sounds.
  void Highlight(int32_t index);
  // Starts and stops the reading timer (SetTimer / KillTimer).
  void SetReadTimer();
  void KillReadTimer();
  bool IsReadTimerRunning() const;

  CReaderServices& Services() { return m_services; }
  // `observer` is called after an enable state of the command bar or the
  // page shown may have changed (the desktop's media controls follow them).
  void SetChangeObserver(std::function<void()> observer) { m_onChanged = std::move(observer); }

 protected:
  bool OnInitDialog() override { return StartReader(); }
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;
  void accept() override;

 private:
  void BindControls();
  void CreateCommandBar();

  CReaderServices& m_services;
  CPageSource m_pageSource;
  QToolBar* m_commandBar = nullptr;
  std::map<int, QAction*> m_commands;
  QTimer* m_readTimer = nullptr;
  // Document position of each page character in IDC_TEXT (a character
  // outside the BMP takes two), with one entry past the last.
  std::vector<int> m_textPositions;
  // The key event last seen by the key map, to tell its propagation to the
  // parents apart from a new key.
  QEvent* m_lastKeyEvent = nullptr;
  QEvent::Type m_lastKeyType = QEvent::None;
  QPointer<QWidget> m_lastKeyReceiver;
  bool m_bEnterDown = false;  // the reader saw the press of the Enter being released
  std::function<void()> m_onChanged;
};
