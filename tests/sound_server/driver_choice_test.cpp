// Which sound path the built program takes on its own, on private servers:
// with SDL_AUDIODRIVER unset, the libpulse stream where the pulse server is
// PulseAudio and SDL's pipewire driver where it is PipeWire; a driver named
// in SDL_AUDIODRIVER wins either way. The path is read from the line that
// SLOGO_DEBUG adds ("slogo: sound through ..."), and what the sink played
// is recorded: the whole sentence, in one piece, where sound should be
// heard, and nothing where it should not.

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/sound_server/sound_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = CSoundServer::Bytes;

const std::string SENTENCE = "Мама мыла раму.";

struct CChoice {
  const char* driver;   // SDL_AUDIODRIVER; empty: unset
  const char* strPath;  // what follows "slogo: sound through "
  bool bHeard;          // at the sink
};

struct CServerCase {
  const char* name;
  CSoundServer::EKind kind;
  std::vector<CChoice> choices;
};

void PrintTo(const CServerCase& c, std::ostream* os) { *os << c.name; }

class DriverChoice : public testing::TestWithParam<CServerCase> {};

TEST_P(DriverChoice, FollowsThePulseServerUnlessSdlAudioDriverNamesOne) {
  CSoundServer server(GetParam().kind, true);
  const std::string why = server.Start();
  if (!why.empty()) GTEST_SKIP() << "no private sound server: " << why;
  const fs::path dir =
      fs::temp_directory_path() / ("slogo-driver-choice-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  CSoundServer::Env env = server.ClientEnv();
  env["QT_QPA_PLATFORM"] = "offscreen";
  env["SLOGO_ROOT"] = dir.string();
  env["SLOGO_DEBUG"] = "1";

  // The samples the sentence is, from the WAVE writer.
  env["SLOGO_WAV"] = (dir / "want.wav").string();
  const CRunResult written = RunProgram({SLOGO_BINARY, "-", SENTENCE}, env, 30s);
  ASSERT_EQ(written.exitCode, 0) << written.stdErr;
  std::ifstream in(dir / "want.wav", std::ios::binary);
  const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_GT(file.size(), 44u);
  const Bytes want(file.begin() + 44, file.end());
  env["SLOGO_WAV"] = "";

  for (const CChoice& c : GetParam().choices) {
    SCOPED_TRACE(std::string("SDL_AUDIODRIVER=") + c.driver);
    env["SDL_AUDIODRIVER"] = c.driver;
    server.StartRecording();
    const CRunResult r = RunProgram({SLOGO_BINARY, "-", SENTENCE}, env, 30s);
    const Bytes rec = server.StopRecording();
    EXPECT_EQ(r.exitCode, 0) << r.stdErr;
    const std::vector<std::string> lines = SlogoLines(r.stdErr);
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(), std::string("slogo: sound through ") + c.strPath), 1)
        << r.stdErr;
    if (c.bHeard) {
      EXPECT_NE(std::search(rec.begin(), rec.end(), want.begin(), want.end()), rec.end())
          << "the sentence was not heard in one piece";
    } else {
      EXPECT_TRUE(std::all_of(rec.begin(), rec.end(), [](uint8_t b) { return b == 0x80; }))
          << "sound at the sink";
    }
  }
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, DriverChoice,
    testing::Values(CServerCase{"PulseAudio",
                                CSoundServer::EKind::PULSEAUDIO,
                                {{"", "libpulse", true}, {"dummy", "SDL's dummy driver", false}}},
                    CServerCase{"PipeWirePulse",
                                CSoundServer::EKind::PIPEWIRE,
                                {{"", "SDL's pipewire driver", true},
                                 {"pulseaudio", "libpulse", true},
                                 {"dummy", "SDL's dummy driver", false}}}),
    [](const testing::TestParamInfo<CServerCase>& info) { return std::string(info.param.name); });

}  // namespace
