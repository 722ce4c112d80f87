// The settings file: what is saved comes back, a broken file gives the
// defaults and one line, and a write killed at any moment leaves a whole file.

#include "document/settings.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

class Settings : public ::testing::Test {
 protected:
  ~Settings() override { fs::remove_all(m_folder.parent_path()); }

  std::string Read() {
    std::ifstream in(m_file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void Write(const std::string& bytes) {
    fs::create_directories(m_folder);
    std::ofstream(m_file, std::ios::binary) << bytes;
  }

  fs::path m_folder =
      fs::temp_directory_path() / ("slogo-settings-" + std::to_string(::getpid())) / "slogo";
  fs::path m_file = m_folder / "settings";
};

TEST_F(Settings, SavedValuesComeBackAndUnknownKeysAreKept) {
  Write("# a comment\nfuture_key = some value\n\n");
  CSettings settings(m_file);
  ASSERT_EQ(settings.Load(), "");
  EXPECT_EQ(settings.Get(SETTING_SPEED), 1.0);  // missing: the default
  settings.Set(SETTING_SPEED, 1.35);
  settings.Set(SETTING_SLEEP_TIMER, 500);  // out of range: the most
  ASSERT_EQ(settings.Save(), "");
  EXPECT_FALSE(fs::exists(m_folder / "settings.new"));

  CSettings again(m_file);
  ASSERT_EQ(again.Load(), "");
  EXPECT_EQ(again.Get(SETTING_SPEED), 1.35);
  EXPECT_EQ(again.Get(SETTING_SLEEP_TIMER), 90);
  EXPECT_NE(Read().find("future_key=some value\n"), std::string::npos) << Read();
}

TEST_F(Settings, NoFileAndNoFolderGiveTheDefaultsAndASaveMakesThem) {
  CSettings settings(m_file);
  EXPECT_EQ(settings.Load(), "");
  EXPECT_EQ(settings.Get(SETTING_SPEED), SETTING_SPEED.fallback);
  settings.Set(SETTING_SLEEP_TIMER, -1);
  ASSERT_EQ(settings.Save(), "");
  EXPECT_EQ(Read(), "sleep_timer=-1\n");
}

TEST_F(Settings, BrokenFileGivesTheDefaultsAndOneLine) {
  const struct {
    std::string bytes;
    std::string said;
  } cases[] = {
      {"speed=2\nthis line has no equals sign\n", "line 2 is not key=value"},
      {"speed=2\n=1.5\n", "line 2 is not key=value"},
      {std::string("speed=2\n\0\x01\x02", 11), "binary"},
      {"speed=2\n" + std::string(1 << 17, '#'), "too big"},
  };
  for (const auto& c : cases) {
    Write(c.bytes);
    CSettings settings(m_file);
    const std::string said = settings.Load();
    EXPECT_NE(said.find(m_file.string()), std::string::npos) << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), std::string::npos) << said;
    EXPECT_EQ(settings.Get(SETTING_SPEED), 1.0) << c.said;
    // The next save replaces the broken file with a good one.
    settings.Set(SETTING_SLEEP_TIMER, 30);
    ASSERT_EQ(settings.Save(), "");
    EXPECT_EQ(Read(), "sleep_timer=30\n");
  }
}

TEST_F(Settings, BadValueGivesThatKeyItsDefault) {
  for (const std::string value : {"fast", "1,5", "nan", "inf", "2x", ""}) {
    Write("speed=" + value + "\nsleep_timer=45\n");
    CSettings settings(m_file);
    const std::string said = settings.Load();
    EXPECT_NE(said.find("bad value for speed"), std::string::npos) << value << ": " << said;
    EXPECT_EQ(settings.Get(SETTING_SPEED), 1.0) << value;
    EXPECT_EQ(settings.Get(SETTING_SLEEP_TIMER), 45) << value;
  }
}

TEST_F(Settings, SaveKeepsWhatAnotherProcessChangedMeanwhile) {
  CSettings first(m_file);
  CSettings second(m_file);
  first.Load();
  second.Load();
  first.Set(SETTING_SPEED, 2.0);
  ASSERT_EQ(first.Save(), "");
  second.Set(SETTING_SLEEP_TIMER, 15);
  ASSERT_EQ(second.Save(), "");
  CSettings both(m_file);
  ASSERT_EQ(both.Load(), "");
  EXPECT_EQ(both.Get(SETTING_SPEED), 2.0);
  EXPECT_EQ(both.Get(SETTING_SLEEP_TIMER), 15);
}

TEST_F(Settings, WriteIsNotLedThroughALinkAndAFailureNamesTheFile) {
  // A link planted where the new file goes is replaced, not written through.
  fs::create_directories(m_folder);
  const fs::path victim = m_folder.parent_path() / "victim";
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, m_folder / "settings.new");
  CSettings settings(m_file);
  settings.Set(SETTING_SPEED, 0.75);
  ASSERT_EQ(settings.Save(), "");
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");

  // A folder in the way: the save fails, says where, and the old file stays.
  fs::remove(m_file);
  fs::create_directory(m_file);
  settings.Set(SETTING_SPEED, 1.5);
  const std::string said = settings.Save();
  EXPECT_NE(said.find(m_file.string()), std::string::npos) << said;
  EXPECT_FALSE(fs::exists(m_folder / "settings.new"));
}

// A child saves over and over and is killed at an arbitrary moment: what is
// left reads without a fault and holds one of the values it saved.
TEST_F(Settings, KilledWriterLeavesAWholeFile) {
  CSettings first(m_file);
  first.Set(SETTING_SPEED, 1.0);
  first.Set(SETTING_SLEEP_TIMER, 10);
  ASSERT_EQ(first.Save(), "");
  for (int round = 0; round < 20; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      CSettings writer(m_file);
      for (int i = 0;; ++i) {
        writer.Set(SETTING_SPEED, i % 2 ? 2.5 : 1.0);
        writer.Set(SETTING_SLEEP_TIMER, i % 2 ? 90 : 10);
        writer.Save();
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500 + 997 * round % 5000));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    CSettings left(m_file);
    ASSERT_EQ(left.Load(), "") << "round " << round;
    const double speed = left.Get(SETTING_SPEED);
    EXPECT_TRUE(speed == 1.0 || speed == 2.5) << speed;
    EXPECT_EQ(left.Get(SETTING_SLEEP_TIMER), speed == 1.0 ? 10 : 90) << "round " << round;
  }
}

}  // namespace
