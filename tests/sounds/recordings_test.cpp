#include "sounds/recordings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

enum class EKind { LETTER, GLIDE, PAUSE, SYLLABLE };

struct CUnit {
  const char* name;
  EKind kind;
};

// Every unit the letter and syllable tables name, and nothing else.
constexpr CUnit UNITS[] = {
    {"A", EKind::LETTER},       {"B", EKind::LETTER},      {"V", EKind::LETTER},
    {"G", EKind::LETTER},       {"D", EKind::LETTER},      {"E", EKind::LETTER},
    {"EO", EKind::LETTER},      {"ZH", EKind::LETTER},     {"Z", EKind::LETTER},
    {"I", EKind::LETTER},       {"IK", EKind::GLIDE},      {"K", EKind::LETTER},
    {"L", EKind::LETTER},       {"M", EKind::LETTER},      {"N", EKind::LETTER},
    {"O", EKind::LETTER},       {"P", EKind::LETTER},      {"R", EKind::LETTER},
    {"C", EKind::LETTER},       {"T", EKind::LETTER},      {"Y", EKind::LETTER},
    {"F", EKind::LETTER},       {"X", EKind::LETTER},      {"CI", EKind::LETTER},
    {"CH", EKind::LETTER},      {"SH", EKind::LETTER},     {"SCH", EKind::LETTER},
    {"II", EKind::LETTER},      {"EA", EKind::LETTER},     {"IY", EKind::LETTER},
    {"IA", EKind::LETTER},      {"NA", EKind::PAUSE},      {"NA2", EKind::PAUSE},
    {"QRA", EKind::SYLLABLE},   {"QGO", EKind::SYLLABLE},  {"QRO", EKind::SYLLABLE},
    {"QNE", EKind::SYLLABLE},   {"QLO", EKind::SYLLABLE},  {"QTA", EKind::SYLLABLE},
    {"QLI", EKind::SYLLABLE},   {"QCHE", EKind::SYLLABLE}, {"QKO", EKind::SYLLABLE},
    {"QZA", EKind::SYLLABLE},   {"QVO", EKind::SYLLABLE},  {"QDA", EKind::SYLLABLE},
    {"QNI", EKind::SYLLABLE},   {"QTE", EKind::SYLLABLE},  {"QPO", EKind::SYLLABLE},
    {"QLA", EKind::SYLLABLE},   {"QNO", EKind::SYLLABLE},  {"QRE", EKind::SYLLABLE},
    {"QVA", EKind::SYLLABLE},   {"QAC", EKind::SYLLABLE},  {"QNA", EKind::SYLLABLE},
    {"QTI", EKind::SYLLABLE},   {"QEM", EKind::SYLLABLE},  {"QEN", EKind::SYLLABLE},
    {"QTO", EKind::SYLLABLE},   {"QKA", EKind::SYLLABLE},  {"QRI", EKind::SYLLABLE},
    {"QDI", EKind::SYLLABLE},   {"QVE", EKind::SYLLABLE},  {"QOD", EKind::SYLLABLE},
    {"QSCHE", EKind::SYLLABLE}, {"QSHE", EKind::SYLLABLE}, {"QBII", EKind::SYLLABLE},
    {"QME", EKind::SYLLABLE},   {"QKI", EKind::SYLLABLE},  {"QMA", EKind::SYLLABLE},
    {"QGA", EKind::SYLLABLE},   {"QCA", EKind::SYLLABLE},  {"QDE", EKind::SYLLABLE},
    {"QDO", EKind::SYLLABLE},   {"QPA", EKind::SYLLABLE},  {"QKY", EKind::SYLLABLE},
    {"QNIA", EKind::SYLLABLE},  {"QDY", EKind::SYLLABLE},  {"QLU", EKind::SYLLABLE},
    {"QCHI", EKind::SYLLABLE},  {"QTY", EKind::SYLLABLE},  {"QCI", EKind::SYLLABLE},
    {"QMO", EKind::SYLLABLE},   {"QPE", EKind::SYLLABLE},  {"QTII", EKind::SYLLABLE},
    {"QNII", EKind::SYLLABLE},  {"QVII", EKind::SYLLABLE}, {"QCE", EKind::SYLLABLE},
    {"QOB", EKind::SYLLABLE},   {"QCO", EKind::SYLLABLE},  {"QNY", EKind::SYLLABLE},
    {"QBO", EKind::SYLLABLE},   {"QIZ", EKind::SYLLABLE},  {"QLIA", EKind::SYLLABLE},
    {"QVI", EKind::SYLLABLE},
};

