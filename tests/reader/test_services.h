#pragma once
// Test services for the reader: a clip player that records the names it is
// asked to play, a platform that records message boxes and process ends
// instead of showing or ending anything, hot keys and a display that record
// what is done to them, and a view that records what it is told to show. No
// test framework and no Qt: benchmarks use them too.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "device/display_escapes.h"
#include "device/hot_keys.h"
#include "document/utf8.h"
#include "platform/clip_player.h"
#include "platform/device_paths.h"
#include "platform/platform.h"
#include "reader/reader.h"
#include "reader/reader_observer.h"
#include "reader/reader_view.h"

class CRecordingClipPlayer : public IClipPlayer {
 public:
  void Play(std::string_view name) override {
    m_played.emplace_back(name);
    ++m_nClips;
    if (m_onPlay) m_onPlay();
  }
  void Drain() override { ++m_drains; }
  uint64_t NextClip() override { return m_nClips; }
  // Every clip is heard at once, unless m_nHeard says how many were.
  uint64_t Silence() override {
    ++m_silences;
    return m_nHeard.value_or(m_nClips);
  }

  std::vector<std::string> m_played;
  int m_drains = 0;
  uint64_t m_nClips = 0;
  std::optional<uint64_t> m_nHeard;
  int m_silences = 0;
  std::function<void()> m_onPlay;  // runs inside Play, as a unit "sounds"
};

struct CMessageBoxShown {
  std::string caption;
  std::string text;
};

class CTestPlatform : public IPlatform {
 public:
  void MessageBox(const std::string& text, const std::string& caption) override {
    m_boxes.push_back({caption, text});
    if (m_onBox) m_onBox();
  }
  void EndProcess(int code) override { m_endCodes.push_back(code); }
  std::optional<std::filesystem::path> HostPath(std::u16string_view path) override {
    return MapDevicePath(path, m_folders);
  }
  std::optional<std::u16string> DevicePath(const std::filesystem::path& host) override {
    return DevicePathOf(host, m_folders);
  }
  std::u16string CommandLine() override { return m_commandLine; }
  void Report(const std::string& line) override { m_reports.push_back(line); }

  CHostFolders m_folders;
  std::u16string m_commandLine;
  std::vector<CMessageBoxShown> m_boxes;
  std::vector<int> m_endCodes;
  std::vector<std::string> m_reports;
  std::function<void()> m_onBox;  // runs while a box "is open"
};

class CTestHotKeys : public IHotKeys {
 public:
  bool RegisterHotKey(int id, int key) override {
    m_events.push_back("+" + std::to_string(id) + ":" + std::to_string(key));
    return true;
  }
  bool UnregisterHotKey(int id) override {
    m_events.push_back("-" + std::to_string(id));
    return true;
  }
  void Release(int key) {
    if (m_onKeyUp) m_onKeyUp(key);
  }
  std::vector<std::string> m_events;
};

class CTestDisplay : public IDisplayEscapes {
 public:
  int QuerySetPowerSupport() override { return m_support; }
  void GetPowerManagement(CVideoPowerManagement& record) override {
    if (m_state != 0) record.PowerState = m_state;
  }
  void SetPowerManagement(const CVideoPowerManagement& record) override {
    m_set.push_back(record.PowerState);
    m_state = record.PowerState;
  }
  // The LED the program drives, so that its folder shows what was done.
  void SetLed(int ledNum, int offOnBlink) override { SetNotificationLed(ledNum, offOnBlink); }
  int m_support = 0;
  uint32_t m_state = 0;  // 0: the driver fills nothing in
  std::vector<uint32_t> m_set;
};

// The state of the reader, for a test to set a page or a cursor directly.
inline CReaderState& TestState(CReader& reader) { return reader; }

// A view and observer that keeps what it was last told: the page text, the
// highlight, the commands' states, the page label and the progress. The
// boxes are the platform's (CTestPlatform).
class CRecordingView : public IReaderView, public IReaderObserver {
 public:
  void PageShown(const char32_t* shown, int count) override {
    m_shown.clear();
    for (int i = 0; i < count && shown[i] != 0; ++i) m_shown.push_back(shown[i]);
    m_nHighlight = 0;  // new text: nothing of it read yet
  }
  void HighlightMoved(int32_t index) override { m_nHighlight = index; }
  void CommandEnabled(int commandId, bool enable) override { m_enabled[commandId] = enable; }
  void PageChanged(uint32_t page, int32_t, int32_t value, int32_t maximum) override {
    m_pageLabel = std::to_string(page);
    m_nProgress = value;
    m_nProgressMax = maximum;
  }
  void SetReadTimer() override { m_bTimer = true; }
  void KillReadTimer() override { m_bTimer = false; }
  bool IsReadTimerRunning() const override { return m_bTimer; }

  bool IsEnabled(int commandId) const {
    const auto it = m_enabled.find(commandId);
    return it == m_enabled.end() || it->second;
  }
  // The page text as UTF-8.
  std::string Shown() const {
    std::string s;
    for (char32_t c : m_shown) AppendUtf8(s, c);
    return s;
  }

  std::u32string m_shown;
  int32_t m_nHighlight = 0;
  std::map<int, bool> m_enabled;
  std::string m_pageLabel;
  int32_t m_nProgress = 0;
  int32_t m_nProgressMax = 1;
  bool m_bTimer = false;
};
