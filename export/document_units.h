#pragma once
// The units a document is voiced with, page after page, as the reader voices
// it from a chosen page: the same page reading (Windows-1251 or UTF-8), the
// same rewriting unless literal, the same choice of units over each page from
// index 0 to 379, nothing between units.
//
// VoicePageUnits and ReadVoicedPage repeat a few lines of the reader
// window's tick (ReadTick) and page loading (ReadPage); they must stay the
// same as those.

#include <array>
#include <cstdint>
#include <filesystem>

#include "document/page.h"
#include "document/page_source.h"

// Receives the units of a walk in the order they are voiced.
class IUnitSink {
 public:
  virtual ~IUnitSink() = default;
  // One unit. Returning false ends the walk after this unit.
  virtual bool Unit(const char* name) = 0;
  // Page `page` has been voiced to its end.
  virtual void PageDone(int32_t /*page*/) {}
};

// The last index a document page is voiced to (the command line voices
// fewer; documents always the whole page).
inline constexpr int32_t DOCUMENT_LAST_INDEX = PAGE_SIZE - 1;

// Voices page bytes [0, lastIndex] as the reading engine's ticks do, one unit
// per tick: a syllable takes two bytes, anything else one. False when the
// sink ended the walk.
bool VoicePageUnits(const uint8_t* page, int32_t lastIndex, IUnitSink& sink);

struct CVoicedPage {
  int32_t pageCount = 0;  // pages of the document when this page was read
  bool lastPage = false;  // nothing of the document follows this page
  std::array<uint8_t, PAGE_SIZE> bytes{};  // as voiced: rewritten unless literal
};

// Reads page `page` of `file` as the reader loads a page, and rewrites it
// unless `literal`. False when the file cannot be opened or read.
bool ReadVoicedPage(CPageSource& source, const std::filesystem::path& file, int32_t page,
                    bool literal, CVoicedPage& out);

enum class EWalkEnd {
  Done,        // the last page chosen, or the document's last page, was voiced
  Stopped,     // the sink ended it
  Unreadable,  // a page could not be read (the document went away)
};

struct CWalkResult {
  EWalkEnd end = EWalkEnd::Done;
  int32_t page = 0;  // the page being voiced when the walk ended
};

// Voices pages first..last (inclusive) of `file`, as reading from page
// `first` would, and ends early where the document ends. 0 <= first <= last.
CWalkResult WalkDocument(CPageSource& source, const std::filesystem::path& file, int32_t first,
                         int32_t last, bool literal, IUnitSink& sink);
