#pragma once
// A document's units, page after page, as the reader voices them from a
// chosen page: the reader core itself reads the pages, rewrites them unless
// literal and chooses the units, on a clip player that hands each unit to a
// sink and a view that shows nothing, its ticks run in a loop with no timer.

#include <cstdint>
#include <filesystem>
#include <string_view>

// Receives the units of a walk in the order they are voiced.
class IUnitSink {
 public:
  virtual ~IUnitSink() = default;
  // One unit. Returning false ends the walk after this unit.
  virtual bool Unit(std::string_view name) = 0;
  // Page `page` has been voiced to its end.
  virtual void PageDone(int32_t /*page*/) {}
};

enum class EWalkEnd {
  Done,        // the last page chosen, or the document's last page, was voiced
  Stopped,     // the sink ended it
  Unreadable,  // a page could not be read (the document went away)
};

struct CWalkResult {
  EWalkEnd end = EWalkEnd::Done;
  int32_t page = 0;  // the page being voiced when the walk ended (or not read)
};

// Voices pages first..last (inclusive) of `file`, as opening it, going to
// page `first` and pressing Play would, and ends early where the document
// ends. 0 <= first <= last.
CWalkResult WalkDocument(const std::filesystem::path& file, int32_t first, int32_t last,
                         bool literal, IUnitSink& sink);
