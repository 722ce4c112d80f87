#pragma once
// A document's units, page after page, as the reader voices them from a
// chosen page: the reader core itself reads the pages, rewrites them unless
// literal and chooses the units, on a clip player that hands each unit to a
// sink and a view that shows nothing, its ticks run in a loop with no timer.

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

// Receives the units of a walk in the order they are voiced.
class IUnitSink {
 public:
  virtual ~IUnitSink() = default;
  // One unit. Returning false ends the walk after this unit.
  virtual bool Unit(std::string_view name) = 0;
  // The next unit starts at character `index` of page `page` (told just
  // before its Unit).
  virtual void UnitAt(int32_t /*page*/, int32_t /*index*/) {}
  // Page `page` has been voiced to its end.
  virtual void PageDone(int32_t /*page*/) {}
};

enum class EWalkEnd {
  Done,        // the last page chosen, or the document's last page, was voiced
  Stopped,     // the sink ended it, or the stop flag the scan of the document
  Unreadable,  // a page could not be read (the document went away)
};

struct CWalkResult {
  EWalkEnd end = EWalkEnd::Done;
  int32_t page = 0;  // the page being voiced when the walk ended (or not read)
};

// One document walked any number of times by one reader, so that its page
// index (or a book's extraction) is made once for all the walks.
class CDocumentWalk {
 public:
  // `stop` (a signal's number, set by its handler) gives up the scan of a
  // large document or a book's extraction between two of its reads.
  CDocumentWalk(const std::filesystem::path& file, bool literal,
                const volatile std::sig_atomic_t* stop = nullptr);
  ~CDocumentWalk();
  CDocumentWalk(const CDocumentWalk&) = delete;
  CDocumentWalk& operator=(const CDocumentWalk&) = delete;

  // Opens the document at its first page: Done with its page count, or
  // Unreadable, or Stopped by the stop flag.
  CWalkResult Open();
  int32_t PageCount() const;

  // Voices pages first..last (inclusive), as opening the document, going to
  // page `first` and pressing Play would, and ends early where the document
  // ends. 0 <= first <= last.
  CWalkResult Walk(int32_t first, int32_t last, IUnitSink& sink);

 private:
  struct CParts;
  std::unique_ptr<CParts> m_parts;
  const volatile std::sig_atomic_t* m_stop;
};

// One walk of a document opened for it alone.
CWalkResult WalkDocument(const std::filesystem::path& file, int32_t first, int32_t last,
                         bool literal, IUnitSink& sink);
