#pragma once
// Helpers of the document tests: text in both encodings and a folder of
// scratch files that is removed at the end of the test.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "document/codepage.h"

// The UTF-8 bytes of `text`.
inline std::string Utf8(std::u32string_view text) {
  std::string bytes;
  for (char32_t c : text) {
    if (c < 0x80) {
      bytes += static_cast<char>(c);
    } else if (c < 0x800) {
      bytes += static_cast<char>(0xC0 | c >> 6);
      bytes += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      bytes += static_cast<char>(0xE0 | c >> 12);
      bytes += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      bytes += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      bytes += static_cast<char>(0xF0 | c >> 18);
      bytes += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      bytes += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      bytes += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return bytes;
}

// The Windows-1251 bytes of `text`, '?' for a character it lacks.
inline std::string Cp1251(std::u32string_view text) {
  std::string bytes;
  for (char32_t c : text) bytes += static_cast<char>(WideToCp1251(c));
  return bytes;
}

class CScratchFolder {
 public:
  CScratchFolder() {
    const auto name =
        "slogo-document-" + std::to_string(::getpid()) + "-" + std::to_string(s_nNext++);
    m_path = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directories(m_path);
  }
  ~CScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  CScratchFolder(const CScratchFolder&) = delete;
  CScratchFolder& operator=(const CScratchFolder&) = delete;

  const std::filesystem::path& Path() const { return m_path; }

  // Writes `bytes` as the whole of file `name`, and returns its path.
  std::filesystem::path Write(const std::string& name, std::string_view bytes) const {
    const auto file = m_path / name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file;
  }

 private:
  static inline int s_nNext = 0;
  std::filesystem::path m_path;
};
