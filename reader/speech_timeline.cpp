/*
 * Adds up the sample lengths of a document's units on a worker thread and answers time and page
 * queries from the finished table. Start first clears the old table and joins any earlier worker,
 * then hands the document and marks to Time, which walks the pages and keeps a running total. The
 * worker publishes a complete result under the mutex or nothing at all, so a query sees either -1
 * or final figures. The cancel flag ends a running timing early, and the generation number keeps
 * an outdated result from being published.
 */
#include "reader/speech_timeline.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "bookcache/document_open.h"
#include "document/page.h"
#include "document/page_source.h"
#include "document/rewrite.h"
#include "speech/select_unit.h"

void VisitPageUnits(const uint8_t* page, int32_t cursor, int32_t lastIndex,
                    const std::function<void(int32_t, int, std::string_view)>& visit) {
  // The reading tick's steps (reader/reading_engine.cpp), without the sound.
  for (;;) {
    // The unit's first byte is kept because a pair moves the cursor onto its second byte before
    // the visit. With lastIndex 3 and units of 2, 1 and 1 bytes, the visits start at 0, 2 and 3.
    const int32_t start = cursor;
    const CUnitChoice choice = SelectUnit(page, cursor, lastIndex);
    if (choice.consumed == 2) ++cursor;
    visit(start, choice.consumed, choice.name);
    if (cursor >= lastIndex) return;
    ++cursor;
  }
}

CSpeechTimeline::CSpeechTimeline(CUnitLength unitLength, int samplesPerSecond)
    : m_unitLength(std::move(unitLength)), m_nRate(samplesPerSecond) {}

CSpeechTimeline::~CSpeechTimeline() { Stop(); }

void CSpeechTimeline::Stop() {
  // The flag must be set before the join, which would otherwise wait for the whole document to be
  // timed. The join matters because the worker uses this object's members.
  if (m_cancel) m_cancel->store(true);
  if (m_worker.joinable()) m_worker.join();
  m_cancel.reset();
}

void CSpeechTimeline::Clear() {
  Stop();
  const std::lock_guard<std::mutex> lock(m_mutex);
  ++m_nGeneration;
  m_result.reset();
}

void CSpeechTimeline::Start(const std::filesystem::path& file, COpenedText text, bool literal,
                            std::vector<CPlace> marks, std::function<void()> ready) {
  // This also joins the old worker; assigning to a thread that is still joinable would terminate
  // the program.
  Clear();
  uint64_t generation;
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    generation = m_nGeneration;
  }
  m_cancel = std::make_shared<std::atomic<bool>>(false);
  m_worker = std::thread([this, file, text = std::move(text), literal, marks = std::move(marks),
                          ready = std::move(ready), cancel = m_cancel, generation]() mutable {
    // Below the reader's own thread: a page turn never waits for the timing.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
    auto result = std::make_shared<CResult>();
    if (!Time(file, std::move(text), literal, marks, m_unitLength, *cancel, result.get())) return;
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      if (generation != m_nGeneration || cancel->load()) return;
      m_result = std::move(result);
    }
    // Called after the lock is released, so the handler can query the timeline without deadlocking
    // on the mutex.
    if (ready) ready();
  });
}

bool CSpeechTimeline::Time(const std::filesystem::path& file, COpenedText text, bool literal,
                           const std::vector<CPlace>& marks, const CUnitLength& unitLength,
                           const std::atomic<bool>& cancel, CResult* result) {
  CPageSource source;
  source.SetScanProgress([&cancel] { return !cancel.load(); });
  if (!text.Opened()) text = OpenDocumentText(file, source.ScanProgress());
  if (!text.Opened()) return false;
  const auto readPage = [&](int32_t page) {
    return source.Read(text.text.Fd(), text.identity, file, page);
  };
  const CPageRead first = readPage(0);
  if (!first.opened || first.pageCount > MAX_TIMED_PAGES) return false;
  const int32_t pages = first.pageCount;
  // Marks in document order, each with its slot in the result.
  std::vector<size_t> order(marks.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Slot numbers are sorted instead of the marks, so results keep the caller's order: marks on
  // pages 2 and 0 give the order 1, 0.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return marks[a].page != marks[b].page ? marks[a].page < marks[b].page
                                          : marks[a].index < marks[b].index;
  });
  result->markStarts.assign(marks.size(), -1);
  result->pageStarts.reserve(static_cast<size_t>(pages) + 1);
  size_t next = 0;  // in `order`
  int64_t total = 0;
  std::array<uint8_t, PAGE_SIZE + 1> bytes{};
  for (int32_t page = 0; page < pages; ++page) {
    if (cancel.load()) return false;
    const CPageRead read = page == 0 ? first : readPage(page);
    if (!read.opened) return false;
    std::memcpy(bytes.data(), read.bytes.data(), PAGE_SIZE);
    if (!literal) RewritePageBytes(bytes.data());
    result->pageStarts.push_back(total);
    // Catches marks whose index lay beyond the last unit of an earlier page; they get this page's
    // start.
    while (next < order.size() && marks[order[next]].page < page) {
      result->markStarts[order[next++]] = total;  // a place before this page's units
    }
    VisitPageUnits(bytes.data(), 0, PAGE_SIZE - 1,
                   [&](int32_t index, int consumed, std::string_view name) {
                     // A mark on the second byte of a pair belongs to that unit: a unit at 10
                     // consuming 2 bytes takes marks 10 and 11. The total grows only afterwards,
                     // so both get the unit's start.
                     while (next < order.size() && marks[order[next]].page == page &&
                            marks[order[next]].index < index + consumed) {
                       result->markStarts[order[next++]] = total;
                     }
                     total += unitLength(name);
                   });
  }
  // Marks beyond the last unit of the document get its full length.
  for (; next < order.size(); ++next) result->markStarts[order[next]] = total;
  result->pageStarts.push_back(total);
  return true;
}

bool CSpeechTimeline::Ready() const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  return m_result != nullptr;
}

int64_t CSpeechTimeline::Total() const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  return m_result ? m_result->pageStarts.back() : -1;
}

int64_t CSpeechTimeline::PageStart(int32_t page) const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  // The last entry is the total, not a page: three pages make four entries, and page 3 gives -1.
  if (!m_result || page < 0 || static_cast<size_t>(page) + 1 >= m_result->pageStarts.size()) {
    return -1;
  }
  return m_result->pageStarts[static_cast<size_t>(page)];
}

int32_t CSpeechTimeline::PageAt(int64_t samples) const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_result) return -1;
  const std::vector<int64_t>& starts = m_result->pageStarts;
  // The last page whose start is at or before the sample, among the pages.
  const auto pagesEnd = starts.end() - 1;
  // The total is left out of the search so that the end falls in the last page. With starts 0,
  // 100, 250 and total 400, sample 100 gives page 1 and sample 400 gives page 2.
  auto it = std::upper_bound(starts.begin(), pagesEnd, samples);
  if (it == starts.begin()) return 0;
  return static_cast<int32_t>(it - starts.begin() - 1);
}

int64_t CSpeechTimeline::MarkStart(size_t mark) const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_result || mark >= m_result->markStarts.size()) return -1;
  return m_result->markStarts[mark];
}
