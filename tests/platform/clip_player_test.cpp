// The clip players: the exact bytes of the SLOGO_WAV file, the choice of
// player, and the SDL player in real time on SDL's dummy and disk drivers.

#include "platform/clip_player.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/clip_player_sdl.h"
#include "platform/clip_player_wav.h"
#include "sounds/recordings.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::path TempPath(const std::string& name) {
  return fs::path(testing::TempDir()) / ("slogo-audio-" + std::to_string(::getpid()) + "-" + name);
}

Bytes Samples(const char* name) {
  const CRecording* r = FindRecording(name);
  if (r == nullptr) return {};
  const auto s = RecordingSamples(*r);
  return {s.begin(), s.end()};
}

constexpr milliseconds Length(size_t nSamples) {
  return milliseconds(nSamples * 1000 / RECORDING_RATE);
}

// Sets an environment variable for one scope; nullopt unsets it.
class CScopedEnv {
 public:
  CScopedEnv(const char* name, std::optional<std::string> value) : m_strName(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~CScopedEnv() {
    if (m_old) {
      ::setenv(m_strName.c_str(), m_old->c_str(), 1);
    } else {
      ::unsetenv(m_strName.c_str());
    }
  }

 private:
  std::string m_strName;
  std::optional<std::string> m_old;
};

template <class F>
milliseconds TimeOf(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
}

// The lines of our own on standard error (SDL's disk driver adds its own).
std::vector<std::string> SlogoLines(const std::string& err) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = err.find('\n', at)) != std::string::npos; at = end + 1) {
    if (err.compare(at, 6, "slogo:") == 0) lines.push_back(err.substr(at, end - at));
  }
  return lines;
}

// Exactly one line of ours, starting with `start`, ending with the promise.
testing::AssertionResult OneWarning(const std::string& err, const char* start) {
  const std::vector<std::string> lines = SlogoLines(err);
  if (lines.size() == 1 && lines[0].rfind(start, 0) == 0 &&
      lines[0].ends_with("); speaking silently")) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure()
         << "expected one line \"" << start << "...); speaking silently\", got:\n"
         << err;
}

// --- The WAVE file --------------------------------------------------------

