// The stretched sets: SoundTouch's time stretch (WSOLA), unit by unit.
//
// SoundTouch was chosen over Rubber Band on measurements of all 92 speech
// units stretched one by one at 1.5 and 2.0 (see sounds/README.md): both
// keep the pitch (86 Hz median before and after), but Rubber Band's phase
// vocoder smears such short units (long-term spectrum 1.4 to 2.9 dB off the
// recordings', level 0.5 to 2 dB down) where SoundTouch stays within 0.5 dB
// of both, and it does the whole set in about 13 ms against 100 to 500 ms.

#include "sounds/unit_speed.h"

#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "sounds/wave_header.h"

namespace {

// The longest fade that brings a stretched unit's ends onto the join value:
// 2 ms, about as long as the recordings' own shortest edges.
constexpr size_t EDGE_FADE = RECORDING_RATE / 500;

struct CStretchedSet {
  std::vector<std::vector<uint8_t>> images;
  std::vector<CRecording> recordings;
};

std::mutex g_setsMutex;
std::map<int, std::unique_ptr<CStretchedSet>> g_sets;  // never shrinks
std::atomic<const CRecording*> g_active{nullptr};      // nullptr: the recordings
std::atomic<int> g_activePercent{SPEED_NORMAL};

bool IsSilent(std::span<const uint8_t> samples) {
  return std::all_of(samples.begin(), samples.end(), [](uint8_t s) { return s == SILENCE_LEVEL; });
}

// A unit's level as the recordings are set to it: the RMS of its 10 ms
// frames within 6 dB of the loudest, so that silence shrunk or kept does not
// count.
double NucleusLevel(const std::vector<float>& v) {
  constexpr size_t FRAME = RECORDING_RATE / 100;
  std::vector<double> powers;
  for (size_t at = 0; at + FRAME <= v.size(); at += FRAME / 2) {
    double sum = 0;
    for (size_t i = at; i < at + FRAME; ++i) sum += double(v[i]) * v[i];
    powers.push_back(sum / FRAME);
  }
  if (powers.empty()) return 0;
  const double loudest = *std::max_element(powers.begin(), powers.end());
  double sum = 0;
  int count = 0;
  for (double p : powers) {
    if (p >= loudest / 4) sum += p, ++count;
  }
  return std::sqrt(sum / count);
}

float Peak(const std::vector<float>& v) {
  float peak = 0;
  for (float x : v) peak = std::max(peak, std::fabs(x));
  return peak;
}

std::vector<uint8_t> WaveImage(const std::vector<uint8_t>& samples) {
  const auto n = static_cast<uint32_t>(samples.size());
  const std::array<uint8_t, WAVE_HEADER_SIZE> header = WaveHeader(n);
  std::vector<uint8_t> image(header.begin(), header.end());
  image.reserve(WAVE_HEADER_SIZE + n);
  image.insert(image.end(), samples.begin(), samples.end());
  return image;
}

std::unique_ptr<CStretchedSet> MakeSet(int percent) {
  auto set = std::make_unique<CStretchedSet>();
  const std::span<const CRecording> all = AllRecordings();
  set->images.reserve(all.size());
  for (const CRecording& r : all)
    set->images.push_back(WaveImage(StretchUnit(RecordingSamples(r), percent)));
  for (size_t i = 0; i < all.size(); ++i) {
    set->recordings.push_back(
        {all[i].name, set->images[i].data(), static_cast<uint32_t>(set->images[i].size())});
  }
  return set;
}

// SoundTouch's stretch of `in` by `speed`, cut or filled with silence to
// exactly `length` samples.
std::vector<float> Stretch(const std::vector<float>& in, double speed, size_t length) {
  soundtouch::SoundTouch stretch;
  stretch.setSampleRate(RECORDING_RATE);
  stretch.setChannels(1);
  stretch.setTempo(speed);
  stretch.putSamples(in.data(), static_cast<unsigned>(in.size()));
  stretch.flush();
  std::vector<float> out;
  float block[1024];
  for (unsigned n; (n = stretch.receiveSamples(block, 1024)) > 0;) {
    out.insert(out.end(), block, block + n);
  }
  out.resize(length, 0.0f);
  return out;
}

void FadeEnds(std::vector<float>& v, size_t fade) {
  fade = std::min(fade, v.size() / 4);
  for (size_t i = 0; i < fade; ++i) {
    const float k = float(i) / float(fade);
    v[i] *= k;
    v[v.size() - 1 - i] *= k;
  }
}

// Silence between sounds: a sample more than this off the join value (in
// steps of the 8-bit recording) is sound...
constexpr float SOUND_THRESHOLD = 1.5f / 128.0f;
// ...and so is everything within this of it...
constexpr size_t SOUND_MARGIN = RECORDING_RATE / 200;
// ...and a sound shorter than this is a burst (a stop's release).
constexpr size_t BURST_LONGEST = RECORDING_RATE * 7 / 100;

// A stop is a silent closure and a burst of a few milliseconds, which the
// stretch would smear or skip over. Where a unit has silence to spare, its
// bursts are kept as they are, its longer sounds stretched by `speed`, and
// its silences take up the rest of `length`. Empty when the unit has no
// burst or too little silence for that.
std::vector<float> StretchBursts(const std::vector<float>& in, double speed, size_t length) {
  struct CPart {
    size_t start, size;
    bool sound;
  };
  std::vector<bool> sound(in.size(), false);
  for (size_t i = 0; i < in.size(); ++i) {
    if (std::fabs(in[i]) <= SOUND_THRESHOLD) continue;
    const size_t from = i > SOUND_MARGIN ? i - SOUND_MARGIN : 0;
    const size_t to = std::min(in.size(), i + SOUND_MARGIN + 1);
    std::fill(sound.begin() + from, sound.begin() + to, true);
  }
  std::vector<CPart> parts;
  for (size_t i = 0; i < in.size(); ++i) {
    if (parts.empty() || parts.back().sound != sound[i]) parts.push_back({i, 0, sound[i]});
    ++parts.back().size;
  }
  size_t silence = 0, bursts = 0, longer = 0;
  for (const CPart& p : parts) {
    (p.sound ? (p.size < BURST_LONGEST ? bursts : longer) : silence) += p.size;
  }
  if (bursts == 0 || silence == 0) return {};
  // The bursts as they are where the silences can give the time, else cut
  // at their end just enough to leave the silences a quarter of their share.
  const double longerOut = double(longer) / speed;
  const double leastSilence = double(silence) / speed / 4;
  const double burstsOut = std::min(double(bursts), double(length) - longerOut - leastSilence);
  if (burstsOut < double(bursts) / speed) return {};
  const double burstSpeed = double(bursts) / burstsOut;
  const double silenceOut = double(length) - burstsOut - longerOut;
  std::vector<float> out;
  out.reserve(length);
  double silenceDone = 0;
  size_t silenceWritten = 0;
  for (const CPart& p : parts) {
    if (!p.sound) {
      silenceDone += double(p.size) * silenceOut / double(silence);
      const auto upTo = static_cast<size_t>(std::lround(silenceDone));
      out.insert(out.end(), upTo - silenceWritten, 0.0f);
      silenceWritten = upTo;
    } else if (p.size < BURST_LONGEST) {
      // Its release whole; only the end of its aspiration may go.
      const size_t kept = std::lround(double(p.size) / burstSpeed);
      std::vector<float> burst(in.begin() + p.start, in.begin() + p.start + kept);
      for (size_t i = 0, fade = std::min(kept / 4, 4 * EDGE_FADE); i < fade && kept < p.size; ++i) {
        burst[kept - 1 - i] *= float(i) / float(fade);
      }
      out.insert(out.end(), burst.begin(), burst.end());
    } else {
      const std::vector<float> part(in.begin() + p.start, in.begin() + p.start + p.size);
      std::vector<float> stretched =
          Stretch(part, speed, std::max<size_t>(2, std::lround(double(p.size) / speed)));
      FadeEnds(stretched, EDGE_FADE / 2);
      out.insert(out.end(), stretched.begin(), stretched.end());
    }
  }
  out.resize(length, 0.0f);
  return out;
}

}  // namespace

