#pragma once
// Files of a test device folder as the built program reads and writes them
// (documents in Windows-1251, the two state files, its WAVE output), and a
// bounded poll for waiting on it.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>

#include "sounds/recordings.h"

constexpr int PAGE_SIZE_BYTES = 380;

// Polls `done` every 20 ms until it holds or `limit` has passed.
inline bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

inline std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// Windows-1251 of Russian text (basic Cyrillic, Ё and ё, ASCII).
inline std::string Cp1251(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) {
    if (c >= u'А' && c <= u'я') {
      out += char(0xC0 + (c - u'А'));
    } else if (c == u'Ё' || c == u'ё') {
      out += char(c == u'Ё' ? 0xA8 : 0xB8);
    } else {
      out += char(c < 0x80 ? c : '?');
    }
  }
  return out;
}

// A document of `pages` pages: whole pages of `sentence`, the last one short.
inline std::string Document(std::u16string_view sentence, int pages) {
  const std::string unit = Cp1251(sentence);
  std::string text;
  while (text.size() < size_t(PAGE_SIZE_BYTES * (pages - 1) + PAGE_SIZE_BYTES / 2)) text += unit;
  return text.substr(0, PAGE_SIZE_BYTES * (pages - 1) + PAGE_SIZE_BYTES / 2);
}

inline std::string Utf16Le(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) {
    out += char(c & 0xFF);
    out += char(c >> 8);
  }
  return out;
}

// The position state file's record: loaded, the page (little-endian), not
// playing.
inline std::string PositionRecord(int page) {
  return std::string{char(1),
                     char(page & 0xFF),
                     char((page >> 8) & 0xFF),
                     char((page >> 16) & 0xFF),
                     char((page >> 24) & 0xFF),
                     char(0)};
}

// Printable bytes, for assertion messages.
inline std::string Hex(const std::string& bytes) {
  std::string out;
  char buf[4];
  for (unsigned char b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X ", b);
    out += buf;
  }
  return out.empty() ? "<none>" : out;
}

// The samples of a WAVE file as slogo writes it; empty when there is none.
inline std::string WaveSamples(const std::filesystem::path& file) {
  const std::string bytes = ReadFile(file);
  return bytes.size() <= WAVE_HEADER_SIZE ? std::string() : bytes.substr(WAVE_HEADER_SIZE);
}
