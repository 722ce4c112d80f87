// The hardware keys and the display power toggle, on recording fakes.

#include <fstream>

#include "tests/reader/reader_fixture.h"

namespace {

using Device = CReaderFixture;

// Gives the first line without its newline, so the comparisons hold whether or not the value was
// written with one; a file that cannot be opened gives an empty string.
std::string ReadText(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string s;
  std::getline(in, s);
  return s;
}

TEST_F(Device, ToggleDecisionsOverThePowerLevels) {
  const auto led = m_root / "led";
  std::filesystem::create_directories(led);
  // Both files start as "x", so a toggle that leaves one untouched fails the comparison instead of
  // passing on an old value.
  for (const char* file : {"trigger", "brightness"}) std::ofstream(led / file) << "x\n";
  ::setenv("SLOGO_LED", led.c_str(), 1);
  struct Case {
    const char* name;
    uint32_t level;  // 0: the driver fills nothing in
    uint32_t set;
    const char* trigger;
  };
  // Only a display that is fully on is switched off; standby, suspend, off and a level of 0 all
  // lead to on.
  const Case cases[] = {
      {"on", VIDEO_POWER_ON, VIDEO_POWER_OFF, "timer"},
      {"standby", VIDEO_POWER_STANDBY, VIDEO_POWER_ON, "none"},
      {"suspend", VIDEO_POWER_SUSPEND, VIDEO_POWER_ON, "none"},
      {"off", VIDEO_POWER_OFF, VIDEO_POWER_ON, "none"},
      {"nothing filled in", 0, VIDEO_POWER_ON, "none"},
  };
  Start();
  m_display.m_support = 1;
  for (const Case& c : cases) {
    // Set afresh for each case, because a toggle changes the level itself.
    m_display.m_state = c.level;
    m_display.m_set.clear();
    m_hotKeys.Release(HARDWARE_KEY_DISPLAY);
    EXPECT_EQ(m_display.m_set, std::vector<uint32_t>{c.set}) << c.name;
    EXPECT_EQ(ReadText(led / "trigger"), c.trigger) << c.name;
    if (std::string(c.trigger) == "none") {
      EXPECT_EQ(ReadText(led / "brightness"), "0") << c.name;
    }
  }
  EXPECT_TRUE(m_platform.m_boxes.empty());
  ::unsetenv("SLOGO_LED");
}

TEST_F(Device, UnsupportedDisplayShowsTheBoxEveryTimeAndChangesNothing) {
  Start();
  // The second release shows that the refusal is repeated, not reported once and then remembered.
  for (int i = 0; i < 2; ++i) m_hotKeys.Release(HARDWARE_KEY_DISPLAY);
  ASSERT_EQ(m_platform.m_boxes.size(), 2u);
  EXPECT_EQ(m_platform.m_boxes[1].caption, "Error 512b");
  EXPECT_EQ(m_platform.m_boxes[1].text, "This Pocket PC does not support DisplayOff");
  EXPECT_TRUE(m_display.m_set.empty());
}

TEST_F(Device, ReadingGoesOnWhileTheDisplayIsOff) {
  WriteFile(u"\\My Documents\\a.txt", std::string(100, 'a'));
  // The hyphen starts reading from the command line without Play, and the 50 letters after it
  // outlast the two ticks below.
  Start(u"-" + std::u16string(50, u'а'));
  m_display.m_support = 1;
  m_display.m_state = VIDEO_POWER_ON;
  m_reader->ReadTick(READ_TIMER_ID);
  m_hotKeys.Release(HARDWARE_KEY_DISPLAY);
  EXPECT_EQ(m_display.m_state, VIDEO_POWER_OFF);
  // Taken after the toggle, so the advance checked below comes from the second tick alone.
  const int cursor = m_reader->State().m_nCursor;
  m_reader->ReadTick(READ_TIMER_ID);
  EXPECT_GT(m_reader->State().m_nCursor, cursor);
  EXPECT_TRUE(m_reader->IsReadTimerRunning());
  // Other taken keys do nothing.
  for (int key = HARDWARE_KEY_FIRST; key <= HARDWARE_KEY_LAST; ++key) {
    // The display key would toggle again and the exit key would add an end code, which the check
    // below must find absent.
    if (key != HARDWARE_KEY_DISPLAY && key != HARDWARE_KEY_EXIT) m_hotKeys.Release(key);
  }
  EXPECT_TRUE(m_platform.m_endCodes.empty());
  EXPECT_TRUE(m_platform.m_boxes.empty());
}

}  // namespace
