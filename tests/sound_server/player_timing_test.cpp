// The device players on real, private sound servers, timed at the sink: a
// recorder of the sink's monitor tells when each sample was played, and that
// is held against when the player said each clip would begin to be heard
// (what the window highlights by), and against how soon Silence silences.
// Each backend the program chooses: the pulse stream on PulseAudio (with
// and without rewinds) and on pipewire-pulse, SDL's pipewire driver on
// PipeWire.

#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <mutex>

#include "platform/clip_player.h"
#include "platform/clip_player_sdl.h"
#include "sounds/recordings.h"
#include "tests/sound_server/sound_server.h"

namespace {

using namespace std::chrono_literals;
using CClock = std::chrono::steady_clock;

struct CSetup {
  const char* name;
  CSoundServer::EKind kind;
  bool bNoRewinds;
  const char* driver;  // SDL_AUDIODRIVER
  // The monitor runs on the sink's clock. A PulseAudio null sink that
  // rewinds renders far ahead of its clock and renders again after a
  // rewind: its monitor is early, by 250 to 520 ms measured, and no measure
  // of when a sample is heard.
  bool bMonitorTimed;
};

void PrintTo(const CSetup& setup, std::ostream* os) { *os << setup.name; }

double Ms(CClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Records the sink's monitor through libpulse, and for every sample
// recorded the time it was played: the stream's own recording time, read
// as each fragment comes in.
class CMonitorRecorder {
 public:
  CMonitorRecorder() {
    m_loop = pa_threaded_mainloop_new();
    pa_threaded_mainloop_start(m_loop);
    pa_threaded_mainloop_lock(m_loop);
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "timing recorder");
    pa_context_set_state_callback(
        m_context, [](pa_context*, void* self) { Signal(self); }, this);
    pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
    while (pa_context_get_state(m_context) != PA_CONTEXT_READY &&
           PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context))) {
      pa_threaded_mainloop_wait(m_loop);
    }
    if (pa_context_get_state(m_context) == PA_CONTEXT_READY) {
      pa_sample_spec spec{PA_SAMPLE_S16LE, RECORDING_RATE, 1};
      m_stream = pa_stream_new(m_context, "timing", &spec, nullptr);
      pa_stream_set_read_callback(
          m_stream, [](pa_stream* s, size_t, void* self) { Read(s, self); }, this);
      pa_buffer_attr attr{};
      attr.maxlength = static_cast<uint32_t>(-1);
      attr.fragsize = 256 * 2;
      const auto flags = static_cast<pa_stream_flags_t>(
          PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
      pa_stream_connect_record(m_stream, "t.monitor", &attr, flags);
    }
    pa_threaded_mainloop_unlock(m_loop);
  }
  ~CMonitorRecorder() {
    pa_threaded_mainloop_lock(m_loop);
    if (m_stream != nullptr) {
      pa_stream_disconnect(m_stream);
      pa_stream_unref(m_stream);
    }
    pa_context_disconnect(m_context);
    pa_context_unref(m_context);
    pa_threaded_mainloop_unlock(m_loop);
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
  }

  bool Recording() {
    std::lock_guard lock(m_mutex);
    return m_samples.size() > RECORDING_RATE / 10;
  }

  // The samples so far, and when the first of them was played.
  std::vector<int16_t> Samples(CClock::time_point& first) {
    std::lock_guard lock(m_mutex);
    // The median of the estimates, against a fragment read late.
    std::vector<int64_t> starts = m_starts;
    std::nth_element(starts.begin(), starts.begin() + starts.size() / 2, starts.end());
    first = CClock::time_point(CClock::duration(starts.empty() ? 0 : starts[starts.size() / 2]));
    return m_samples;
  }

