/*
 * Stops the reading after a number of minutes or at the end of the page or chapter. The reader
 * drives it: PlayingChanged arms or disarms it, and BeforeUnit, asked ahead of each unit, answers
 * false to end the reading. Arm fixes a deadline or a target position for BeforeUnit to compare
 * with, so a new length during reading must arm again. The fade level lives outside the object,
 * hence the resets to 0.
 */
#include "reader/sleep_timer.h"

#include <algorithm>
#include <iterator>

#include "document/settings.h"
#include "platform/platform.h"
#include "reader/speech_timeline.h"  // VisitPageUnits
#include "sounds/recordings.h"
#include "sounds/unit_speed.h"

namespace {

using std::chrono::milliseconds;

// The units at which a timer that has run out of minutes may stop, so that no word is cut in the
// middle.
bool IsWordPause(std::string_view name) { return name == "NA" || name == "NA2"; }

bool IsLength(int length) {
  return std::find(std::begin(SLEEP_LENGTHS), std::end(SLEEP_LENGTHS), length) !=
         std::end(SLEEP_LENGTHS);
}

milliseconds UnitTime(std::string_view name) {
  const CRecording* r = FindRecording(name);
  // Widened to 64 bits before the multiplication by 1000. A name with no recording counts as no
  // time.
  return milliseconds(r ? int64_t{r->size - WAVE_HEADER_SIZE} * 1000 / RECORDING_RATE : 0);
}

}  // namespace

CSleepTimer::CSleepTimer(CReader& reader, CSettings* settings, CClock clock, bool debug)
    : m_reader(reader), m_settings(settings), m_clock(std::move(clock)), m_bDebug(debug) {
  if (m_settings != nullptr) {
    const int kept = m_settings->Get(SETTING_SLEEP_TIMER);
    m_nLength = IsLength(kept) ? kept : 0;
  }
  m_reader.AddListeningHook(this);
  m_reader.AddObserver(this);
}

CSleepTimer::~CSleepTimer() {
  m_reader.RemoveObserver(this);
  m_reader.RemoveListeningHook(this);
  if (m_bRunning) SetRecordingFade(0);
}

void CSleepTimer::SetLength(int length) {
  if (!IsLength(length)) length = 0;
  m_nLength = length;
  if (m_settings != nullptr) {
    m_settings->Set(SETTING_SLEEP_TIMER, length);
    if (const std::string error = m_settings->Save(); !error.empty()) {
      m_reader.Services().platform.Report(error);
    }
  }
  // Reading already under way gets the full new length from now. Arm calls the handlers itself, so
  // they run once either way.
  if (m_reader.State().m_bPlaying == 1) {
    Arm();
  } else {
    Changed();
  }
}

void CSleepTimer::CycleLength() {
  const auto* at = std::find(std::begin(SLEEP_LENGTHS), std::end(SLEEP_LENGTHS), m_nLength);
  const auto* next = at == std::end(SLEEP_LENGTHS) || at + 1 == std::end(SLEEP_LENGTHS)
                         ? std::begin(SLEEP_LENGTHS)
                         : at + 1;
  SetLength(*next);
}

milliseconds CSleepTimer::TimeLeft() const {
  if (!m_bRunning || m_nLength <= 0) return milliseconds(-1);
  return std::max(milliseconds(0), m_deadline - m_clock());
}

std::string CSleepTimer::Describe() const {
  if (m_nLength == 0) return {};
  if (m_nLength == SLEEP_END_OF_PAGE) {
    return m_reader.Facts().chapters.empty() ? "Sleep timer: end of page"
                                             : "Sleep timer: end of chapter";
  }
  if (!m_bRunning) return "Sleep timer: " + std::to_string(m_nLength) + " min";
  const int64_t left = TimeLeft().count();
  // Rounds up: 60001 ms left shows 2 min, 60000 ms shows 1, and 0 appears only when the deadline
  // is reached.
  return "Sleep timer: " + std::to_string((left + 59999) / 60000) + " min left";
}

void CSleepTimer::AddChangeHandler(std::function<void()> changed) {
  m_changed.push_back(std::move(changed));
}

void CSleepTimer::PlayingChanged(bool playing) {
  if (playing) {
    Arm();
  } else {
    Disarm();
  }
}

