// The built program speaking on real sound servers, private and headless:
// PulseAudio (with and without the null sink's rewinds) and PipeWire
// (through SDL's pipewire driver and through pipewire-pulse). What the
// server played is recorded and compared, sample for sample, with what the
// program writes into a SLOGO_WAV file for the same text.
//
// With SLOGO_CPU_LOAD set, every core of the machine is kept busy for the
// whole run, the servers' start too: a reader on a busy desktop must not
// drop a syllable.

#include "tests/sound_server/sound_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <span>

#include "sounds/unit_speed.h"
#include "tests/sound_server/cpu_load.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = CSoundServer::Bytes;
using CClock = std::chrono::steady_clock;

const std::string SENTENCE = "Мама мыла раму, а папа читал газету.";
constexpr uint8_t SILENT = 0x80;
constexpr int RATE = 22050;

struct CSetup {
  const char* name;
  CSoundServer::EKind kind;
  bool bNoRewinds;
  const char* driver;  // SDL_AUDIODRIVER
};

// Test names and messages show the setup by its name.
void PrintTo(const CSetup& setup, std::ostream* os) { *os << setup.name; }

std::chrono::milliseconds Length(size_t nSamples) {
  return std::chrono::milliseconds(nSamples * 1000 / RATE);
}

// The load of SLOGO_CPU_LOAD, for the whole program.
class CLoadEnvironment : public testing::Environment {
 public:
  static bool Wanted() { return std::getenv("SLOGO_CPU_LOAD") != nullptr; }
  static std::string Why() {
    if (!Wanted()) return "";
    return s_load ? s_load->Why() : "the load was not started";
  }
  void SetUp() override {
    // Ends by itself after this, should the test be stopped without its
    // destructors.
    if (Wanted()) s_load = std::make_unique<CCpuLoad>(std::chrono::seconds(900));
  }
  void TearDown() override { s_load.reset(); }

 private:
  static inline std::unique_ptr<CCpuLoad> s_load;
};
[[maybe_unused]] testing::Environment* const LOAD =
    testing::AddGlobalTestEnvironment(new CLoadEnvironment);

class SoundServer : public testing::TestWithParam<CSetup> {
 protected:
  void SetUp() override {
    if (!CLoadEnvironment::Why().empty()) GTEST_SKIP() << "no load: " << CLoadEnvironment::Why();
    m_dir = fs::temp_directory_path() / ("slogo-sound-test-" + std::to_string(::getpid()));
    fs::create_directories(m_dir);
    m_server = std::make_unique<CSoundServer>(GetParam().kind, GetParam().bNoRewinds);
    const std::string why = m_server->Start();
    if (!why.empty()) GTEST_SKIP() << "no private sound server: " << why;
  }
  void TearDown() override {
    m_server.reset();
    fs::remove_all(m_dir);
  }

  CSoundServer::Env SpeakerEnv() const {
    CSoundServer::Env env = m_server->ClientEnv();
    env["SDL_AUDIODRIVER"] = GetParam().driver;
    env["QT_QPA_PLATFORM"] = "offscreen";
    env["SLOGO_ROOT"] = m_dir.string();
    env["SLOGO_WAV"] = "";
    for (const auto& [name, value] : m_extraEnv) env[name] = value;
    return env;
  }

  std::unique_ptr<CProcess> Speak(const std::string& text) const {
    return std::make_unique<CProcess>(std::vector<std::string>{SLOGO_BINARY, "-", text},
                                      SpeakerEnv());
  }

  // The samples the program voices for `text`, from its WAVE writer.
  Bytes Expected(const std::string& text) const {
    const fs::path wav = m_dir / "expected.wav";
    CSoundServer::Env env = SpeakerEnv();
    env["SLOGO_WAV"] = wav.string();
    const CRunResult r = RunProgram({SLOGO_BINARY, "-", text}, env, 30s);
    EXPECT_EQ(r.exitCode, 0) << r.stdErr;
    std::ifstream in(wav, std::ios::binary);
    const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return file.size() > 44 ? Bytes(file.begin() + 44, file.end()) : Bytes{};
  }

