// The clip players: the exact bytes of the SLOGO_WAV file, the choice of
// player, and the SDL player in real time on SDL's dummy and disk drivers,
// the disk driver writing into a file or into a FIFO read as a slow, stuck
// or missing device would.

#include "platform/clip_player.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clip_player_sdl.h"
#include "platform/clip_player_wav.h"
#include "sounds/recordings.h"
#include "tests/e2e/process.h"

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
constexpr milliseconds LEAD = Length(CSdlClipPlayer::LEAD_SAMPLES);

// What the device played, back in the recordings' 8-bit form. The device
// runs in 16-bit signed; silence there is 0, that is 0x80 here. A sample
// that is not an exact 8-bit value shifted up comes back as nullopt.
std::optional<Bytes> DeviceSamples(const Bytes& raw) {
  Bytes out;
  for (size_t i = 0; i + 1 < raw.size(); i += 2) {
    const int16_t s = static_cast<int16_t>(raw[i] | (raw[i + 1] << 8));
    if (s % 256 != 0) return std::nullopt;
    out.push_back(static_cast<uint8_t>(s / 256 + 128));
  }
  return out;
}

Bytes Concatenation(const std::vector<const char*>& clips) {
  Bytes all;
  for (const char* clip : clips) {
    const Bytes s = Samples(clip);
    all.insert(all.end(), s.begin(), s.end());
  }
  return all;
}

// The device played the clips, whole, in order and with nothing between
// them, and only silence before and after; it ended on silence.
testing::AssertionResult PlayedExactly(const Bytes& raw, const std::vector<const char*>& clips) {
  const std::optional<Bytes> out = DeviceSamples(raw);
  if (!out) return testing::AssertionFailure() << "a sample that is not 8-bit shifted up";
  const Bytes want = Concatenation(clips);
  const auto at = std::search(out->begin(), out->end(), want.begin(), want.end());
  if (at == out->end()) {
    return testing::AssertionFailure()
           << "the clips are not there in one piece (" << out->size() << " samples, "
           << std::count_if(out->begin(), out->end(), [](uint8_t b) { return b != 0x80; })
           << " not silent, " << want.size() << " expected)";
  }
  const auto silent = [](auto from, auto to) {
    return std::all_of(from, to, [](uint8_t b) { return b == 0x80; });
  };
  if (!silent(out->begin(), at) || !silent(at + want.size(), out->end())) {
    return testing::AssertionFailure() << "sound other than the clips";
  }
  if (at + want.size() == out->end()) return testing::AssertionFailure() << "no silence after";
  return testing::AssertionSuccess();
}

// Each way of ending up silent: the clips still take their time, Drain
// returns, and at most one line is printed.
TEST(CSdlClipPlayer, KeepsRealTimeOnEverySilentDevice) {
  struct Case {
    const char* name;
    const char* driver;
    std::optional<std::string> diskFile;
    const char* strWarning;  // how the one line starts, or nullptr for none
    const char* strDriver;   // DriverName at the end
  };
  const Case cases[] = {
      {"dummy chosen by SDL_AUDIODRIVER", "dummy", std::nullopt, nullptr, "dummy"},
      {"no such driver", "no-such-driver", std::nullopt, "slogo: no sound device (", ""},
      {"disk driver into a missing folder", "disk", "/nonexistent-folder/x.raw",
       "slogo: no sound device (", ""},
      // The disk driver reports the device gone when a write fails.
      {"device lost at its first write", "disk", "/dev/full", "slogo: sound device lost (", ""},
  };
  const std::vector<const char*> clips = {"A", "QMA", "NA"};
  const milliseconds length = Length(Concatenation(clips).size());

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
      // Loose bounds: Play may return up to the lead and a buffer early, and
      // SDL's dummy driver paces about 1% fast.
      EXPECT_GE(played, length - LEAD - 2 * BUFFER - length / 20) << c.name;
      EXPECT_LE(played, length + milliseconds(500)) << c.name;
      EXPECT_LE(played + drained, length + milliseconds(800)) << c.name;
      EXPECT_EQ(player.DriverName(), c.strDriver) << c.name;
    }
    if (c.strWarning != nullptr) {
      EXPECT_TRUE(OneWarning(err, c.strWarning)) << c.name;
    } else {
      EXPECT_EQ(SlogoLines(err).size(), 0u) << c.name << ": " << err;
    }
  }
}