uint32_t U32At(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The one header a recording of n samples may have.
std::vector<uint8_t> ExpectedHeader(uint32_t n) {
  std::vector<uint8_t> h;
  auto tag = [&](const char* t) { h.insert(h.end(), t, t + 4); };
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    h.push_back(static_cast<uint8_t>(v));
    h.push_back(static_cast<uint8_t>(v >> 8));
  };
  tag("RIFF");
  u32(36 + n);
  tag("WAVE");
  tag("fmt ");
  u32(16);
  u16(1);
  u16(1);
  u32(22050);
  u32(22050);
  u16(1);
  u16(8);
  tag("data");
  u32(n);
  return h;
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Recordings, EveryTableNameHasExactlyOneRecordingAndThereIsNoOther) {
  ASSERT_EQ(std::size(UNITS), 94u);
  for (const CUnit& unit : UNITS) {
    const CRecording* r = FindRecording(unit.name);
    ASSERT_NE(r, nullptr) << unit.name;
    EXPECT_STREQ(r->name, unit.name);
  }
  std::set<std::string> names;
  for (const CUnit& unit : UNITS) names.insert(unit.name);
  const std::span<const CRecording> all = AllRecordings();
  EXPECT_EQ(all.size(), names.size());
  for (const CRecording& r : all)
    EXPECT_EQ(names.count(r.name), 1u) << "unexpected recording " << r.name;
}

TEST(Recordings, AreSortedByNameWithoutRepeats) {
  const std::span<const CRecording> all = AllRecordings();
  for (size_t i = 1; i < all.size(); ++i)
    EXPECT_LT(std::string_view(all[i - 1].name), std::string_view(all[i].name)) << "at " << i;
}

TEST(Recordings, FindRecordingRejectsNamesThatAreNotUnits) {
  // Near misses of real names: a prefix, an extension, another case, and the
  // ends of the sorted order, where a binary search goes wrong first.
  for (const char* name : {"", "Q", "QM", "QMAA", "NA3", "a", "qma", "Na", "0", "ZZ", "ZHA", "A "})
    EXPECT_EQ(FindRecording(name), nullptr) << '"' << name << '"';
  EXPECT_STREQ(FindRecording(std::string_view("QMAX", 3))->name, "QMA") << "a view, not a C string";
}

TEST(Recordings, HaveExactlyTheHeaderAndNoPadByte) {
  for (const CRecording& r : AllRecordings()) {
    ASSERT_GT(r.size, WAVE_HEADER_SIZE) << r.name;
    const uint32_t n = U32At(r.image + 40);
    EXPECT_EQ(r.size, WAVE_HEADER_SIZE + n)
        << r.name << ": image size must be 44 + n, also for odd n";
    const std::vector<uint8_t> expected = ExpectedHeader(n);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), r.image)) << r.name;
  }
}

TEST(Recordings, PausesAreSilenceOfTheirExactLength) {
  struct {
    const char* name;
    size_t samples;
  } const pauses[] = {{"NA", 2004}, {"NA2", 4039}};
  for (const auto& pause : pauses) {
    const CRecording* r = FindRecording(pause.name);
    ASSERT_NE(r, nullptr) << pause.name;
    const std::span<const uint8_t> s = RecordingSamples(*r);
    EXPECT_EQ(s.size(), pause.samples) << pause.name;
    EXPECT_EQ(std::count(s.begin(), s.end(), SILENCE_LEVEL), static_cast<ptrdiff_t>(s.size()))
        << pause.name;
  }
}

// The consonant letters that are held rather than released: sonorants, the
// glide, sibilants and affricates, fricatives. They are voiced below the
// vowels, as inside a syllable, so each has its own floor.
bool IsSustainedConsonant(std::string_view name) {
  for (const char* c :
       {"L", "M", "N", "R", "IK", "C", "CI", "CH", "SH", "SCH", "Z", "ZH", "V", "F", "X"})
    if (name == c) return true;
  return false;
}

TEST(Recordings, VoicedUnitsSoundAndJoinAtSilence) {
  for (const CUnit& unit : UNITS) {
    if (unit.kind == EKind::PAUSE) continue;
    const CRecording* r = FindRecording(unit.name);
    ASSERT_NE(r, nullptr) << unit.name;
    const std::span<const uint8_t> s = RecordingSamples(*r);
    ASSERT_FALSE(s.empty()) << unit.name;
    // Any two units played back to back meet at the silence level: no click.
    EXPECT_EQ(s.front(), SILENCE_LEVEL) << unit.name;
    EXPECT_EQ(s.back(), SILENCE_LEVEL) << unit.name;
    const auto [lo, hi] = std::minmax_element(s.begin(), s.end());
    EXPECT_GE(*hi - *lo, IsSustainedConsonant(unit.name) ? 24 : 100)
        << unit.name << ": hardly any sound";
  }
}

// Mean power around the silence level of each `window` samples, every `hop`.
std::vector<double> WindowPowers(std::span<const uint8_t> s, size_t window, size_t hop) {
  std::vector<double> power;
  for (size_t at = 0; at + window <= s.size(); at += hop) {
    double sum = 0;
    for (size_t i = at; i < at + window; ++i)
      sum += (s[i] - SILENCE_LEVEL) * (s[i] - SILENCE_LEVEL);
    power.push_back(sum / static_cast<double>(window));
  }
  return power;
}