int SpeedStep(double speed) {
  if (!std::isfinite(speed)) return SPEED_NORMAL;
  const double steps = std::round(speed * 100.0 / SPEED_STEP);
  return std::clamp(static_cast<int>(std::clamp(steps, 0.0, 1000.0)) * SPEED_STEP, SPEED_LEAST,
                    SPEED_MOST);
}

bool ParseSpeed(std::string_view text, int& percent) {
  double speed = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), speed);
  if (ec != std::errc() || end != text.data() + text.size() ||
      std::fabs(SpeedStep(speed) / 100.0 - speed) > 1e-9) {
    return false;
  }
  percent = SpeedStep(speed);
  return true;
}

std::vector<uint8_t> StretchUnit(std::span<const uint8_t> samples, int percent) {
  percent = SpeedStep(percent / 100.0);
  if (percent == SPEED_NORMAL) return {samples.begin(), samples.end()};
  const double speed = percent / 100.0;
  if (IsSilent(samples)) {
    const auto n =
        static_cast<size_t>(std::lround(double(samples.size()) / std::pow(speed, PAUSE_POWER)));
    return std::vector<uint8_t>(n, SILENCE_LEVEL);
  }
  const size_t length = std::max<size_t>(2, std::lround(double(samples.size()) / speed));
  std::vector<float> in;
  in.reserve(samples.size());
  for (uint8_t s : samples) in.push_back((int(s) - SILENCE_LEVEL) / 128.0f);

  std::vector<float> out = StretchBursts(in, speed, length);
  if (out.empty()) out = Stretch(in, speed, length);

  // At the recording's level, with both ends faded onto the join value.
  const double levelOut = NucleusLevel(out);
  float gain = levelOut > 0 ? static_cast<float>(NucleusLevel(in) / levelOut) : 1.0f;
  // No louder than the recordings' loudest (112 steps), and no new clipping.
  const float most = std::max(Peak(in), 112.0f / 128.0f);
  if (Peak(out) * gain > most) gain = std::max(1.0f, most / Peak(out));
  FadeEnds(out, EDGE_FADE);
  std::vector<uint8_t> result(length);
  for (size_t i = 0; i < length; ++i) {
    const long level = std::lround(out[i] * gain * 128.0f) + SILENCE_LEVEL;
    result[i] = static_cast<uint8_t>(std::clamp(level, 0L, 255L));
  }
  result.front() = result.back() = SILENCE_LEVEL;
  return result;
}

