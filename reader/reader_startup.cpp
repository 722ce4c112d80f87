// Start-up and exit of the reader.

#include "document/codepage.h"
#include "platform/platform.h"
#include "reader/command_line.h"
#include "reader/reader.h"

bool CReader::StartReader() {
  // 1-3, the controls, the icons and the window's place, are the view's.

  // 4: the hardware keys, in every start mode.
  GrabHardwareKeys();

  // 5: the command bar comes up with all seven buttons enabled.
  EnableButton(ID_PLAY, false);
  EnableButton(ID_STOP, false);
  EnableButton(ID_PAGE_PREV, false);
  EnableButton(ID_PAGE_NEXT, false);

  // 6: the desktop window has no Done button to hide.

  // 7: the state reset.
  m_bLiteral = 0;
  m_bLoaded = 0;
  m_nPageCount = 0;
  m_bPlaying = 0;
  m_nLastIndex = PAGE_SIZE - 1;
  m_nPage = 0;
  m_strText.assign(1, u' ');  // one space
  ShowPageText(U" ", 1);

  // 8: the command line.
  m_bCmdLine = 0;
  const int count = ScanCommandLine(m_services.platform.CommandLine());

  // 9: command-line mode, or resume, or idle.
  if (m_bCmdLine == 1) {
    m_nLastIndex = count - 1;
    EnableButton(IDC_PAGE, false);
    EnableButton(ID_OPEN, false);
    EnableButton(ID_OPTIONS, false);
    EnableButton(ID_EXIT, false);
    char32_t shown[PAGE_SIZE];
    m_strText.clear();
    for (int i = 0; i < PAGE_SIZE; ++i) {
      shown[i] = Cp1251ToWide(m_page[i]);
      m_strText.push_back(static_cast<char16_t>(shown[i]));
    }
    ShowPageText(shown, PAGE_SIZE);
    m_bLastPage = 1;
    m_nCursor = 0;
    SetReadTimer();
  } else {
    RestoreReadingState();
  }
  return true;
}

int CReader::ScanCommandLine(std::u16string_view text) {
  const CCommandLineScan scan = ScanCommandText(text, m_page);
  if (scan.cmdLine == 1) m_bCmdLine = 1;
  return scan.count;
}

void CReader::ExitReader() {
  // The end lets the unit sounding now finish, waits for nothing queued
  // after it, and keeps the place heard.
  SilenceAhead(m_bPlaying == 1, true);
  if (m_bLoaded == 1) {
    SaveReadingState();
    KeepPlace();
    ReportHistoryError();
  }
  ReleaseHardwareKeys();
  m_services.platform.EndProcess(0);
}
