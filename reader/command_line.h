#pragma once
// The command-line scan, as a pure function over UTF-16 text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct CCommandLineScan {
  int count = 0;        // code units scanned: the text's length, capped at 380
  uint8_t cmdLine = 0;  // 1 when a "-" was found among them
};

// Fills bytes 0..379 of `page` with spaces, then copies every code unit from
// the first "-" within the first 380 code units on, each converted on its
// own to one Windows-1251 byte ('?' where there is none), from index 0.
// Never writes past index 379.
CCommandLineScan ScanCommandText(std::u16string_view text, uint8_t* page);

// The file of the open form, "slogo open FILE": exactly two arguments, the
// first "open". FILE is taken whole, whatever it holds (dashes, spaces), and
// nothing of this form is spoken. Nothing for every other command line, which
// is joined and scanned as always.
std::optional<std::string> OpenFormFile(int argc, const char* const* argv);

// The arguments after the program name, joined with single spaces, decoded
// from UTF-8 (an invalid sequence becomes U+FFFD, so '?' once scanned).
std::u16string JoinArguments(int argc, const char* const* argv);