// RMS in steps of the 10 ms frames within 6 dB of the loudest: a vowel's
// steady part, a held consonant's body.
double NucleusLevel(std::span<const uint8_t> s) {
  constexpr size_t FRAME = 220;
  const std::vector<double> power = WindowPowers(s, FRAME, FRAME);
  if (power.empty()) return 0;
  const double loudest = *std::max_element(power.begin(), power.end());
  double sum = 0;
  int n = 0;
  for (const double p : power)
    if (p >= loudest / 3.981) sum += p, ++n;  // 6 dB in power
  return std::sqrt(sum / n);
}

// A held consonant as loud as a vowel blurs the syllable it stands in; one
// far below the vowels is lost next to them.
TEST(Recordings, HeldConsonantsSitBelowTheVowels) {
  std::vector<double> vowels;
  for (const char* v : {"A", "E", "EO", "I", "O", "Y", "II", "EA", "IY", "IA"})
    vowels.push_back(NucleusLevel(RecordingSamples(*FindRecording(v))));
  std::sort(vowels.begin(), vowels.end());
  const double vowel = vowels[vowels.size() / 2];
  ASSERT_GT(vowel, 10.0);
  for (const CUnit& unit : UNITS) {
    if (!IsSustainedConsonant(unit.name)) continue;
    const double db =
        20 * std::log10(NucleusLevel(RecordingSamples(*FindRecording(unit.name))) / vowel);
    EXPECT_LE(db, -6.0) << unit.name;
    EXPECT_GE(db, -15.0) << unit.name;
  }
}

TEST(Recordings, LengthsFitTheirKind) {
  for (const CUnit& unit : UNITS) {
    if (unit.kind == EKind::PAUSE) continue;
    const CRecording* r = FindRecording(unit.name);
    ASSERT_NE(r, nullptr) << unit.name;
    const size_t n = RecordingSamples(*r).size();
    switch (unit.kind) {
      case EKind::LETTER:  // about 86 to 106 ms
        EXPECT_TRUE(n >= 1850 && n <= 2400) << unit.name << ": " << n << " samples";
        break;
      case EKind::GLIDE:  // the glide of "й", about 138 ms
        EXPECT_TRUE(n >= 2900 && n <= 3200) << unit.name << ": " << n << " samples";
        break;
      case EKind::SYLLABLE:  // about 155 to 290 ms
        EXPECT_TRUE(n >= 3300 && n <= 6500) << unit.name << ": " << n << " samples";
        break;
      case EKind::PAUSE:
        break;
    }
  }
}

// A stop is its closure, its burst and the burst's aspiration. A cut that
// reaches into the release vowel leaves a stray voiced blip after a moment
// of silence, heard as a second, vowel-like click.
TEST(Recordings, StopsEndWithTheirBurst) {
  constexpr size_t WINDOW = 220;  // 10 ms, longer than one pitch period
  constexpr size_t HOP = 22;      // 1 ms
  constexpr int QUIET_RUN = 2;    // windows in a row: 12 ms of near-silence
  for (const char* name : {"B", "D", "G", "K", "P", "T"}) {
    const CRecording* r = FindRecording(name);
    ASSERT_NE(r, nullptr) << name;
    const std::span<const uint8_t> s = RecordingSamples(*r);
    ASSERT_GE(s.size(), WINDOW) << name;
    const std::vector<double> power = WindowPowers(s, WINDOW, HOP);
    const double loud =
        *std::max_element(power.begin(), power.end()) / 1000;  // 30 dB below the loudest
    int stretches = 0;
    int quiet = QUIET_RUN;
    for (const double p : power) {
      if (p >= loud) {
        if (quiet >= QUIET_RUN) ++stretches;
        quiet = 0;
      } else {
        ++quiet;
      }
    }
    EXPECT_EQ(stretches, 1) << name << ": sound after the burst has died away";
  }
}

TEST(Recordings, EqualTheCommittedFiles) {
  const std::filesystem::path dir = SLOGO_SOUNDS_DIR;
  std::set<std::string> onDisk;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().extension() == ".wav") onDisk.insert(entry.path().stem().string());
  std::set<std::string> embedded;
  for (const CRecording& r : AllRecordings()) {
    embedded.insert(r.name);
    const std::vector<uint8_t> file = ReadFile(dir / (std::string(r.name) + ".wav"));
    const std::span<const uint8_t> image(r.image, r.size);
    const auto [f, i] = std::mismatch(file.begin(), file.end(), image.begin(), image.end());
    EXPECT_TRUE(f == file.end() && i == image.end())
        << r.name << ": the file (" << file.size() << " bytes) and the binary (" << r.size
        << " bytes) differ from byte " << (f - file.begin())
        << " on; rebuild after changing a recording";
  }
  EXPECT_EQ(onDisk, embedded);
}

}  // namespace
