#pragma once
// CDocumentHistory: the place where reading last stopped in each of the last
// HISTORY_CAPACITY documents opened, kept in a file of its own beside the
// reading state files (which it never touches).
//
// The file is UTF-8 text, newest first:
//
//   slogo-history 1
//   <page> <cursor> <size> <mtime> <path>
//   ...
//
// page: the zero-based page (0..INT32_MAX); cursor: the index within it at
// which reading stopped (0..379); size and mtime: the document's size in
// bytes and modification time in nanoseconds since 1970 when the place was
// kept, which tell a document that changed since; path: the device path (or
// the absolute path of a file opened from elsewhere) to the end of the line, with '%', control
// characters and DEL written as %XX. Fields are separated by one space. A file that does not have
// this form in every line is broken as a whole.
//
// A record reads the file again, puts the new place first and writes the
// whole list through a new file renamed into place, under the lock on the
// folder: a crash at any moment leaves the old list or the new one, and two
// Slogos that record at once both keep their places.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr size_t HISTORY_CAPACITY = 200;

struct CDocumentPlace {
  std::u16string path;  // device path
  int32_t page = 0;
  int32_t cursor = 0;
  uint64_t size = 0;  // of the file when the place was kept
  int64_t mtime = 0;  // nanoseconds since 1970, likewise
};

// The file's bytes for `places` (at most HISTORY_CAPACITY of them are
// written); a place whose path is not valid UTF-16 is left out.
std::string EncodeHistory(const std::vector<CDocumentPlace>& places);
// The places of a file's bytes, or nothing when they are not such a file.
std::optional<std::vector<CDocumentPlace>> DecodeHistory(std::string_view bytes);

class CDocumentHistory {
 public:
  explicit CDocumentHistory(std::filesystem::path file);

  // The places in the file, newest first. A missing file is an empty
  // history; a broken or unreadable one too, and `problem` then gets one
  // line for the user that names the file and what is wrong.
  std::vector<CDocumentPlace> Load(std::string* problem = nullptr) const;

  // The place kept for `path`, if any.
  std::optional<CDocumentPlace> Find(std::u16string_view path) const;

  // Puts `place` first, in place of an older one for the same path; the
  // oldest beyond HISTORY_CAPACITY is forgotten. Makes the folder when
  // missing. An empty string on success, else one line naming the file and
  // the reason; the file then holds the old list.
  std::string Record(const CDocumentPlace& place);

 private:
  std::filesystem::path m_file;
};
