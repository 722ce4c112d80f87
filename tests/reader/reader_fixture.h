#pragma once
// The reader core on the test services of test_services.h, a recording view
// and a temporary device folder (SLOGO_ROOT style: "\My Documents\x.txt" is
// <root>/My Documents/x.txt). No Qt.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reader/reader.h"
#include "tests/reader/test_services.h"

// The temporary device folder and the services, for the core and the window.
class CDeviceFixture : public ::testing::Test {
 protected:
  CDeviceFixture() {
    m_root = std::filesystem::temp_directory_path() /
             ("slogo-test-" + std::to_string(::getpid()) + "-" + std::to_string(++s_counter));
    std::filesystem::remove_all(m_root);
    std::filesystem::create_directories(m_root / "My Documents");
    m_platform.m_folders.root = m_root;
    // The text of books is cached in the test's folder, not the user's.
    if (const char* cache = std::getenv("XDG_CACHE_HOME")) m_oldCache = cache;
    ::setenv("XDG_CACHE_HOME", (m_root / "cache").c_str(), 1);
  }
  ~CDeviceFixture() override {
    if (m_oldCache) {
      ::setenv("XDG_CACHE_HOME", m_oldCache->c_str(), 1);
    } else {
      ::unsetenv("XDG_CACHE_HOME");
    }
    // A book's extraction given up by a test may still be writing its cache
    // files here: what it adds meanwhile is left, never an exception.
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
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

  static inline int s_counter = 0;
  std::filesystem::path m_root;
  std::optional<std::string> m_oldCache;
  CRecordingClipPlayer m_player;
  CTestPlatform m_platform;
  CTestHotKeys m_hotKeys;
  CTestDisplay m_display;
  CReaderServices m_services{m_player, m_platform, m_hotKeys, m_display};
};

class CReaderFixture : public CDeviceFixture {
 protected:
  ~CReaderFixture() override { m_reader.reset(); }

  // Makes the reader with a fresh recording view and runs its start-up, as
  // the window's modal run would.
  CReader& Start(std::u16string commandLine = u"") {
    m_platform.m_commandLine = std::move(commandLine);
    m_reader.reset();
    m_view = CRecordingView();
    m_reader = std::make_unique<CReader>(m_services);
    m_reader->AttachView(&m_view);
    m_reader->AddObserver(&m_view);
    m_reader->StartReader();
    return *m_reader;
  }

  // Opens a document as Open does after a successful choice.
  void OpenDirectly(std::u16string path) { m_reader->OpenDocument(std::move(path)); }

  // Runs ticks, as the timer would, while it runs (at most `limit`).
  int TickWhileRunning(int limit = 100000) {
    int ticks = 0;
    while (m_reader->IsReadTimerRunning() && ticks < limit && m_platform.m_endCodes.empty()) {
      m_reader->ReadTick(READ_TIMER_ID);
      ++ticks;
    }
    return ticks;
  }

  std::string Shown() { return m_view.Shown(); }
  int Highlighted() { return m_view.m_nHighlight; }

  // Which of the seven buttons are shown enabled, in bar order, as "1" and "0".
  std::string Buttons() {
    std::string s;
    for (int id : {ID_PAGE_PREV, ID_PLAY, ID_STOP, ID_PAGE_NEXT, ID_OPEN, ID_OPTIONS, ID_EXIT}) {
      s += m_view.IsEnabled(id) ? '1' : '0';
    }
    return s;
  }

  CRecordingView m_view;
  std::unique_ptr<CReader> m_reader;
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
