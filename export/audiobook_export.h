#pragma once
// A document's speech into one audio file or into parts: the two passes over
// the document, the temporary files, the progress line and the clean-up.

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "export/sound_file_writer.h"
#include "sounds/wave_header.h"

struct CExportRequest {
  std::filesystem::path document;
  std::filesystem::path output;
  EAudioFormat format = EAudioFormat::Wav;
  int32_t firstPage = 0;
  std::optional<int32_t> lastPage;  // none: to the end of the document
  bool literal = false;
  int32_t splitMinutes = 0;    // 0: one file
  bool splitChapters = false;  // one file per chapter
  bool keepPartial = false;
  bool progress = false;  // a progress line on `messages` (a terminal)
};

// Samples one WAVE part holds at most: those of any WAVE file
// (sounds/wave_header.h), less the pad byte that may follow them.
inline constexpr uint64_t MAX_WAVE_PART_SAMPLES = uint64_t{MAX_WAVE_SAMPLES} - 1;

// The name of part `index` (1-based) of `output`: "book.flac" gives
// "book-001.flac"; `digits` at least 3.
std::filesystem::path PartPath(const std::filesystem::path& output, int index, int digits);

// A chapter's title made a file name: no '/' (made '-'), no NUL or other
// control character (made spaces), spaces collapsed and trimmed, no leading
// dot, at most `maxBytes` bytes (cut between UTF-8 characters). May be empty.
std::string SafeFileName(std::string_view title, size_t maxBytes);

// The file of chapter part `index` (1-based) beside `output`, with its
// extension: "NNN Title.ext" ("NNN.ext" when the title leaves nothing).
std::filesystem::path ChapterPartPath(const std::filesystem::path& output, int index, int digits,
                                      std::string_view title);

// Runs the export. `stop` is set (to the signal's number) by a signal
// handler; the export then ends after the unit being written. Errors go to
// `messages` as "slogo-export: ..." lines. Returns the exit code: 0 done, 1
// an error, 128 + the signal when stopped.
int RunExport(const CExportRequest& request, const volatile std::sig_atomic_t& stop,
              std::FILE* messages);
