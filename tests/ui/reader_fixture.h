#pragma once
// The reader window over a reader core, on the test services and the
// temporary device folder of tests/reader/reader_fixture.h.

#include <QAction>
#include <QApplication>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <memory>

#include "tests/reader/reader_fixture.h"
#include "ui/reader_dlg.h"

class CReaderWindowFixture : public CDeviceFixture {
 protected:
  ~CReaderWindowFixture() override {
    m_reader.reset();
    m_core.reset();
  }

  // Makes the reader and its window and runs the start-up, as the modal run
  // would.
  CReaderDlg& Start(std::u16string commandLine = u"") {
    m_platform.m_commandLine = std::move(commandLine);
    m_reader.reset();
    m_core.reset();  // before the next one takes the hardware keys' handler
    m_core = std::make_unique<CReader>(m_services);
    m_reader = std::make_unique<CReaderDlg>(*m_core);
    m_reader->StartReader();
    return *m_reader;
  }

  // Opens a document as Open does after a successful choice.
  void OpenDirectly(std::u16string path) { m_core->OpenDocument(std::move(path)); }

  // Runs ticks, as the timer would, while it runs (at most `limit`).
  int TickWhileRunning(int limit = 100000) {
    int ticks = 0;
    while (m_reader->IsReadTimerRunning() && ticks < limit && m_platform.m_endCodes.empty()) {
      m_core->ReadTick(READ_TIMER_ID);
      ++ticks;
    }
    return ticks;
  }

  std::string Shown() { return m_reader->m_edit->toPlainText().toStdString(); }
  int Highlighted() {
    const QTextCursor c = m_reader->m_edit->textCursor();
    return c.selectionEnd() - c.selectionStart();
  }

  // Which of the seven buttons are enabled, in bar order, as "1" and "0".
  std::string Buttons() {
    std::string s;
    for (int id : {ID_PAGE_PREV, ID_PLAY, ID_STOP, ID_PAGE_NEXT, ID_OPEN, ID_OPTIONS, ID_EXIT}) {
      const QAction* action = m_reader->CommandAction(id);
      s += action != nullptr && action->isEnabled() ? '1' : '0';
    }
    return s;
  }

  std::unique_ptr<CReader> m_core;
  std::unique_ptr<CReaderDlg> m_reader;  // the window
};
