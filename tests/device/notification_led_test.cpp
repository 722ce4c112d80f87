// The notification LED on a stand-in LED class folder, and the device
// factories without an X11 application.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "device/display_escapes.h"
#include "device/hot_keys.h"

namespace fs = std::filesystem;

namespace {

// A temporary folder laid out like /sys/class/leds/NAME with the LED lit by
// another trigger, so that every change the LED code makes shows.
class NotificationLedTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the six X's in place, so the template has to be a writable string, and m_root
  // takes it only after the call.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "slogo-led-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_root = pattern;
    m_led = m_root / "input3::scrolllock";
    fs::create_directory(m_led);
    for (const auto& [name, value] : LitLed()) Write(m_led / name, value);
    // The working folder belongs to the whole process and one test moves it, so it is remembered
    // here for TearDown.
    m_savedCwd = fs::current_path();
    unsetenv("SLOGO_LED");
  }

  void TearDown() override {
    unsetenv("SLOGO_LED");
    // The way back comes before remove_all: a test may have moved into m_root, and the process
    // must not stay in a deleted folder.
    fs::current_path(m_savedCwd);
    fs::remove_all(m_root);
  }

  // These values differ from those the tests expect to be written: the delays 7 and 9 from 500,
  // heartbeat from timer and none, brightness 1 from 0. A write left out therefore cannot pass for
  // one that was made.
  static std::map<std::string, std::string> LitLed() {
    return {{"trigger", "heartbeat"}, {"brightness", "1"}, {"delay_on", "7"}, {"delay_off", "9"}};
  }

  // Reads whatever the folder holds instead of the four known names, so a stray extra file also
  // breaks a comparison with LitLed.
  std::map<std::string, std::string> Attributes() const {
    std::map<std::string, std::string> values;
    for (const auto& entry : fs::directory_iterator(m_led)) {
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      values[entry.path().filename().string()] = text.str();
    }
    return values;
  }

  static void Write(const fs::path& path, const std::string& value) {
    std::ofstream(path) << value;
  }

  fs::path m_root;
  fs::path m_led;
  fs::path m_savedCwd;
};

TEST_F(NotificationLedTest, BlinkStartsTheTimerTrigger) {
  setenv("SLOGO_LED", m_led.c_str(), 1);
  SetNotificationLed(0, 2);
  // Starting from the full set makes the test cover what must stay as well: brightness still has
  // to read 1 after the blink.
  auto expected = LitLed();
  expected["trigger"] = "timer";
  expected["delay_on"] = "500";
  expected["delay_off"] = "500";
  EXPECT_EQ(Attributes(), expected);
}

TEST_F(NotificationLedTest, OffClearsTheTriggerAndTheBrightness) {
  setenv("SLOGO_LED", m_led.c_str(), 1);
  SetNotificationLed(0, 2);
  SetNotificationLed(0, 0);
  auto after = Attributes();
  EXPECT_EQ(after["trigger"], "none");
  EXPECT_EQ(after["brightness"], "0");
}

TEST_F(NotificationLedTest, WithoutAUsableLedNothingChanges) {
  struct Case {
    const char* name;
    std::function<void()> arrange;  // sets SLOGO_LED and the like
    int ledNum;
    int state;
  };
  const Case cases[] = {
      {"no SLOGO_LED", [] {}, 0, 2},
      {"empty SLOGO_LED", [] { setenv("SLOGO_LED", "", 1); }, 0, 2},
      {"relative SLOGO_LED naming the LED from the working folder",
       [this] {
         fs::current_path(m_root);
         setenv("SLOGO_LED", m_led.filename().c_str(), 1);
       },
       0, 2},
      {"missing folder", [this] { setenv("SLOGO_LED", (m_root / "absent").c_str(), 1); }, 0, 0},
      {"folder without LED attributes",
       [this] {
         fs::create_directory(m_root / "plain");
         setenv("SLOGO_LED", (m_root / "plain").c_str(), 1);
       },
       0, 2},
      {"LED 1", [this] { setenv("SLOGO_LED", m_led.c_str(), 1); }, 1, 2},
      {"LED 1 off", [this] { setenv("SLOGO_LED", m_led.c_str(), 1); }, 1, 0},
      {"LED -1", [this] { setenv("SLOGO_LED", m_led.c_str(), 1); }, -1, 2},
  };
  for (const Case& c : cases) {
    // Each case starts with no variable and in the saved working folder, since both would
    // otherwise carry over from the case before.
    unsetenv("SLOGO_LED");
    fs::current_path(m_savedCwd);
    c.arrange();
    SetNotificationLed(c.ledNum, c.state);
    EXPECT_EQ(Attributes(), LitLed()) << c.name;
    EXPECT_FALSE(fs::exists(m_root / "absent")) << c.name;
    if (fs::exists(m_root / "plain")) {
      // The plain folder stays once its case has made it, so the later cases check it too. No
      // attribute file may be created in it.
      EXPECT_TRUE(fs::is_empty(m_root / "plain")) << c.name;
    }
  }
}

// No QGuiApplication at all, as in a command-line tool: both factories give
// inert devices instead of touching a display that is not there.
TEST(DeviceWithoutX11, FactoriesGiveInertDevices) {
  auto keys = MakeHotKeys();
  EXPECT_FALSE(keys->RegisterHotKey(0xC1, 0xC1));
  EXPECT_FALSE(keys->UnregisterHotKey(0xC1));

  auto display = MakeDisplayEscapes();
  EXPECT_EQ(display->QuerySetPowerSupport(), 0);
  CVideoPowerManagement record;
  display->GetPowerManagement(record);
  // The query leaves PowerState at 0 when there is no display to ask.
  EXPECT_EQ(record.PowerState, 0u);
}

}  // namespace