std::span<const CRecording> RecordingsAtSpeed(int percent) {
  percent = SpeedStep(percent / 100.0);
  if (percent == SPEED_NORMAL) return AllRecordings();
  std::lock_guard lock(g_setsMutex);
  std::unique_ptr<CStretchedSet>& set = g_sets[percent];
  if (!set) set = MakeSet(percent);
  return set->recordings;
}

namespace {

// The faded sets by speed and step, made on first use and kept, as the
// stretched sets are, so that a unit found on another thread stays valid.
std::map<std::pair<int, int>, std::unique_ptr<CStretchedSet>> g_faded;
int g_fadeStep = 0;

std::unique_ptr<CStretchedSet> FadedSet(std::span<const CRecording> from, int step) {
  const float gain = FadeGain(step);
  auto set = std::make_unique<CStretchedSet>();
  set->images.reserve(from.size());
  for (const CRecording& r : from) {
    std::vector<uint8_t> image(r.image, r.image + r.size);
    for (size_t i = WAVE_HEADER_SIZE; i < image.size(); ++i) {
      const long level = std::lround((int(image[i]) - SILENCE_LEVEL) * gain) + SILENCE_LEVEL;
      image[i] = static_cast<uint8_t>(std::clamp(level, 0L, 255L));
    }
    set->images.push_back(std::move(image));
  }
  for (size_t i = 0; i < from.size(); ++i) {
    set->recordings.push_back(
        {from[i].name, set->images[i].data(), static_cast<uint32_t>(set->images[i].size())});
  }
  return set;
}

// Makes the speed and fade step chosen last the units FindRecording returns.
void Activate() {
  const int percent = g_activePercent.load();
  const std::span<const CRecording> set = RecordingsAtSpeed(percent);
  std::lock_guard lock(g_setsMutex);
  if (g_fadeStep == 0) {
    g_active.store(percent == SPEED_NORMAL ? nullptr : set.data());
    return;
  }
  std::unique_ptr<CStretchedSet>& faded = g_faded[{percent, g_fadeStep}];
  if (!faded) faded = FadedSet(set, g_fadeStep);
  g_active.store(faded->recordings.data());
}

}  // namespace

float FadeGain(int step) {
  step = std::clamp(step, 0, FADE_STEPS);
  return static_cast<float>(std::pow(10.0, -FADE_STEP_DB * step / 20.0));
}

void SetRecordingSpeed(int percent) {
  g_activePercent.store(SpeedStep(percent / 100.0));
  Activate();
}

int RecordingSpeed() { return g_activePercent.load(); }

void SetRecordingFade(int step) {
  step = std::clamp(step, 0, FADE_STEPS);
  if (step == g_fadeStep) return;
  g_fadeStep = step;
  Activate();
}

int RecordingFade() { return g_fadeStep; }

std::span<const CRecording> ActiveRecordings() {
  const CRecording* active = g_active.load();
  return active ? std::span<const CRecording>(active, AllRecordings().size()) : AllRecordings();
}
