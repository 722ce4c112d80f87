// The built program, run from the command line as a user would.

#include <gtest/gtest.h>

#include <cstring>

#include "sounds/recordings.h"
#include "sounds/unit_speed.h"
#include "tests/e2e/process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Joins the samples of the named recordings in order, as the speech to expect. An unknown name
// fails the test and is then skipped, so no null pointer is followed.
std::string Samples(std::initializer_list<const char*> names) {
  std::string s;
  for (const char* name : names) {
    const CRecording* r = FindRecording(name);
    EXPECT_NE(r, nullptr) << name;
    if (r) s.append(reinterpret_cast<const char*>(r->image) + WAVE_HEADER_SIZE, r->size - 44);
  }
  return s;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  while (n-- > 0) out += s;
  return out;
}

// Reads four bytes, lowest first: D4 07 00 00 gives 0x07D4, or 2004. The uint8_t casts keep bytes
// from 0x80 up from turning negative, and the top byte is widened so that its shift cannot reach
// an int's sign bit. The caller makes sure that at + 3 is inside b.
uint32_t Le32(const std::string& b, size_t at) {
  return uint8_t(b[at]) | uint8_t(b[at + 1]) << 8 | uint8_t(b[at + 2]) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time out of each other's folder.
    m_dir = fs::temp_directory_path() / ("slogo-e2e-" + std::to_string(::getpid()));
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }

  // Runs slogo headless with SLOGO_WAV; returns the samples voiced.
  // `display`: the environment's display variables, none by default.
  std::string Speak(std::vector<std::string> args, CRunResult& result,
                    const std::map<std::string, std::string>& display = {}) {
    const fs::path wav = m_dir / "out.wav";
    // A test may call Speak several times; without this, a run that wrote nothing would be judged
    // by the file of the run before.
    fs::remove(wav);
    args.insert(args.begin(), SLOGO_BINARY);
    std::map<std::string, std::string> env{{"DISPLAY", ""},
                                           {"WAYLAND_DISPLAY", ""},
                                           {"QT_QPA_PLATFORM", ""},
                                           {"SLOGO_WAV", wav.string()},
                                           {"SLOGO_ROOT", m_dir.string()}};
    // Assignment replaces the empty defaults above; map::insert would leave them as they are.
    for (const auto& [k, v] : display) env[k] = v;
    CProcess p(args, env);
    result = p.Wait(30s);
    std::ifstream in(wav, std::ios::binary);
    const std::string file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The checks below read up to byte 43, so a shorter file must end here.
    if (file.size() < 44) return "<no wave file>";
    // A valid WAVE file: the sizes in its header match what follows.
    EXPECT_EQ(file.substr(0, 4), "RIFF");
    // This size leaves out the 8 bytes of the tag and of the size itself, the one at 40 the whole
    // header. With one 2004-byte unit the file has 2048 bytes, and the fields hold 2040 and 2004.
    EXPECT_EQ(Le32(file, 4), file.size() - 8);
    EXPECT_EQ(file.substr(36, 4), "data");
    EXPECT_EQ(Le32(file, 40), file.size() - 44);
    return file.substr(44);
  }

  fs::path m_dir;
};