// The file the player must leave after `names`: written out field by field,
// not with the player's own code.
Bytes ExpectedWave(const std::vector<const char*>& names) {
  Bytes samples;
  for (const char* name : names) {
    const Bytes s = Samples(name);
    samples.insert(samples.end(), s.begin(), s.end());
  }
  const uint32_t n = static_cast<uint32_t>(samples.size());
  Bytes file;
  auto put = [&](std::initializer_list<uint8_t> bytes) { file.insert(file.end(), bytes); };
  auto le32 = [&](uint32_t v) {
    put({uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
  };
  put({'R', 'I', 'F', 'F'});
  le32(36 + n);
  put({'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  le32(16);
  put({1, 0});  // PCM
  put({1, 0});  // mono
  le32(22050);  // samples per second
  le32(22050);  // bytes per second
  put({1, 0});  // bytes per frame
  put({8, 0});  // bits per sample
  put({'d', 'a', 't', 'a'});
  le32(n);
  file.resize(WAVE_HEADER_SIZE + n);
  std::copy(samples.begin(), samples.end(), file.begin() + WAVE_HEADER_SIZE);
  return file;
}

TEST(CWavFileClipPlayer, FileIsCompleteAfterEveryClip) {
  const fs::path path = TempPath("every-clip.wav");
  {
    std::ofstream old(path, std::ios::binary);
    old << std::string(10000, 'x');  // a longer file from an earlier run
  }
  CWavFileClipPlayer player(path.string());
  ASSERT_TRUE(player.IsOpen()) << player.Error();
  EXPECT_EQ(ReadFile(path), ExpectedWave({})) << "a fresh file holds a header for no samples";

  // Real recordings and the two pauses; an unknown name writes nothing.
  // NA + T + NA2 is odd (a stop is padded to exactly 1900 samples, whatever
  // the voice), and no pad byte may follow it.
  const std::vector<const char*> sequence = {"NA", "T", "NOSUCH", "NA2"};
  std::vector<const char*> played;
  for (const char* name : sequence) {
    player.Play(name);
    if (FindRecording(name) != nullptr) played.push_back(name);
    // Read by another descriptor while the player is open: this is the file
    // a process ended at this moment would leave.
    const Bytes file = ReadFile(path);
    EXPECT_EQ(file, ExpectedWave(played)) << "after " << name << ": " << file.size() << " bytes";
  }
  ASSERT_EQ(played.size(), 3u);
  ASSERT_EQ((ReadFile(path).size() - WAVE_HEADER_SIZE) % 2, 1u) << "the case needs an odd total";
  player.Drain();
  EXPECT_EQ(ReadFile(path), ExpectedWave(played)) << "Drain changes nothing";
  fs::remove(path);
}

TEST(MakeClipPlayer, ChoosesTheFileOnlyWhenSlogoWavNamesOne) {
  struct Case {
    const char* name;
    std::optional<std::string> wav;
    bool bFile;          // a CWavFileClipPlayer is expected
    const char* strErr;  // text of the one line on standard error, or nullptr
  };
  const fs::path path = TempPath("make.wav");
  const Case cases[] = {
      {"unset", std::nullopt, false, nullptr},
      {"empty", "", false, nullptr},
      {"a file", path.string(), true, nullptr},
      {"a file in a missing folder", "/nonexistent-folder/x.wav", false,
       "slogo: cannot create SLOGO_WAV file /nonexistent-folder/x.wav ("},
  };
  CScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  for (const Case& c : cases) {
    CScopedEnv wav("SLOGO_WAV", c.wav);
    testing::internal::CaptureStderr();
    std::unique_ptr<IClipPlayer> player = MakeClipPlayer();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(player, nullptr) << c.name;
    EXPECT_EQ(dynamic_cast<CWavFileClipPlayer*>(player.get()) != nullptr, c.bFile) << c.name;
    EXPECT_EQ(dynamic_cast<CSdlClipPlayer*>(player.get()) != nullptr, !c.bFile) << c.name;
    if (c.strErr != nullptr) {
      EXPECT_EQ(SlogoLines(err).size(), 1u) << c.name << ": " << err;
      EXPECT_EQ(err.rfind(c.strErr, 0), 0u) << c.name << ": " << err;
    } else {
      EXPECT_EQ(err, "") << c.name;
    }
    if (c.bFile) {
      EXPECT_EQ(ReadFile(path), ExpectedWave({})) << c.name;
    }
  }
  fs::remove(path);
}

// --- The sound device (real time) -------------------------------------------

constexpr milliseconds BUFFER = Length(CSdlClipPlayer::BUFFER_SAMPLES);

// Each way of ending up on a silent device: the clips still take their time,
// Drain returns, and at most one line is printed.
TEST(CSdlClipPlayer, KeepsRealTimeOnEverySilentDevice) {
  struct Case {
    const char* name;
    const char* driver;
    std::optional<std::string> diskFile;
    const char* strWarning;  // how the one line starts, or nullptr for none
  };
  const Case cases[] = {
      {"dummy chosen by SDL_AUDIODRIVER", "dummy", std::nullopt, nullptr},
      {"no such driver", "no-such-driver", std::nullopt, "slogo: no sound device ("},
      // The disk driver reports the device gone when a write fails.
      {"device lost at its first write", "disk", "/dev/full", "slogo: sound device lost ("},
  };
  const std::vector<const char*> clips = {"A", "QMA", "NA"};
  size_t nSamples = 0;
  for (const char* clip : clips) nSamples += Samples(clip).size();
  const milliseconds length = Length(nSamples);

  for (const Case& c : cases) {
    CScopedEnv driver("SDL_AUDIODRIVER", c.driver);
    CScopedEnv file("SDL_DISKAUDIOFILE", c.diskFile);
    testing::internal::CaptureStderr();
    std::string err;
    {
      CSdlClipPlayer player;
      EXPECT_LT(TimeOf([&] { player.Play("NOSUCH"); }), milliseconds(20)) << c.name;
      const milliseconds played = TimeOf([&] {
        for (const char* clip : clips) player.Play(clip);
      });
      const milliseconds drained = TimeOf([&] { player.Drain(); });
      err = testing::internal::GetCapturedStderr();
      // Loose bounds: Play may return up to a buffer early, and SDL's silent
      // pacing runs about 1% fast.
      EXPECT_GE(played, length - 2 * BUFFER - length / 20) << c.name;
      EXPECT_LE(played, length + milliseconds(500)) << c.name;
      EXPECT_LE(played + drained, length + milliseconds(800)) << c.name;
      EXPECT_EQ(player.DriverName(), "dummy") << c.name;
    }
    if (c.strWarning != nullptr) {
      EXPECT_TRUE(OneWarning(err, c.strWarning)) << c.name;
    } else {
      EXPECT_EQ(SlogoLines(err).size(), 0u) << c.name << ": " << err;
    }
  }
}

// The disk driver writes what the device would play, and the silence value
// 0x80 whenever the queue runs dry. The pause units are all 130, so any 0x80
// between the first and the last clip is a gap.
TEST(CSdlClipPlayer, ClipsJoinWithoutGapsOnTheDevice) {
  const fs::path path = TempPath("disk.raw");
  const std::vector<const char*> clips = {"NA", "NA2", "NA", "NA2", "NA"};
  size_t nSamples = 0;
  for (const char* clip : clips) nSamples += Samples(clip).size();
  {
    CScopedEnv driver("SDL_AUDIODRIVER", "disk");
    CScopedEnv file("SDL_DISKAUDIOFILE", path.string());
    CSdlClipPlayer player;
    ASSERT_EQ(player.DriverName(), "disk");
    for (const char* clip : clips) player.Play(clip);
    player.Drain();
  }
  const Bytes out = ReadFile(path);
  const auto first = std::find(out.begin(), out.end(), SILENCE_LEVEL);
  ASSERT_NE(first, out.end()) << "nothing of the clips reached the device";
  const auto last = std::find(out.rbegin(), out.rend(), SILENCE_LEVEL).base();
  EXPECT_EQ(std::count(first, last, 0x80), 0) << "silence inserted between clips";
  EXPECT_EQ(size_t(std::count(out.begin(), out.end(), SILENCE_LEVEL)), nSamples)
      << "samples lost or doubled";
  EXPECT_EQ(size_t(std::count(out.begin(), out.end(), 0x80)) + nSamples, out.size())
      << "bytes other than the clips and the device's silence";
  fs::remove(path);
}

// A driver that stops taking samples (a hung sound server) must not hold
// Play for more than its clip plus the margin. The device is left open, and
// SDL with it, so this runs in a child process.
TEST(CSdlClipPlayer, StuckDeviceIsGivenUpWithinTheMargin) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path path = TempPath("stuck.raw");
  EXPECT_EXIT(
      {
        // The disk device writes one buffer, then sleeps far longer than
        // the margin before it takes the next.
        ::setenv("SDL_AUDIODRIVER", "disk", 1);
        ::setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
        ::setenv("SDL_DISKAUDIODELAY", "5000", 1);
        testing::internal::CaptureStderr();
        CSdlClipPlayer player;
        const milliseconds stuck = TimeOf([&] { player.Play("QMA"); });
        const milliseconds after = TimeOf([&] { player.Play("NA"); });
        const milliseconds drained = TimeOf([&] { player.Drain(); });
        const std::string err = testing::internal::GetCapturedStderr();
        const milliseconds limit =
            Length(Samples("QMA").size()) + CSdlClipPlayer::MARGIN + milliseconds(300);
        // Given up after the margin, not before; then time is kept alone.
        const bool ok = stuck >= CSdlClipPlayer::MARGIN && stuck <= limit &&
                        after >= Length(Samples("NA").size()) - BUFFER &&
                        after <= milliseconds(400) && drained <= milliseconds(50) &&
                        OneWarning(err, "slogo: sound device stopped (");
        std::fprintf(stderr, "stuck %lld ms (limit %lld), next %lld ms, drain %lld ms\n%s",
                     (long long)stuck.count(), (long long)limit.count(), (long long)after.count(),
                     (long long)drained.count(), err.c_str());
        // The child runs this body anew, with a file name of its own.
        fs::remove(path);
        std::_Exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  fs::remove(path);
}

}  // namespace
