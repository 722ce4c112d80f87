#pragma once
// The command line of slogo-export, parsed the usual way (getopt_long).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "export/sound_file_writer.h"

// Pages first..last, zero-based as the reader's page button shows them;
// no last: to the end of the document.
struct CPageRange {
  int32_t first = 0;
  std::optional<int32_t> last;
};

// "A-B", "A-" (to the end), "-B" (from page 0) or "A": decimal page numbers
// 0..2147483647, A <= B. False for anything else.
bool ParsePageRange(std::string_view text, CPageRange& range);

struct CExportOptions {
  std::string document;
  std::string output;
  std::optional<EAudioFormat> format;  // --format; otherwise the output's extension
  CPageRange pages;
  bool literal = false;
  bool quiet = false;
  bool keepPartial = false;
  int32_t splitMinutes = 0;    // 0: one file
  bool splitChapters = false;  // --split chapter
  int speedPercent = 100;      // --speed, in hundredths (sounds/unit_speed.h)
  bool help = false;
  bool version = false;
};

// Longest --split accepted, in minutes: a week.
inline constexpr int32_t MAX_SPLIT_MINUTES = 7 * 24 * 60;

// Parses argv. False with `error` set (one line, no program name) on a bad
// option or value, or when the two file arguments are not both given (not
// needed with --help or --version).
bool ParseExportCommandLine(int argc, char** argv, CExportOptions& options, std::string& error);

// The --help text: a complete description of the tool.
std::string ExportHelpText();