// The disk driver writes what the device plays. Drain returns only when the
// last sample has been played, and the file holds it once the device is
// closed; the device is closed while idle and opens again for the next clip.
TEST(CSdlClipPlayer, PlaysEverySampleToTheEndAndClosesWhileIdle) {
  const fs::path path = TempPath("disk.raw");
  CScopedEnv driver("SDL_AUDIODRIVER", "disk");
  CScopedEnv file("SDL_DISKAUDIOFILE", path.string());
  // The pause units are all 130 and sit between the others, so a gap or a
  // lost sample anywhere shows.
  const std::vector<const char*> clips = {"NA", "A", "NA2", "QMA", "NA"};
  CSdlClipPlayer player;
  ASSERT_EQ(player.DriverName(), "disk");
  for (const char* clip : clips) player.Play(clip);
  player.Drain();
  EXPECT_TRUE(PlayedExactly(ReadFile(path), clips)) << "after Drain";

  // Played again after a pause longer than the idle time: the device was
  // closed (the file stopped growing) and is opened anew (the driver starts
  // the file again).
  player.Play("A");
  std::this_thread::sleep_for(CSdlClipPlayer::IDLE_CLOSE + milliseconds(700));
  const uintmax_t nIdle = fs::file_size(path);
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(fs::file_size(path), nIdle) << "the idle device is still open";
  EXPECT_TRUE(PlayedExactly(ReadFile(path), {"A"})) << "closed while idle";
  const milliseconds first = TimeOf([&] { player.Play("QMA"); });
  player.Drain();
  EXPECT_TRUE(PlayedExactly(ReadFile(path), {"QMA"})) << "after reopening";
  EXPECT_LE(first, Length(Samples("QMA").size()) + milliseconds(300));
  fs::remove(path);
}

// A lost device is looked for again while speech goes on silently, and
// sound comes back with one more line.
TEST(CSdlClipPlayer, SoundComesBackAfterTheDeviceIsLost) {
  const fs::path path = TempPath("back.raw");
  CScopedEnv driver("SDL_AUDIODRIVER", "disk");
  CScopedEnv file("SDL_DISKAUDIOFILE", "/dev/full");
  testing::internal::CaptureStderr();
  std::string err;
  milliseconds silent{};
  {
    CSdlClipPlayer player;
    player.Play("QMA");
    player.Play("A");
    // The disk driver reads its file name when it opens: the next device
    // opened is a working one.
    ::setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
    // "NA" is a pause of known length; speak silently past the interval.
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start <
           CSdlClipPlayer::REOPEN_INTERVAL + milliseconds(500)) {
      silent += TimeOf([&] { player.Play("NA"); });
    }
    for (const char* clip : {"QMA", "NA2"}) player.Play(clip);
    player.Drain();
  }
  err = testing::internal::GetCapturedStderr();
  const std::vector<std::string> lines = SlogoLines(err);
  ASSERT_EQ(lines.size(), 2u) << err;
  EXPECT_EQ(lines[0].rfind("slogo: sound device lost (", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "slogo: sound is back (disk)");
  // The clips after the reopen reached the new device, in one piece.
  const std::optional<Bytes> out = DeviceSamples(ReadFile(path));
  ASSERT_TRUE(out.has_value());
  const Bytes tail = Concatenation({"QMA", "NA2"});
  EXPECT_NE(std::search(out->begin(), out->end(), tail.begin(), tail.end()), out->end());
  fs::remove(path);
}

// The disk driver writing into a FIFO stands for devices that open late,
// start late, stop, or never open: the test reads the FIFO as such a device
// would. Each case runs in a child process, because a driver stuck for good
// leaves SDL's threads behind.
struct CFifoDevice {
  const char* name;
  milliseconds openAfter;  // when the FIFO is opened for reading; <0: never
  size_t nPipe;            // the pipe's size in bytes (0: the default)
  size_t nStallAfter;      // bytes read before reading stops
  milliseconds stallFor;   // how long it stops; <0: for good
  const char* strWarning;  // the one line, or nullptr for none
  bool bHeard;             // every clip must reach the FIFO
};

