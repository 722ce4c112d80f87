#pragma once
// Helpers of the export tests: the built tool run as a user runs it, the
// samples of the files it writes, and the samples a list of units sounds as.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "sounds/recordings.h"
#include "tests/document/document_files.h"
#include "tests/e2e/process.h"

// Russian text with every kind of unit: syllables, letters, ё, the five
// rewritten words, commas and full stops, digits and Latin letters (pauses).
inline std::u32string RussianText() {
  return U"Что его город? Много ее, ёжик; мама мыла раму, а папа читал книгу. "
         U"Кошка спит на окне, солнце светит в 7 часов. Hello, дом и лес. ";
}

// `text` repeated to `chars` characters.
inline std::u32string RepeatText(const std::u32string& text, size_t chars) {
  std::u32string out;
  while (out.size() < chars) out += text;
  out.resize(chars);
  return out;
}

// The samples of a WAVE file of 8-bit unsigned PCM, mono, 22050 Hz, read
// straight from its data chunk; empty (with a failure) for anything else.
inline std::vector<uint8_t> ReadWave8(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto le = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint32_t{static_cast<uint8_t>(bytes[at + i])} << (8 * i);
    return v;
  };
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
    ADD_FAILURE() << file << " is not a WAVE file";
    return {};
  }
  bool formatOk = false;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const std::string tag = bytes.substr(at, 4);
    const uint32_t size = le(at + 4, 4);
    if (tag == "fmt ") {
      formatOk = le(at + 8, 2) == 1 && le(at + 10, 2) == 1 && le(at + 12, 4) == RECORDING_RATE &&
                 le(at + 22, 2) == 8;
    } else if (tag == "data") {
      EXPECT_TRUE(formatOk) << file << ": not PCM, mono, 22050 Hz, 8-bit";
      EXPECT_LE(at + 8 + size, bytes.size()) << file << ": the data chunk is cut";
      return {bytes.begin() + static_cast<long>(at + 8),
              bytes.begin() + static_cast<long>(std::min<size_t>(at + 8 + size, bytes.size()))};
    }
    at += 8 + size + (size & 1);
  }
  ADD_FAILURE() << file << " has no data chunk";
  return {};
}

struct CDecoded {
  SF_INFO info{};
  std::vector<int16_t> samples;
};

// Any file libsndfile reads, decoded to 16-bit samples.
inline CDecoded Decode(const std::filesystem::path& file) {
  CDecoded d;
  SNDFILE* f = sf_open(file.c_str(), SFM_READ, &d.info);
  if (f == nullptr) {
    ADD_FAILURE() << file << ": " << sf_strerror(nullptr);
    return d;
  }
  int16_t buffer[8192];
  for (sf_count_t n; (n = sf_read_short(f, buffer, 8192)) > 0;) {
    d.samples.insert(d.samples.end(), buffer, buffer + n);
  }
  sf_close(f);
  return d;
}

// What the units sound as, one after another: the recordings' samples.
inline std::vector<uint8_t> UnitSamples(const std::vector<std::string>& units) {
  std::vector<uint8_t> out;
  for (const auto& u : units) {
    const CRecording* r = FindRecording(u);
    if (r == nullptr) {
      ADD_FAILURE() << "no recording " << u;
      continue;
    }
    const auto s = RecordingSamples(*r);
    out.insert(out.end(), s.begin(), s.end());
  }
  return out;
}

// 8-bit samples as the 16-bit values a decoder gives for them.
inline std::vector<int16_t> Widen(const std::vector<uint8_t>& samples) {
  std::vector<int16_t> out;
  out.reserve(samples.size());
  for (uint8_t s : samples) out.push_back(static_cast<int16_t>((s - 128) * 256));
  return out;
}

// The names in a folder, hidden ones too.
inline std::set<std::string> FolderNames(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

// The built tool with these arguments, to its end.
inline CRunResult RunExportTool(const std::vector<std::string>& args,
                                std::chrono::seconds limit = std::chrono::seconds(60)) {
  std::vector<std::string> argv{SLOGO_EXPORT_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, {}, limit);
}