 private:
  static void Signal(void* self) {
    pa_threaded_mainloop_signal(static_cast<CMonitorRecorder*>(self)->m_loop, 0);
  }
  static void Read(pa_stream* s, void* data) {
    auto* self = static_cast<CMonitorRecorder*>(data);
    const void* bytes = nullptr;
    size_t n = 0;
    while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &bytes, &n) == 0) {
      if (n == 0) break;
      const CClock::time_point now = CClock::now();
      pa_usec_t latency = 0;
      int negative = 0;
      std::lock_guard lock(self->m_mutex);
      const size_t count = n / 2;
      if (pa_stream_get_latency(s, &latency, &negative) == 0 && negative == 0) {
        // The stream's latency is the age of the first sample not read yet,
        // this fragment's first.
        const double ago = double(latency) / 1e6 + double(self->m_samples.size()) / RECORDING_RATE;
        const auto first =
            now - std::chrono::duration_cast<CClock::duration>(std::chrono::duration<double>(ago));
        self->m_starts.push_back(first.time_since_epoch().count());
      }
      if (bytes != nullptr) {
        const auto* s16 = static_cast<const int16_t*>(bytes);
        self->m_samples.insert(self->m_samples.end(), s16, s16 + count);
      } else {
        self->m_samples.insert(self->m_samples.end(), count, 0);  // a hole
      }
      pa_stream_drop(s);
    }
  }

  pa_threaded_mainloop* m_loop = nullptr;
  pa_context* m_context = nullptr;
  pa_stream* m_stream = nullptr;
  std::mutex m_mutex;
  std::vector<int16_t> m_samples;
  std::vector<int64_t> m_starts;  // when sample 0 was played, by each fragment
};

std::vector<int16_t> DeviceForm(const std::vector<const char*>& clips,
                                std::vector<size_t>* starts = nullptr) {
  std::vector<int16_t> out;
  for (const char* name : clips) {
    if (starts != nullptr) starts->push_back(out.size());
    const auto samples = RecordingSamples(*FindRecording(name));
    for (uint8_t s : samples) out.push_back(static_cast<int16_t>((s - 128) * 256));
  }
  return out;
}