  fs::path m_dir;
  std::unique_ptr<CSoundServer> m_server;
  CSoundServer::Env m_extraEnv;  // on top of the speaker's environment
};

// The recording holds `want` whole, in one piece (no sample inserted,
// changed or lost), and nothing but silence before and after it: no step
// at either end of the stream.
testing::AssertionResult PlayedExactly(const Bytes& rec, const Bytes& want) {
  const auto at = std::search(rec.begin(), rec.end(), want.begin(), want.end());
  const auto silent = [](auto from, auto to) {
    return std::all_of(from, to, [](uint8_t b) { return b == SILENT; });
  };
  if (at == rec.end()) {
    const auto first = std::find_if(rec.begin(), rec.end(), [](uint8_t b) { return b != SILENT; });
    size_t same = 0;
    while (first + same != rec.end() && same < want.size() && first[same] == want[same]) ++same;
    return testing::AssertionFailure()
           << "not in one piece: " << rec.size() << " samples recorded, "
           << std::count_if(rec.begin(), rec.end(), [](uint8_t b) { return b != SILENT; })
           << " not silent, " << want.size() << " expected; the first " << same
           << " match from the first sound on";
  }
  if (!silent(rec.begin(), at)) return testing::AssertionFailure() << "sound before the text";
  if (!silent(at + want.size(), rec.end())) {
    const uint8_t low = *std::min_element(at + want.size(), rec.end());
    return testing::AssertionFailure() << "sound after the text (lowest sample " << int(low) << ")";
  }
  return testing::AssertionSuccess();
}

// Sound from some clip boundary on to the very end: the recording, without
// its silent ends, is the end of `want`.
testing::AssertionResult PlayedTheEnd(const Bytes& rec, const Bytes& want, size_t& nHeard) {
  const auto first = std::find_if(rec.begin(), rec.end(), [](uint8_t b) { return b != SILENT; });
  const auto last = std::find_if(rec.rbegin(), rec.rend(), [](uint8_t b) { return b != SILENT; });
  nHeard = 0;
  if (first == rec.end()) return testing::AssertionFailure() << "nothing was heard";
  const Bytes heard(first, last.base());
  const auto wantEnd =
      std::find_if(want.rbegin(), want.rend(), [](uint8_t b) { return b != SILENT; }).base();
  nHeard = heard.size();
  if (heard.size() > size_t(wantEnd - want.begin()) ||
      !std::equal(heard.begin(), heard.end(), wantEnd - heard.size())) {
    size_t same = 0;
    while (same < heard.size() && wantEnd - want.begin() > ptrdiff_t(same) &&
           heard[heard.size() - 1 - same] == *(wantEnd - 1 - same)) {
      ++same;
    }
    return testing::AssertionFailure()
           << "the " << heard.size() << " samples heard are not the end of the text; the last "
           << same << " are";
  }
  return testing::AssertionSuccess();
}

// How many samples at the end of the recording (its trailing silence aside)
// are the end of `want`.
size_t SameEnd(const Bytes& rec, const Bytes& want) {
  const auto notSilent = [](uint8_t b) { return b != SILENT; };
  auto r = std::find_if(rec.rbegin(), rec.rend(), notSilent);
  auto w = std::find_if(want.rbegin(), want.rend(), notSilent);
  size_t same = 0;
  for (; r != rec.rend() && w != want.rend() && *r == *w; ++r, ++w) ++same;
  return same;
}

int Runs() {
  const char* runs = std::getenv("SLOGO_SOUND_RUNS");
  return runs != nullptr && std::atoi(runs) > 0 ? std::atoi(runs) : 3;
}

