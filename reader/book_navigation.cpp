// Book facts, chapters and speech time of the open document.

#include <algorithm>

#include "platform/platform.h"
#include "reader/reader.h"

void CReader::LoadDocumentFacts(const COpenedText& opened) {
  const auto file = m_services.platform.HostPath(m_strPath);
  // A book whose text is not cached (it changed since it was opened last) is
  // extracted here, letting events through as the page load would.
  m_facts = file ? OpenedDocumentFacts(*file, opened, m_pageSource.ScanProgress()) : CBookFacts{};
  // Timing comes after the facts because its marks are built from m_facts.chapters; started
  // earlier, it would carry the previous document's chapters.
  StartTiming(opened);
}

void CReader::StartTiming() { StartTiming(COpenedText{}); }

void CReader::StartTiming(const COpenedText& opened) {
  if (m_timeline == nullptr) return;
  const auto file = m_services.platform.HostPath(m_strPath);
  if (m_bLoaded != 1 || !file) {
    // With no document open or no file for its path, old times are dropped rather than left to
    // answer for the wrong text.
    m_timeline->Clear();
    return;
  }
  std::vector<CSpeechTimeline::CPlace> marks;
  // One mark per chapter, in chapter order, so that mark i is the start of chapter i;
  // ChapterSpeechEnd relies on this.
  for (const CChapter& chapter : m_facts.chapters) marks.push_back({chapter.page, chapter.index});
  m_timeline->Start(*file, opened.Duplicate(), m_bLiteral != 0, std::move(marks), m_onTimed);
}

void CReader::SetSpeechTimeline(CSpeechTimeline* timeline, std::function<void()> ready) {
  if (m_timeline != nullptr) m_timeline->Clear();
  m_timeline = timeline;
  m_onTimed = std::move(ready);
  // Times the document already open, if there is one, since only opening another would otherwise
  // start the new timeline.
  StartTiming();
}

int CReader::CurrentChapter() const {
  if (m_bLoaded != 1) return -1;
  const std::vector<CChapter>& chapters = m_facts.chapters;
  // Finds the first chapter that begins after the cursor; the one before it holds the cursor. The
  // chapters must be sorted by page, then index. With chapters at (0, 0) and (3, 120), a cursor at
  // (3, 119) gives 0 and one at (3, 120) gives 1; a cursor before the first chapter gives -1.
  const auto after = std::upper_bound(
      chapters.begin(), chapters.end(), std::pair(m_nPage, m_nCursor),
      [](const std::pair<int32_t, int32_t>& place, const CChapter& chapter) {
        return place < std::pair(chapter.page, static_cast<int32_t>(chapter.index));
      });
  return static_cast<int>(after - chapters.begin()) - 1;
}

void CReader::GoToChapter(int chapter) {
  if (m_bLoaded != 1 || chapter < 0 || static_cast<size_t>(chapter) >= m_facts.chapters.size()) {
    return;
  }
  const CChapter& target = m_facts.chapters[static_cast<size_t>(chapter)];
  if (target.page >= m_nPageCount) return;  // a text that changed since its facts were kept
  // The clamp keeps the cursor inside the page. TurnTo shows the page but does not move the
  // highlight, and after a failed turn the old one still fits.
  if (TurnTo(target.page, std::clamp(target.index, 0, PAGE_SIZE - 1))) Highlight(m_nCursor);
}

int64_t CReader::SpeechPosition() const {
  if (m_timeline == nullptr || m_bLoaded != 1) return -1;
  const int64_t start = m_timeline->PageStart(m_nPage);
  if (start < 0) return -1;
  int64_t before = 0;
  VisitPageUnits(m_page, 0, m_nLastIndex, [&](int32_t index, int, std::string_view name) {
    // A unit counts in full once it starts before the cursor. With the page starting at 1000,
    // units of 400 and 300 samples at indexes 0 and 1 and the cursor at 1, the position is 1400.
    if (index < m_nCursor) before += m_timeline->UnitSamples(name);
  });
  return start + before;
}

int64_t CReader::SpeechTotal() const {
  return m_timeline == nullptr || m_bLoaded != 1 ? -1 : m_timeline->Total();
}

int64_t CReader::ChapterSpeechEnd(int chapter) const {
  if (m_timeline == nullptr || m_bLoaded != 1 || chapter < 0) return -1;
  const size_t next = static_cast<size_t>(chapter) + 1;
  // A chapter ends where the next begins; the last one has no next mark and ends with the
  // document.
  return next < m_facts.chapters.size() ? m_timeline->MarkStart(next) : m_timeline->Total();
}

void CReader::SeekSpeech(int64_t samples) {
  if (m_timeline == nullptr || m_bLoaded != 1) return;
  const int32_t page = m_timeline->PageAt(samples);
  const int64_t start = m_timeline->PageStart(page);
  if (page < 0 || start < 0) return;
  // A seek within the current page does not read it again. When the turn fails, TurnTo has put the
  // old place back, so the cursor is left alone.
  if (page != m_nPage && !TurnTo(page, 0)) return;
  // The unit voiced at the sample: the last one that starts at or before it.
  int64_t at = start;
  int32_t cursor = 0;
  VisitPageUnits(m_page, 0, m_nLastIndex, [&](int32_t index, int, std::string_view name) {
    // With the page starting at 1000 and units of 400 and 300 samples at indexes 0 and 1, sample
    // 1500 passes the starts 1000 and 1400 but not 1700, so the cursor ends at 1.
    if (at <= samples) cursor = index;
    at += m_timeline->UnitSamples(name);
  });
  m_nCursor = cursor;
  Highlight(m_nCursor);
}