TEST_F(CommandLine, SpeaksExactlyTheUnitsAndEnds) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string samples;
  };
  // The arguments are joined with spaces, and the leading dash is voiced as a pause too. So
  // "-platform xcb" gives 1 + 8 + 1 + 3 = 13 units, and the invalid bytes give 1 + 1 + 2 = 4.
  const Case cases[] = {
      {"-мама", {"-мама"}, Samples({"NA", "QMA", "M", "A"})},
      {"- мама: the space is a pause too", {"-", "мама"}, Samples({"NA", "NA", "QMA", "M", "A"})},
      // An invalid byte is one code unit, an emoji two: each becomes '?'.
      {"invalid UTF-8 and no Windows-1251 byte are '?'",
       {"-\xFF\xF0\x9F\x98\x80"},
       Samples({"NA", "NA", "NA", "NA"})},
      // Latin letters are pauses; "-platform xcb" is 13 of them, not a Qt option.
      {"Qt options are text", {"-platform", "xcb"}, Repeat(Samples({"NA"}), 13)},
  };
  for (const Case& c : cases) {
    CRunResult result;
    const std::string samples = Speak(c.args, result);
    EXPECT_FALSE(result.timedOut) << c.name;
    EXPECT_EQ(result.exitCode, 0) << c.name << "\n" << result.stdErr;
    EXPECT_EQ(samples.size(), c.samples.size()) << c.name;
    // EXPECT_EQ would print both strings of binary samples on failure; the size check above gives
    // a readable number instead.
    EXPECT_TRUE(samples == c.samples) << c.name;
  }
  // Nothing was saved by command-line speech.
  EXPECT_FALSE(fs::exists(m_dir / "windows"));
}

// Command-line speech reads at 1.0 whatever the settings say, unless
// SLOGO_SPEED asks for another speed; a bad one is said in one line.
TEST_F(CommandLine, SpeedOnlyFromSlogoSpeed) {
  fs::create_directories(m_dir / "config" / "slogo");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // program starts. No case below expects 200 percent, so a run that heeds this setting fails.
  std::ofstream(m_dir / "config" / "slogo" / "settings") << "speed=2\n";
  const auto at = [](int percent) {
    std::string bytes;
    const std::span<const CRecording> set = RecordingsAtSpeed(percent);
    for (const char* name : {"NA", "QMA", "M", "A"}) {
      const CRecording* r = FindRecording(name);
      // Each speed's set keeps the order of AllRecordings(), so a unit's distance from the start
      // of that array is its index here.
      const CRecording& unit = set[static_cast<size_t>(r - AllRecordings().data())];
      bytes.append(reinterpret_cast<const char*>(RecordingSamples(unit).data()),
                   RecordingSamples(unit).size());
    }
    return bytes;
  };
  // `said` is the start of the expected line, or null where standard error must stay empty. Both
  // refused values, a word and the number 3, fall back to 100 percent.
  const struct {
    const char* speed;  // nullptr: unset
    int percent;
    const char* said;
  } cases[] = {{nullptr, 100, nullptr},
               {"1.5", 150, nullptr},
               {"0.75", 75, nullptr},
               {"fast", 100, "slogo: SLOGO_SPEED=fast is no speed"},
               {"3", 100, "slogo: SLOGO_SPEED=3 is no speed"}};
  for (const auto& c : cases) {
    std::map<std::string, std::string> env{{"XDG_CONFIG_HOME", (m_dir / "config").string()}};
    if (c.speed != nullptr) env["SLOGO_SPEED"] = c.speed;
    CRunResult result;
    const std::string samples = Speak({"-мама"}, result, env);
    EXPECT_EQ(result.exitCode, 0) << result.stdErr;
    EXPECT_TRUE(samples == at(c.percent)) << (c.speed ? c.speed : "unset");
    if (c.said == nullptr) {
      EXPECT_EQ(result.stdErr, "") << c.speed;
    } else {
      // Searching back from position 0 can match only at the very start, so this is a prefix test.
      EXPECT_EQ(result.stdErr.rfind(c.said, 0), 0u) << result.stdErr;
      EXPECT_EQ(std::count(result.stdErr.begin(), result.stdErr.end(), '\n'), 1) << result.stdErr;
    }
  }
}