// Run after run on the same server, the first right after it started (on
// the sink with rewinds, the slow start): every unit, in order, gapless,
// the last one whole, nothing else.
TEST_P(SoundServer, VoicesEveryUnitToTheEnd) {
  const Bytes want = Expected(SENTENCE);
  ASSERT_FALSE(want.empty());
  for (int run = 1; run <= Runs(); ++run) {
    m_server->StartRecording();
    const auto start = CClock::now();
    const CRunResult r = Speak(SENTENCE)->Wait(30s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(CClock::now() - start);
    const Bytes rec = m_server->StopRecording();
    EXPECT_EQ(r.exitCode, 0) << "run " << run << "\n" << r.stdErr;
    EXPECT_TRUE(SlogoLines(r.stdErr).empty()) << "run " << run << "\n" << r.stdErr;
    EXPECT_TRUE(PlayedExactly(rec, want)) << "run " << run;
    std::cout << "[ info     ] run " << run << ": " << took.count() << " ms for "
              << Length(want.size()).count() << " ms of speech\n";
  }
}

// A sink suspended and resumed while speaking: the speech waits or goes on
// silently, ends in time, and its end after the resume is heard whole.
// (What the server had taken before the suspend may be dropped by it.)
TEST_P(SoundServer, SinkSuspendedAndResumed) {
  const std::string text = SENTENCE + " " + SENTENCE;
  const Bytes want = Expected(text);
  m_server->StartRecording();
  auto speaker = Speak(text);
  std::this_thread::sleep_for(1500ms);
  m_server->Pactl({"suspend-sink", "t", "1"});
  std::this_thread::sleep_for(600ms);
  m_server->Pactl({"suspend-sink", "t", "0"});
  const CRunResult r = speaker->Wait(Length(want.size()) + 15s);
  const Bytes rec = m_server->StopRecording();
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.stdErr;
  EXPECT_LE(SlogoLines(r.stdErr).size(), 2u) << r.stdErr;
  const size_t nSame = SameEnd(rec, want);
  std::cout << "[ info     ] the last " << Length(nSame).count() << " ms of "
            << Length(want.size()).count() << " ms heard exactly; " << SlogoLines(r.stdErr).size()
            << " lines on standard error\n";
  // pw-record's capture of the sink does not survive a forced suspend:
  // there only the program's side is judged.
  if (GetParam().kind == CSoundServer::EKind::PULSEAUDIO) {
    EXPECT_GE(Length(nSame), Length(want.size()) - 1500ms - 600ms - 3s);
  }
}

// The server killed while speaking: speech goes on silently with one line
// and no hang; started again, sound comes back within a few seconds, with
// one more line, and the speech ends whole.
TEST_P(SoundServer, ServerKilledAndStartedAgain) {
  const std::string text = SENTENCE + " " + SENTENCE + " " + SENTENCE + " " + SENTENCE;
  const Bytes want = Expected(text);
  const auto start = CClock::now();
  auto speaker = Speak(text);
  std::this_thread::sleep_for(1500ms);
  m_server->Kill();
  std::this_thread::sleep_for(1000ms);
  ASSERT_EQ(m_server->Start(), "");
  m_server->StartRecording();
  const auto recording = CClock::now();
  const CRunResult r = speaker->Wait(Length(want.size()) + 15s);
  const Bytes rec = m_server->StopRecording();
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.stdErr;
  const std::vector<std::string> lines = SlogoLines(r.stdErr);
  ASSERT_EQ(lines.size(), 2u) << r.stdErr;
  EXPECT_TRUE(lines[0].starts_with("slogo: sound device lost (") ||
              lines[0].starts_with("slogo: sound device stopped ("))
      << lines[0];
  EXPECT_TRUE(lines[1].starts_with("slogo: sound is back (")) << lines[1];
  size_t nHeard = 0;
  EXPECT_TRUE(PlayedTheEnd(rec, want, nHeard));
  // Heard from at most a few seconds after the server was back (the
  // interval between reopens, and a start).
  const auto missed = Length(want.size()) - Length(nHeard);
  EXPECT_LE(missed, std::chrono::duration_cast<std::chrono::milliseconds>(recording - start) + 5s);
  std::cout << "[ info     ] heard the last " << Length(nHeard).count() << " ms of "
            << Length(want.size()).count() << " ms\n";
}

// Two readers at once share the server; both end in time, unhindered.
TEST_P(SoundServer, TwoProcessesAtOnce) {
  const Bytes want = Expected(SENTENCE);
  m_server->StartRecording();
  const auto start = CClock::now();
  auto first = Speak(SENTENCE);
  auto second = Speak(SENTENCE);
  const CRunResult a = first->Wait(30s);
  const CRunResult b = second->Wait(30s);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(CClock::now() - start);
  const Bytes rec = m_server->StopRecording();
  for (const CRunResult* r : {&a, &b}) {
    EXPECT_EQ(r->exitCode, 0) << r->stdErr;
    EXPECT_TRUE(SlogoLines(r->stdErr).empty()) << r->stdErr;
  }
  const size_t nSound =
      std::count_if(rec.begin(), rec.end(), [](uint8_t s) { return s != SILENT; });
  EXPECT_GE(nSound, want.size() / 2) << "nothing of the two was heard";
  EXPECT_LE(took, Length(want.size()) + 7s) << "one waited for the other";
}

// `normal` (speech at 1.0) cut into the recordings it is made of, each
// paired with the same unit of `set`, joined: what that speech is at the
// set's speed, unit for unit with nothing between them. Empty when `normal`
// is not made of whole recordings.
Bytes AtSpeed(const Bytes& normal, std::span<const CRecording> set) {
  const std::span<const CRecording> all = AllRecordings();
  Bytes out;
  std::vector<size_t> chosen;  // per unit cut so far: the index in `all`, for backtracking
  std::vector<size_t> starts;
  size_t at = 0;
  size_t next = 0;  // the first index to try at `at`
  while (at < normal.size()) {
    bool found = false;
    for (size_t i = next; i < all.size() && !found; ++i) {
      const std::span<const uint8_t> s = RecordingSamples(all[i]);
      if (s.size() <= normal.size() - at && std::equal(s.begin(), s.end(), normal.begin() + at)) {
        chosen.push_back(i);
        starts.push_back(at);
        at += s.size();
        next = 0;
        found = true;
      }
    }
    if (found) continue;
    if (chosen.empty()) return {};
    at = starts.back();
    next = chosen.back() + 1;
    chosen.pop_back();
    starts.pop_back();
  }
  for (size_t i : chosen) {
    const std::span<const uint8_t> s = RecordingSamples(set[i]);
    out.insert(out.end(), s.begin(), s.end());
  }
  return out;
}

// At twice the speed the server plays the stretched units, each one whole,
// in order, with no sample between them, run after run.
TEST_P(SoundServer, VoicesTheStretchedUnitsAtTwiceTheSpeed) {
  if (GetParam().kind != CSoundServer::EKind::PULSEAUDIO) GTEST_SKIP() << "PulseAudio only";
  const Bytes normal = Expected(SENTENCE);
  m_extraEnv["SLOGO_SPEED"] = "2";
  const Bytes want = Expected(SENTENCE);
  ASSERT_FALSE(normal.empty());
  const Bytes units = AtSpeed(normal, RecordingsAtSpeed(200));
  ASSERT_FALSE(units.empty()) << "the speech at 1.0 is not made of whole recordings";
  EXPECT_TRUE(want == units) << want.size() << " samples written at 2.0, " << units.size()
                             << " in its stretched units";
  EXPECT_NEAR(double(want.size()), normal.size() / 2.0, normal.size() * 0.1);

  for (int run = 1; run <= Runs(); ++run) {
    m_server->StartRecording();
    const CRunResult r = Speak(SENTENCE)->Wait(30s);
    const Bytes rec = m_server->StopRecording();
    EXPECT_EQ(r.exitCode, 0) << "run " << run << "\n" << r.stdErr;
    EXPECT_TRUE(SlogoLines(r.stdErr).empty()) << "run " << run << "\n" << r.stdErr;
    EXPECT_TRUE(PlayedExactly(rec, want)) << "run " << run;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, SoundServer,
    testing::Values(CSetup{"PulseAudio", CSoundServer::EKind::PULSEAUDIO, false, "pulseaudio"},
                    CSetup{"PulseAudioNoRewinds", CSoundServer::EKind::PULSEAUDIO, true,
                           "pulseaudio"},
                    CSetup{"PipeWire", CSoundServer::EKind::PIPEWIRE, false, "pipewire"},
                    CSetup{"PipeWirePulse", CSoundServer::EKind::PIPEWIRE, false, "pulseaudio"}),
    [](const testing::TestParamInfo<CSetup>& info) { return std::string(info.param.name); });

}  // namespace