// Reads the FIFO on a thread as `device` says, until told to stop.
class CFifoReader {
 public:
  CFifoReader(const fs::path& path, const CFifoDevice& device) : m_device(device) {
    if (device.openAfter == milliseconds(0)) Open(path);  // before the device opens
    if (device.openAfter < milliseconds(0)) return;
    m_thread = std::thread([this, path] {
      if (m_fd < 0) {
        std::this_thread::sleep_for(m_device.openAfter);
        Open(path);
      }
      Read();
    });
  }
  ~CFifoReader() {
    m_bStop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_fd >= 0) ::close(m_fd);
  }
  // Stops reading once nothing more comes, and returns what was read.
  Bytes Finish() {
    m_bStop = true;
    if (m_thread.joinable()) m_thread.join();
    return m_got;
  }

 private:
  void Open(const fs::path& path) {
    // Read and write: the open does not wait for the writer, and the FIFO
    // never reads as ended.
    m_fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (m_fd >= 0 && m_device.nPipe != 0) ::fcntl(m_fd, F_SETPIPE_SZ, int(m_device.nPipe));
  }
  void Read() {
    uint8_t buffer[4096];
    while (true) {
      if (m_got.size() >= m_device.nStallAfter && !m_bStalled) {
        m_bStalled = true;
        if (m_device.stallFor < milliseconds(0)) return;
        std::this_thread::sleep_for(m_device.stallFor);
      }
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, 300) <= 0) {
        if (m_bStop) return;
        continue;
      }
      const size_t want = std::min(
          sizeof buffer, m_device.nStallAfter - std::min(m_device.nStallAfter, m_got.size()));
      const ssize_t n =
          ::read(m_fd, buffer, m_bStalled ? sizeof buffer : std::max<size_t>(want, 1));
      if (n > 0) m_got.insert(m_got.end(), buffer, buffer + n);
    }
  }

  CFifoDevice m_device;
  int m_fd = -1;
  std::thread m_thread;
  std::atomic<bool> m_bStop{false};
  bool m_bStalled = false;
  Bytes m_got;
};

TEST(CSdlClipPlayer, SlowStuckAndMissingDevicesNeverHoldTheReader) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr milliseconds NEVER{-1};
  constexpr size_t ALL = SIZE_MAX;
  const CFifoDevice cases[] = {
      // A server still starting, a headset waking: waited for, all heard.
      {"opens after 2 s", milliseconds(2000), 0, ALL, {}, nullptr, true},
      // A suspended sink: takes what its buffers hold, then nothing for 2 s.
      {"starts after 2 s", milliseconds(0), 4096, 0, milliseconds(2000), nullptr, true},
      {"never opens", NEVER, 0, ALL, {}, "slogo: no sound device (it did not open within ", false},
      {"stops after playing", milliseconds(0), 4096, 30000, NEVER,
       "slogo: sound device stopped (it took no samples for ", false},
  };
  const std::vector<const char*> clips = {"QMA", "A", "NA", "QMA", "A", "NA2", "QMA"};
  const milliseconds length = Length(Concatenation(clips).size());
  for (const CFifoDevice& c : cases) {
    const fs::path path = TempPath("fifo");
    EXPECT_EXIT(
        {
          fs::remove(path);
          bool ok = ::mkfifo(path.c_str(), 0600) == 0;
          ::setenv("SDL_AUDIODRIVER", "disk", 1);
          ::setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
          CFifoReader reader(path, c);
          // Not gtest's capture: it flushes every stdio stream, and the
          // disk driver's, stuck in a write, would hold it for good.
          const fs::path errPath = TempPath("fifo-err");
          std::fflush(stderr);
          const int realErr = ::dup(STDERR_FILENO);
          const int errFile = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
          ::dup2(errFile, STDERR_FILENO);
          CSdlClipPlayer* player = nullptr;
          const milliseconds made = TimeOf([&] { player = new CSdlClipPlayer; });
          const milliseconds played = TimeOf([&] {
            for (const char* clip : clips) player->Play(clip);
          });
          const milliseconds drained = TimeOf([&] { player->Drain(); });
          std::fflush(stderr);
          ::dup2(realErr, STDERR_FILENO);
          const Bytes errBytes = ReadFile(errPath);
          const std::string err(errBytes.begin(), errBytes.end());
          fs::remove(errPath);
          // Never longer than the sound and the start-up grace (the open,
          // the start, or the margin of a stopped device, whichever).
          const milliseconds limit = length + CSdlClipPlayer::START_GRACE + milliseconds(800);
          ok = ok && made <= milliseconds(600) && played + drained <= limit &&
               played >= length - LEAD - 2 * BUFFER - length / 20;
          if (c.strWarning != nullptr) {
            ok = ok && OneWarning(err, c.strWarning);
          } else {
            ok = ok && SlogoLines(err).empty();
          }
          std::string heard;
          if (c.bHeard) {
            delete player;  // closed: the FIFO has all there is
            const testing::AssertionResult r = PlayedExactly(reader.Finish(), clips);
            ok = ok && r;
            heard = r ? "all heard" : r.message();
          }
          std::fprintf(
              stderr, "made %lld ms, played %lld ms, drained %lld ms (sound %lld ms); %s\n%s",
              (long long)made.count(), (long long)played.count(), (long long)drained.count(),
              (long long)length.count(), heard.c_str(), err.c_str());
          fs::remove(path);
          std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "")
        << c.name;
    fs::remove(path);
  }
}

}  // namespace
