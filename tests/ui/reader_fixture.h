#pragma once
// The reader window on the test services of test_services.h and a temporary
// device folder (SLOGO_ROOT style: "\My Documents\x.txt" is
// <root>/My Documents/x.txt).

#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/ui/test_services.h"
#include "ui/reader_dlg.h"

class CReaderFixture : public ::testing::Test {
 protected:
  CReaderFixture() {
    m_root = std::filesystem::temp_directory_path() /
             ("slogo-test-" + std::to_string(::getpid()) + "-" + std::to_string(++s_counter));
    std::filesystem::remove_all(m_root);
    std::filesystem::create_directories(m_root / "My Documents");
    m_platform.m_folders.root = m_root;
  }
  ~CReaderFixture() override {
    m_reader.reset();
    std::filesystem::remove_all(m_root);
  }

  // The host file of a device path such as u"\\My Documents\\a.txt".
  std::filesystem::path Host(std::u16string_view devicePath) {
    return *MapDevicePath(devicePath, m_platform.m_folders);
  }

  void WriteFile(std::u16string_view devicePath, const std::string& bytes) {
    const auto file = Host(devicePath);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }

  std::string ReadFile(std::u16string_view devicePath) {
    std::ifstream in(Host(devicePath), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Makes the reader and runs its start-up, as the modal run would.
  CReaderDlg& Start(std::u16string commandLine = u"") {
    m_platform.m_commandLine = std::move(commandLine);
    m_reader = std::make_unique<CReaderDlg>(m_services);
    m_reader->StartReader();
    return *m_reader;
  }

  // Opens a document as Open does after a successful choice.
  void OpenDirectly(std::u16string path) {
    CReaderDlg& r = *m_reader;
    r.m_strPath = std::move(path);
    r.m_nCursor = 0;
    r.m_bLoaded = 1;
    r.m_bLastPage = 0;
    r.m_nPage = 0;
    r.LoadPage();
    r.EnableButton(ID_PLAY, true);
    r.EnableButton(ID_PAGE_PREV, true);
    r.EnableButton(ID_PAGE_NEXT, true);
  }

  // Runs ticks, as the timer would, while it runs (at most `limit`).
  int TickWhileRunning(int limit = 100000) {
    int ticks = 0;
    while (m_reader->IsReadTimerRunning() && ticks < limit && m_platform.m_endCodes.empty()) {
      m_reader->ReadTick(READ_TIMER_ID);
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
      s += m_reader->IsButtonEnabled(id) ? '1' : '0';
    }
    return s;
  }

  static inline int s_counter = 0;
  std::filesystem::path m_root;
  CRecordingClipPlayer m_player;
  CTestPlatform m_platform;
  CTestHotKeys m_hotKeys;
  CTestDisplay m_display;
  CReaderServices m_services{m_player, m_platform, m_hotKeys, m_display};
  std::unique_ptr<CReaderDlg> m_reader;
};

// The path file's bytes for a path: UTF-16LE code units.
inline std::string EncodeForTest(std::u16string_view path) {
  std::string bytes;
  for (char16_t c : path) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

// Windows-1251 bytes of a UTF-8 literal of Cyrillic, ASCII and ё/Ё only.
std::string Cp1251(std::string_view utf8);
