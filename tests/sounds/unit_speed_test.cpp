// The stretched sets keep the recordings' contract at every speed, keep the
// pitch, and at 1.0 are the recordings themselves.

#include "sounds/unit_speed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Reads four bytes as a little-endian number, as WAVE size fields are stored. The top byte is cast
// before its shift because a promoted int would shift a value of 128 or more into the sign bit.
uint32_t U32At(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool IsPause(std::string_view name) { return name == "NA" || name == "NA2"; }

// Mean power around 130, the silence level, in dB. The added 1e-9 keeps the logarithm finite: pure
// silence gives -90 dB. The span must not be empty.
double LevelDb(std::span<const uint8_t> s) {
  double sum = 0;
  for (uint8_t v : s) sum += (v - 130.0) * (v - 130.0);
  return 10 * std::log10(sum / double(s.size()) + 1e-9);
}

// The RMS of the 10 ms frames within 6 dB of the loudest, in dB: silence
// shrunk or kept does not count.
double NucleusDb(std::span<const uint8_t> s) {
  std::vector<double> powers;
  // Frames overlap by half. The span needs at least 220 samples, or there is no loudest frame to
  // read below.
  for (size_t at = 0; at + 220 <= s.size(); at += 110) {
    double sum = 0;
    for (size_t i = at; i < at + 220; ++i) sum += (s[i] - 130.0) * (s[i] - 130.0);
    powers.push_back(sum / 220);
  }
  const double loudest = *std::max_element(powers.begin(), powers.end());
  double sum = 0;
  int count = 0;
  for (double p : powers) {
    // A quarter of the power is 6 dB down: with a loudest frame of 400, frames from 100 up count.
    // The loudest itself passes, so count is at least 1.
    if (p >= loudest / 4) sum += p, ++count;
  }
  return 10 * std::log10(sum / count);
}

// The strongest period between 60 and 300 Hz over the loudest 60 ms, in Hz.
double PitchHz(std::span<const uint8_t> s) {
  const size_t window = 1323;
  size_t start = 0;
  double loudest = -1;
  // The spare 400 samples leave room for the longest lag, 367 at 22050 Hz. A unit too short for
  // that keeps start at 0, and the bound on i + lag below shortens the sum instead.
  for (size_t at = 0; at + window + 400 <= s.size(); at += 110) {
    const double level = LevelDb(s.subspan(at, window));
    if (level > loudest) loudest = level, start = at;
  }
  double best = -2;
  size_t bestLag = 0;
  for (size_t lag = RECORDING_RATE / 300; lag <= RECORDING_RATE / 60; ++lag) {
    double c = 0, e0 = 0, e1 = 0;
    for (size_t i = start; i < start + window && i + lag < s.size(); ++i) {
      const double a = s[i] - 130.0, b = s[i + lag] - 130.0;
      c += a * b, e0 += a * a, e1 += b * b;
    }
    // Dividing by both energies keeps r within -1 to 1 whatever the loudness or overlap, so the
    // first lag beats the initial -2. A best lag of 147 samples means 150 Hz.
    const double r = c / std::sqrt(e0 * e1 + 1e-9);
    if (r > best) best = r, bestLag = lag;
  }
  return double(RECORDING_RATE) / double(bestLag);
}

TEST(UnitSpeed, StretchedSetsKeepTheContract) {
  const std::span<const CRecording> all = AllRecordings();
  for (const int percent : {75, 100, 150, 200, 250}) {
    const double speed = percent / 100.0;
    const std::span<const CRecording> set = RecordingsAtSpeed(percent);
    ASSERT_EQ(set.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i) {
      const CRecording& r = all[i];
      const CRecording& s = set[i];
      SCOPED_TRACE(std::string(r.name) + " at " + std::to_string(percent) + "%");
      ASSERT_STREQ(s.name, r.name);
      if (percent == 100) {
        ASSERT_EQ(s.size, r.size);
        EXPECT_EQ(std::memcmp(s.image, r.image, r.size), 0);
        continue;
      }
      // The same header as the recording's but for the two sizes.
      ASSERT_GT(s.size, WAVE_HEADER_SIZE + 2);
      const uint32_t n = s.size - WAVE_HEADER_SIZE;
      EXPECT_EQ(std::memcmp(s.image, r.image, 4), 0);
      EXPECT_EQ(U32At(s.image + 4), 36 + n);
      // Bytes 8 to 39 lie between the two size fields, which are checked on their own.
      EXPECT_EQ(std::memcmp(s.image + 8, r.image + 8, 32), 0);
      EXPECT_EQ(U32At(s.image + 40), n);

      const std::span<const uint8_t> in = RecordingSamples(r);
      const std::span<const uint8_t> out = RecordingSamples(s);
      // Pauses change length less than voiced units: at 200% a pause of 2004 samples becomes about
      // 1112, while a voiced unit of 2000 becomes 1000.
      const double want = in.size() / (IsPause(r.name) ? std::pow(speed, 0.85) : speed);
      EXPECT_NEAR(double(out.size()), want, want * 0.02);
      EXPECT_EQ(out.front(), SILENCE_LEVEL);
      EXPECT_EQ(out.back(), SILENCE_LEVEL);
      if (IsPause(r.name)) {
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 130; }));
      } else {
        // Only voiced units can be compared this way, as the level of pure silence is minus
        // infinity here.
        EXPECT_NEAR(NucleusDb(out), NucleusDb(in), 1.0);
      }
    }
  }
}

TEST(UnitSpeed, PitchIsKept) {
  for (const char* name : {"A", "O", "QMA", "QNO"}) {
    const CRecording* r = FindRecording(name);
    ASSERT_NE(r, nullptr);
    const double pitch = PitchHz(RecordingSamples(*r));
    for (const int percent : {75, 150, 250}) {
      const std::vector<uint8_t> out = StretchUnit(RecordingSamples(*r), percent);
      EXPECT_NEAR(PitchHz(out), pitch, pitch * 0.05) << name << " at " << percent << "%";
    }
  }
}

TEST(UnitSpeed, FindRecordingFollowsTheSpeedAndSpeedsSnapToSteps) {
  const CRecording* normal = FindRecording("QMA");
  SetRecordingSpeed(200);
  EXPECT_EQ(RecordingSpeed(), 200);
  // The offset in the normal set also finds the unit in the stretched one, since both keep the
  // same order.
  EXPECT_EQ(FindRecording("QMA"), &RecordingsAtSpeed(200)[normal - AllRecordings().data()]);
  EXPECT_EQ(FindRecording("NOPE"), nullptr);
  // The speed is shared state, so it goes back to 100 for whatever looks up recordings next.
  SetRecordingSpeed(100);
  EXPECT_EQ(FindRecording("QMA"), normal);

  // Finite speeds out of range clamp to 75 or 250, but NaN and infinity fall back to 100.
  const struct {
    double speed;
    int step;
  } steps[] = {{1.0, 100}, {1.49, 150}, {1.52, 150},     {0.1, 75},    {9.0, 250},
               {-3, 75},   {NAN, 100},  {INFINITY, 100}, {2.475, 250}, {0.77, 75}};
  for (const auto& s : steps) EXPECT_EQ(SpeedStep(s.speed), s.step) << s.speed;
}

}  // namespace