class PlayerTiming : public testing::TestWithParam<CSetup> {
 protected:
  void SetUp() override {
    m_server = std::make_unique<CSoundServer>(GetParam().kind, GetParam().bNoRewinds);
    const std::string why = m_server->Start();
    if (!why.empty()) GTEST_SKIP() << "no private sound server: " << why;
    CSoundServer::Env env = m_server->ClientEnv();
    env["SDL_AUDIODRIVER"] = GetParam().driver;
    env["SLOGO_WAV"] = "";
    for (const auto& [name, value] : env) {
      const char* old = std::getenv(name.c_str());
      m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value.empty()) {
        ::unsetenv(name.c_str());
      } else {
        ::setenv(name.c_str(), value.c_str(), 1);
      }
    }
    m_recorder = std::make_unique<CMonitorRecorder>();
    const auto end = CClock::now() + 5s;
    while (!m_recorder->Recording() && CClock::now() < end) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(m_recorder->Recording()) << "the monitor gives nothing";
  }
  void TearDown() override {
    m_recorder.reset();
    for (const auto& [name, value] : m_saved) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    m_server.reset();
  }

  // Where `want` begins in the recording, or npos.
  static size_t Find(const std::vector<int16_t>& rec, const std::vector<int16_t>& want) {
    const auto at = std::search(rec.begin(), rec.end(), want.begin(), want.end());
    return at == rec.end() ? std::string::npos : size_t(at - rec.begin());
  }

  // Where the recording, from its first sound on, stops being `want`, and
  // what is there instead: silence put in, or samples lost.
  static std::string Break(const std::vector<int16_t>& rec, const std::vector<int16_t>& want,
                           const std::vector<size_t>& offsets) {
    const auto first = std::find_if(rec.begin(), rec.end(), [](int16_t s) { return s != 0; });
    const size_t from = size_t(first - rec.begin());
    size_t same = 0;
    while (from + same < rec.size() && same < want.size() && rec[from + same] == want[same]) {
      ++same;
    }
    const size_t unit =
        size_t(std::upper_bound(offsets.begin(), offsets.end(), same) - offsets.begin()) - 1;
    std::string out = std::to_string(same) + " of " + std::to_string(want.size()) +
                      " samples match from the first sound on (into unit " + std::to_string(unit) +
                      ")";
    if (same == want.size() || from + same >= rec.size()) return out;
    size_t zeros = 0;
    while (from + same + zeros < rec.size() && rec[from + same + zeros] == 0) ++zeros;
    const auto again =
        std::search(rec.begin() + long(from + same), rec.end(), want.begin() + long(same),
                    want.begin() + long(std::min(want.size(), same + 64)));
    if (zeros > 0 && again == rec.begin() + long(from + same + zeros)) {
      return out + "; then " + std::to_string(zeros) + " samples of silence, and the rest";
    }
    for (size_t lost = 1; same + lost + 64 <= want.size() && lost < 44100; ++lost) {
      if (std::equal(want.begin() + long(same + lost), want.begin() + long(same + lost + 64),
                     rec.begin() + long(from + same))) {
        return out + "; then " + std::to_string(lost) + " samples are missing";
      }
    }
    return out + "; then " + std::to_string(zeros) + " silent samples and something else";
  }

  std::unique_ptr<CSoundServer> m_server;
  std::unique_ptr<CMonitorRecorder> m_recorder;
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// The window's way of reading: a unit whenever at most 400 ms are ahead of
// the listener, and each unit's highlight shown once the player says it is
// heard. Every unit becomes audible at the sink within 30 ms of its
// highlight, the short first one too, and all of them in one piece.
TEST_P(PlayerTiming, EachUnitIsHighlightedAsItBecomesAudible) {
  const std::vector<const char*> clips = {"B", "A",   "QMA", "NA", "K", "A",   "P",
                                          "A", "NA2", "QMA", "A",  "D", "QVE", "A"};
  std::vector<size_t> offsets;
  const std::vector<int16_t> want = DeviceForm(clips, &offsets);
  std::vector<CClock::time_point> shown(clips.size());
  {
    std::unique_ptr<IClipPlayer> player = MakeClipPlayer();
    std::vector<uint64_t> numbers;
    size_t nextShown = 0;
    auto showDue = [&] {
      while (nextShown < numbers.size()) {
        const auto until = player->UntilHeard(numbers[nextShown]);
        if (!until || *until > 1ms) break;
        shown[nextShown++] = CClock::now();
      }
    };
    for (const char* clip : clips) {
      while (player->Ahead() > 400ms) {
        showDue();
        std::this_thread::sleep_for(1ms);
      }
      numbers.push_back(player->NextClip());
      player->Play(clip);
      showDue();
    }
    const auto end = CClock::now() + 5s;
    while (nextShown < clips.size() && CClock::now() < end) {
      showDue();
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(nextShown, clips.size()) << "not every unit was said to be heard";
    player->Drain();
  }
  std::this_thread::sleep_for(300ms);
  CClock::time_point first;
  const std::vector<int16_t> rec = m_recorder->Samples(first);
  const size_t at = Find(rec, want);
  ASSERT_NE(at, std::string::npos)
      << "the units are not in the recording in one piece: " << Break(rec, want, offsets);
  double worst = 0;
  for (size_t i = 0; i < clips.size(); ++i) {
    const auto audible =
        first + std::chrono::duration_cast<CClock::duration>(
                    std::chrono::duration<double>(double(at + offsets[i]) / RECORDING_RATE));
    const double offset = Ms(shown[i] - audible);
    if (GetParam().bMonitorTimed) {
      EXPECT_LE(std::abs(offset), 30.0) << "unit " << i << " (" << clips[i] << ")";
    }
    worst = std::max(worst, std::abs(offset));
  }
  std::cout << "[ info     ] highlight against the sink: at most " << worst << " ms off\n";
}

// Silence with sound queued well ahead: the sink is silent within 50 ms,
// and the clip it names first is the one after the clip that was sounding.
TEST_P(PlayerTiming, SilenceSilencesAtOnceAndNamesTheFirstUnheardUnit) {
  const std::vector<const char*> clips = {"QMA", "A", "QVE", "A", "QMA", "A", "QVE", "A"};
  std::vector<size_t> offsets;
  const std::vector<int16_t> want = DeviceForm(clips, &offsets);
  CClock::time_point silenced;
  uint64_t firstDropped = 0;
  uint64_t firstNumber = 0;
  {
    std::unique_ptr<IClipPlayer> player = MakeClipPlayer();
    firstNumber = player->NextClip();
    // Into the fourth clip, with the rest queued ahead.
    for (const char* clip : clips) player->Play(clip);
    const auto end = CClock::now() + 5s;
    while (player->UntilHeard(firstNumber + 3).value_or(1s) > 0ms && CClock::now() < end) {
      std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(40ms);
    silenced = CClock::now();
    firstDropped = player->Silence();
    std::this_thread::sleep_for(600ms);
  }
  CClock::time_point first;
  const std::vector<int16_t> rec = m_recorder->Samples(first);
  // The recording holds the clips up to the cut, exactly.
  const std::vector<int16_t> head(want.begin(), want.begin() + offsets[3]);
  const size_t at = Find(rec, head);
  ASSERT_NE(at, std::string::npos)
      << "the first three units are not there in one piece: " << Break(rec, head, offsets);
  size_t last = rec.size();
  while (last > at && rec[last - 1] == 0) --last;
  const auto lastHeard = first + std::chrono::duration_cast<CClock::duration>(
                                     std::chrono::duration<double>(double(last) / RECORDING_RATE));
  const double after = Ms(lastHeard - silenced);
  std::cout << "[ info     ] silent " << after << " ms after Silence\n";
  // SDL cannot take back the buffer it has been given: one more buffer there.
  const bool bSdl = std::string(GetParam().driver) != "pulseaudio";
  const double bound = 50.0 + (bSdl ? 1000.0 * CSdlClipPlayer::BUFFER_SAMPLES / RECORDING_RATE : 0);
  if (GetParam().bMonitorTimed) {
    EXPECT_LE(after, bound);
  }
  // Named first: the first unit of which the sink played nothing.
  const size_t nHeard =
      std::count_if(offsets.begin(), offsets.end(), [&](size_t o) { return o < last - at; });
  EXPECT_GE(nHeard, 4u);
  EXPECT_EQ(firstDropped, firstNumber + nHeard);
}

// The exit's silence: the unit sounding plays to its end, nothing after it
// is heard (but the one buffer SDL cannot take back), and Drain ends with
// that unit.
TEST_P(PlayerTiming, SilenceAfterSoundingEndsOnTheWholeUnit) {
  const std::vector<const char*> clips = {"QMA", "A", "QVE", "A", "QMA", "A", "QVE", "A"};
  std::vector<size_t> offsets;
  const std::vector<int16_t> want = DeviceForm(clips, &offsets);
  uint64_t firstDropped = 0;
  uint64_t firstNumber = 0;
  double drainMs = 0;
  {
    std::unique_ptr<IClipPlayer> player = MakeClipPlayer();
    firstNumber = player->NextClip();
    for (const char* clip : clips) player->Play(clip);
    const auto end = CClock::now() + 5s;
    while (player->UntilHeard(firstNumber + 3).value_or(1s) > 0ms && CClock::now() < end) {
      std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(20ms);  // a little into the fourth unit
    const auto silenced = CClock::now();
    firstDropped = player->SilenceAfterSounding();
    player->Drain();
    drainMs = Ms(CClock::now() - silenced);
  }
  std::this_thread::sleep_for(300ms);
  CClock::time_point first;
  const std::vector<int16_t> rec = m_recorder->Samples(first);
  const std::vector<int16_t> head(want.begin(), want.begin() + offsets[4]);
  const size_t at = Find(rec, head);
  ASSERT_NE(at, std::string::npos) << "the first four units are not there in one piece";
  size_t last = rec.size();
  while (last > at && rec[last - 1] == 0) --last;
  const double beyondMs = double(last - at - offsets[4]) * 1000 / RECORDING_RATE;
  std::cout << "[ info     ] Drain returned " << drainMs << " ms after the silence, " << beyondMs
            << " ms of the next unit heard\n";
  const bool bSdl = std::string(GetParam().driver) != "pulseaudio";
  // A pulse stream plays on a little past the end, so that the server's
  // last period is whole.
  const double bound = 45.0 + (bSdl ? 1000.0 * CSdlClipPlayer::BUFFER_SAMPLES / RECORDING_RATE : 0);
  if (GetParam().bMonitorTimed) EXPECT_LE(beyondMs, bound);
  EXPECT_EQ(firstDropped, firstNumber + 4);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, PlayerTiming,
    testing::Values(
        CSetup{"PulseAudio", CSoundServer::EKind::PULSEAUDIO, false, "pulseaudio", false},
        CSetup{"PulseAudioNoRewinds", CSoundServer::EKind::PULSEAUDIO, true, "pulseaudio", true},
        CSetup{"PipeWire", CSoundServer::EKind::PIPEWIRE, false, "pipewire", true},
        CSetup{"PipeWirePulse", CSoundServer::EKind::PIPEWIRE, false, "pulseaudio", true}),
    [](const testing::TestParamInfo<CSetup>& info) { return std::string(info.param.name); });

}  // namespace