TEST_F(CommandLine, NoSoundDeviceSpeaksSilentlyWithOneWarning) {
  // Not started through Speak, which would name a wave file: with SLOGO_WAV empty the speech goes
  // to the sound device, and SDL has no driver of this name.
  CProcess p({SLOGO_BINARY, "-а"}, {{"DISPLAY", ""},
                                    {"WAYLAND_DISPLAY", ""},
                                    {"QT_QPA_PLATFORM", ""},
                                    {"SLOGO_WAV", ""},
                                    {"SDL_AUDIODRIVER", "no-such-driver"},
                                    {"SLOGO_ROOT", m_dir.string()}});
  const CRunResult result = p.Wait(30s);
  EXPECT_EQ(result.exitCode, 0) << result.stdErr;
  EXPECT_NE(result.stdErr.find("sound device"), std::string::npos) << result.stdErr;
  EXPECT_EQ(std::count(result.stdErr.begin(), result.stdErr.end(), '\n'), 1) << result.stdErr;
}

TEST_F(CommandLine, SigtermEndsCleanlyWithAValidFile) {
  // A long text; the signal comes in the middle of it.
  const fs::path wav = m_dir / "long.wav";
  CProcess p({SLOGO_BINARY, "-" + std::string(300, 'x')}, {{"DISPLAY", ""},
                                                           {"WAYLAND_DISPLAY", ""},
                                                           {"QT_QPA_PLATFORM", ""},
                                                           {"SLOGO_WAV", wav.string()},
                                                           {"SLOGO_ROOT", m_dir.string()}});
  // Gives the program time to start and catch SIGTERM, whose default action would end it without
  // its own exit.
  std::this_thread::sleep_for(500ms);
  ::kill(p.Pid(), SIGTERM);
  const CRunResult result = p.Wait(30s);
  EXPECT_EQ(result.exitCode, 0) << result.stdErr;
  std::ifstream in(wav, std::ios::binary);
  const std::string file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // An assertion that stops the test: in a shorter file Le32 would read past the end, and the
  // unsigned size minus 44 would wrap round.
  ASSERT_GE(file.size(), 44u);
  EXPECT_EQ(Le32(file, 40), file.size() - 44);
  EXPECT_EQ((file.size() - 44) % 2004, 0u);  // whole "NA" units only
}

TEST_F(CommandLine, DisplayNamedButNotThere) {
  // A display number with no server's socket, and a compositor's name with
  // no socket in the runtime folder.
  int number = 118;
  while (fs::exists("/tmp/.X11-unix/X" + std::to_string(number))) ++number;
  // `variable` is also the key by which the last check looks up the value in `env`, so each case
  // must hold an entry of that name.
  struct Case {
    const char* variable;
    std::map<std::string, std::string> env;
  };
  const Case cases[] = {
      {"DISPLAY", {{"DISPLAY", ":" + std::to_string(number)}}},
      {"WAYLAND_DISPLAY",
       {{"WAYLAND_DISPLAY", "wayland-none"}, {"XDG_RUNTIME_DIR", m_dir.string()}}},
  };
  CRunResult result;
  const std::string expected = Speak({"-", "да"}, result);
  ASSERT_GT(expected.size(), 0u);
  for (const Case& c : cases) {
    // Command-line speech speaks as with no display at all.
    EXPECT_TRUE(Speak({"-", "да"}, result, c.env) == expected) << c.variable;
    EXPECT_EQ(result.exitCode, 0) << c.variable << "\n" << result.stdErr;
    // A window start ends at once with one line.
    std::map<std::string, std::string> env{{"DISPLAY", ""},
                                           {"WAYLAND_DISPLAY", ""},
                                           {"QT_QPA_PLATFORM", ""},
                                           {"SLOGO_ROOT", m_dir.string()}};
    for (const auto& [k, v] : c.env) env[k] = v;
    const CRunResult start = RunProgram({SLOGO_BINARY}, env, 20s);
    EXPECT_EQ(start.exitCode, 1) << c.variable << "\n" << start.stdErr;
    // The whole output is compared, so a second line fails too. If display 118 is free, the first
    // case expects "slogo: no display answers at DISPLAY=:118, so the window cannot be shown".
    EXPECT_EQ(start.stdErr, std::string("slogo: no display answers at ") + c.variable + "=" +
                                c.env.at(c.variable) + ", so the window cannot be shown\n");
  }
}

}  // namespace