void CSleepTimer::Arm() {
  SetRecordingFade(0);
  m_bRunning = m_nLength != 0;
  m_lastReport = m_clock();
  if (m_nLength > 0) {
    m_deadline = m_lastReport + std::chrono::minutes(m_nLength);
  } else if (m_nLength == SLEEP_END_OF_PAGE) {
    // The next chapter's first character, or the next page's.
    const std::vector<CChapter>& chapters = m_reader.Facts().chapters;
    m_bChapter = !chapters.empty();
    const auto place = std::pair(m_reader.State().m_nPage, m_reader.State().m_nCursor);
    const auto next = std::find_if(chapters.begin(), chapters.end(), [&](const CChapter& c) {
      // Strictly after the cursor: a chapter starting right at it is the one about to be read. The
      // first match is the nearest only while the list is in reading order.
      return std::pair(c.page, static_cast<int32_t>(c.index)) > place;
    });
    if (!m_bChapter) {
      m_nTargetPage = m_reader.State().m_nPage + 1;
      m_nTargetIndex = 0;
    } else if (next != chapters.end()) {
      m_nTargetPage = next->page;
      m_nTargetIndex = static_cast<int32_t>(next->index);
    } else {
      // No page read comes up to this one, so BeforeUnit lets the reading run out with the text.
      m_nTargetPage = INT32_MAX;  // the last chapter: to the end
      m_nTargetIndex = 0;
    }
  }
  if (m_bDebug && m_bRunning) m_reader.Services().platform.Report(Describe());
  Changed();
}

void CSleepTimer::Disarm() {
  const bool wasRunning = m_bRunning;
  m_bRunning = false;
  SetRecordingFade(0);
  if (wasRunning) Changed();
}

bool CSleepTimer::BeforeUnit(int32_t page, int32_t index, std::string_view name) {
  if (!m_bRunning) return true;
  const milliseconds now = m_clock();
  milliseconds left{-1};
  if (m_nLength > 0) {
    left = m_deadline - now;
    // Past the deadline, units keep sounding until a word pause comes up.
    if (left <= milliseconds(0) && IsWordPause(name)) return false;  // run out
  } else if (std::pair(page, index) >= std::pair(m_nTargetPage, m_nTargetIndex)) {
    return false;  // at the end of the page or chapter
  } else {
    left = TimeToTarget(page, index);
  }
  // In the page or chapter mode -1 means the time is not known, and the fade stays as it is. With
  // minutes a negative value is overdue, and the full fade holds until the pause.
  if (left >= milliseconds(0) || m_nLength > 0) SetFade(left);
  if (m_bDebug && now - m_lastReport >= std::chrono::minutes(1)) {
    m_lastReport = now;
    m_reader.Services().platform.Report(Describe());
  }
  return true;
}

milliseconds CSleepTimer::TimeToTarget(int32_t page, int32_t index) const {
  // Only the loaded page can be walked unit by unit, so a target beyond the next page gives no
  // time.
  if (page != m_nTargetPage && page + 1 != m_nTargetPage) return milliseconds(-1);
  const int32_t last = page == m_nTargetPage ? m_nTargetIndex - 1 : m_reader.State().m_nLastIndex;
  milliseconds left{0};
  VisitPageUnits(m_reader.State().m_page, index, last,
                 [&](int32_t, int, std::string_view unit) { left += UnitTime(unit); });
  // A chapter that starts inside the next page: its characters before the
  // start at the pace of a page of text (117 ms a character at 1.0).
  if (page + 1 == m_nTargetPage)
    left += milliseconds(m_nTargetIndex * 117 * 100 / RecordingSpeed());
  return left;
}

void CSleepTimer::SetFade(milliseconds left) {
  if (left >= FADE_MS) {
    SetRecordingFade(0);
    return;
  }
  // With half of FADE_MS left, half of FADE_STEPS is set; at 0 or less, all of them. Adding half
  // the divisor rounds to the nearest step.
  const int64_t gone = (FADE_MS - std::max(left, milliseconds(0))).count();
  SetRecordingFade(static_cast<int>((gone * FADE_STEPS + FADE_MS.count() / 2) / FADE_MS.count()));
}

void CSleepTimer::Changed() {
  for (const auto& changed : m_changed) changed();
}
