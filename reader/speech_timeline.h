#pragma once
// CSpeechTimeline: how long the open document takes to voice, and where each
// of its pages and chapters begins in that time.
//
// The units are those the reader voices: every page from its first byte to
// its last (the filling of the last page too), rewritten unless literal, one
// unit at a time as the reading tick chooses them. Their lengths come from
// the caller, in samples. The whole document is timed on a worker thread of
// low priority, so that opening and turning pages never wait for it; until
// it is done (and for a document that cannot be timed) nothing is known.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "bookcache/document_open.h"

// Calls `visit(index, consumed, name)` for each unit that the reading tick
// voices on `page` from `cursor` to `lastIndex`, in order: the unit starts at
// page byte `index` and voices `consumed` bytes (1 or 2).
void VisitPageUnits(const uint8_t* page, int32_t cursor, int32_t lastIndex,
                    const std::function<void(int32_t, int, std::string_view)>& visit);

class CSpeechTimeline {
 public:
  // Samples of the unit `name`; called on the worker thread.
  using CUnitLength = std::function<int64_t(std::string_view name)>;
  // A document past this many pages is not timed: its table would not be small.
  static constexpr int32_t MAX_TIMED_PAGES = int32_t{1} << 22;

  // `samplesPerSecond`: the rate of the units' samples.
  CSpeechTimeline(CUnitLength unitLength, int samplesPerSecond);
  ~CSpeechTimeline();  // stops the worker
  CSpeechTimeline(const CSpeechTimeline&) = delete;
  CSpeechTimeline& operator=(const CSpeechTimeline&) = delete;

  // A place in the document: page and page index.
  struct CPlace {
    int32_t page;
    int32_t index;
  };

  // Times `file` afresh (`literal`: without the rewriting), with the places
  // `marks` (chapters) whose start times MarkStart gives; what was known
  // before is forgotten at once. `ready` is called on the worker thread when
  // the timing is done. Stops a timing still running. Every page is read
  // from `text`, the file as its opener opened it (descriptors the timing
  // keeps and closes), or, when that is not opened, from one open of `file`
  // by the worker.
  void Start(const std::filesystem::path& file, COpenedText text, bool literal,
             std::vector<CPlace> marks, std::function<void()> ready);
  void Start(const std::filesystem::path& file, bool literal, std::vector<CPlace> marks,
             std::function<void()> ready) {
    Start(file, COpenedText{}, literal, std::move(marks), std::move(ready));
  }
  // Forgets everything and stops the worker.
  void Clear();

  int SamplesPerSecond() const { return m_nRate; }
  // Samples of one unit, as the timing counts them.
  int64_t UnitSamples(std::string_view name) const { return m_unitLength(name); }

  bool Ready() const;
  // Samples of the whole document; -1 while not known.
  int64_t Total() const;
  // Samples before page `page`; -1 while not known or past the pages.
  int64_t PageStart(int32_t page) const;
  // The page in which sample `samples` is voiced (the last page for the end
  // or past it, 0 before the start); -1 while not known.
  int32_t PageAt(int64_t samples) const;
  // Samples before the unit that voices mark `mark`; -1 while not known.
  int64_t MarkStart(size_t mark) const;

 private:
  struct CResult {
    std::vector<int64_t> pageStarts;  // one per page, then the total
    std::vector<int64_t> markStarts;
  };
  void Stop();
  static bool Time(const std::filesystem::path& file, COpenedText text, bool literal,
                   const std::vector<CPlace>& marks, const CUnitLength& unitLength,
                   const std::atomic<bool>& cancel, CResult* result);

  CUnitLength m_unitLength;
  int m_nRate;
  mutable std::mutex m_mutex;
  std::shared_ptr<const CResult> m_result;  // null while not known
  std::shared_ptr<std::atomic<bool>> m_cancel;
  std::thread m_worker;
  uint64_t m_nGeneration = 0;  // of the latest Start; a stale worker publishes nothing
};
