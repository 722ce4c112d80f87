#pragma once
// Test services for the reader window: a clip player that records the names
// it is asked to play, a platform that records message boxes and process
// ends instead of showing or ending anything, and hot keys and a display
// that record what is done to them. No test framework: benchmarks use them
// too.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/clip_player.h"
#include "app/device_paths.h"
#include "app/platform.h"
#include "device/display_escapes.h"
#include "device/hot_keys.h"

class CRecordingClipPlayer : public IClipPlayer {
 public:
  void Play(std::string_view name) override {
    m_played.emplace_back(name);
    if (m_onPlay) m_onPlay();
  }
  void Drain() override { ++m_drains; }

  std::vector<std::string> m_played;
  int m_drains = 0;
  std::function<void()> m_onPlay;  // runs inside Play, as a unit "sounds"
};

struct CMessageBoxShown {
  std::string caption;
  std::string text;
};

class CTestPlatform : public IPlatform {
 public:
  void MessageBox(QWidget*, const QString& text, const QString& caption) override {
    m_boxes.push_back({caption.toStdString(), text.toStdString()});
    if (m_onBox) m_onBox();
  }
  void EndProcess(int code) override { m_endCodes.push_back(code); }
  std::optional<std::filesystem::path> HostPath(std::u16string_view path) override {
    return MapDevicePath(path, m_folders);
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
  int m_support = 0;
  uint32_t m_state = 0;  // 0: the driver fills nothing in
  std::vector<uint32_t> m_set;
};
