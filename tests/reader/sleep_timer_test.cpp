// The sleep timer on the reader core, with a clock that advances by the
// length of each unit voiced, as the real one would.

#include "reader/sleep_timer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "document/settings.h"
#include "sounds/recordings.h"
#include "sounds/unit_speed.h"
#include "speech/select_unit.h"
#include "tests/reader/reader_fixture.h"

namespace {

using std::chrono::milliseconds;

bool IsWordPause(std::string_view name) { return name == "NA" || name == "NA2"; }

class SleepTimer : public CReaderFixture {
 protected:
  SleepTimer() {
    // Some 70 pages of words, each some 40 s of speech: 45 minutes.
    std::string text;
    while (text.size() < 70 * PAGE_SIZE) text += Cp1251("мама мыла раму и папа читал газету ");
    WriteFile(u"\\My Documents\\a.txt", text);
    Start();
    OpenDirectly(u"\\My Documents\\a.txt");
    // Each unit voiced takes its length; what it sounded like is kept.
    m_player.m_onPlay = [this] {
      const CRecording* r = FindRecording(m_player.m_played.back());
      ASSERT_NE(r, nullptr);
      m_voiced.push_back({m_now, RecordingFade(), RecordingSamples(*r)});
      m_now += milliseconds(int64_t{r->size - WAVE_HEADER_SIZE} * 1000 / RECORDING_RATE);
    };
    m_timer = std::make_unique<CSleepTimer>(
        *m_reader, nullptr, [this] { return m_now; }, false);
  }
  ~SleepTimer() override {
    m_timer.reset();
    SetRecordingFade(0);
  }

  struct CVoiced {
    milliseconds at;
    int fade;
    std::span<const uint8_t> samples;
  };

  milliseconds m_now{1'000'000};
  std::vector<CVoiced> m_voiced;
  std::unique_ptr<CSleepTimer> m_timer;
};

// It runs out: the last 10 s fade down step by step, the words go on to the
// next pause between words, reading stops before it, and the place is kept.
TEST_F(SleepTimer, StopsAtTheNextWordPauseAfterTheFade) {
  m_timer->SetLength(10);
  const milliseconds start = m_now;
  const milliseconds deadline = start + std::chrono::minutes(10);
  m_reader->StartReading();
  EXPECT_TRUE(m_timer->Running());
  EXPECT_EQ(m_timer->Describe(), "Sleep timer: 10 min left");
  TickWhileRunning();
  EXPECT_EQ(m_reader->State().m_bPlaying, 0);
  EXPECT_FALSE(m_timer->Running());
  EXPECT_EQ(RecordingFade(), 0) << "the fade outlived the stop";

  ASSERT_FALSE(m_voiced.empty());
  EXPECT_GE(m_now, deadline);
  EXPECT_LT(m_now, deadline + milliseconds(2000)) << "more than a word after the time";
  // What it would have voiced next is the pause; the words after the time
  // hold none.
  const CUnitChoice next = SelectUnit(m_reader->State().m_page, m_reader->State().m_nCursor,
                                      m_reader->State().m_nLastIndex);
  EXPECT_TRUE(IsWordPause(next.name)) << next.name;
  int lastFade = 0;
  for (const CVoiced& v : m_voiced) {
    if (v.at < deadline - CSleepTimer::FADE_MS) {
      EXPECT_EQ(v.fade, 0);
    } else {
      EXPECT_GE(v.fade, lastFade) << "louder again";
      lastFade = v.fade;
    }
    if (v.at >= deadline) EXPECT_FALSE(IsWordPause(m_player.m_played[&v - m_voiced.data()]));
    // Scaled about the join value, which stays.
    EXPECT_EQ(v.samples.front(), SILENCE_LEVEL);
    EXPECT_EQ(v.samples.back(), SILENCE_LEVEL);
  }
  EXPECT_EQ(lastFade, FADE_STEPS);
  // The units of the last seconds are the recordings, scaled down.
  const CVoiced& last = m_voiced.back();
  const CRecording* plain = AllRecordings().data() +
                            (FindRecording(m_player.m_played.back()) - ActiveRecordings().data());
  ASSERT_EQ(last.samples.size(), RecordingSamples(*plain).size());
  const auto swing = [](std::span<const uint8_t> s) {
    int most = 0;
    for (uint8_t v : s) most = std::max(most, std::abs(v - SILENCE_LEVEL));
    return most;
  };
  EXPECT_LE(swing(last.samples), swing(RecordingSamples(*plain)) / 20 + 1);

  // The place where it stopped is kept: the page in the state files, the
  // cursor in the document's history.
  const std::vector<CDocumentPlace> places = m_reader->SavedPlaces();
  ASSERT_FALSE(places.empty());
  EXPECT_EQ(places.front().page, m_reader->State().m_nPage);
  EXPECT_EQ(places.front().cursor, m_reader->State().m_nCursor);
  EXPECT_TRUE(std::filesystem::exists(m_root / "windows" / "slogoo.usr"));
}

// Play starts it afresh with the same length; Stop disarms it, fade and all.
TEST_F(SleepTimer, PlayRearmsAndStopDisarms) {
  m_timer->SetLength(15);
  m_reader->StartReading();
  TickWhileRunning();  // runs out
  const milliseconds stopped = m_now;
  EXPECT_EQ(m_timer->Describe(), "Sleep timer: 15 min");
  m_reader->StartReading();
  EXPECT_TRUE(m_timer->Running());
  EXPECT_EQ(m_timer->TimeLeft(), std::chrono::minutes(15));
  // Into the fade, then a pause by hand.
  while (m_now < stopped + std::chrono::minutes(15) - milliseconds(3000) &&
         m_reader->State().m_bPlaying == 1) {
    m_reader->ReadTick(READ_TIMER_ID);
  }
  EXPECT_GT(RecordingFade(), 0);
  m_reader->StopReading();
  EXPECT_FALSE(m_timer->Running());
  EXPECT_EQ(RecordingFade(), 0);
  m_reader->StartReading();
  EXPECT_EQ(m_timer->TimeLeft(), std::chrono::minutes(15));
  EXPECT_EQ(RecordingFade(), 0);
  // Off while reading: it reads on past the time.
  m_timer->SetLength(0);
  EXPECT_FALSE(m_timer->Running());
  const milliseconds off = m_now;
  while (m_now < off + std::chrono::minutes(16) && m_reader->State().m_bPlaying == 1) {
    m_reader->ReadTick(READ_TIMER_ID);
  }
  EXPECT_EQ(m_reader->State().m_bPlaying, 1);
}

// The end of the page: the page read to its last unit, its last 10 s faded,
// and the reader stopped on the first character of the next.
TEST_F(SleepTimer, EndOfPage) {
  m_timer->SetLength(SLEEP_END_OF_PAGE);
  EXPECT_EQ(m_timer->Describe(), "Sleep timer: end of page");
  TestState(*m_reader).m_nCursor = 100;
  m_reader->StartReading();
  TickWhileRunning();
  EXPECT_EQ(m_reader->State().m_nPage, 1);
  EXPECT_EQ(m_reader->State().m_nCursor, 0);
  EXPECT_EQ(m_reader->State().m_bPlaying, 0);
  const milliseconds end = m_now;
  ASSERT_FALSE(m_voiced.empty());
  for (const CVoiced& v : m_voiced) {
    const milliseconds left = end - v.at;
    if (left > CSleepTimer::FADE_MS + milliseconds(500)) EXPECT_EQ(v.fade, 0);
    if (left < milliseconds(1000)) EXPECT_GE(v.fade, FADE_STEPS - 2);
  }
  EXPECT_EQ(m_voiced.back().fade, FADE_STEPS);
  EXPECT_EQ(m_reader->SavedPlaces().front().page, 1);
}

// In a book with chapters, the end of the page is the end of the chapter:
// reading stops on the next chapter's first character, faded.
TEST_F(SleepTimer, EndOfChapterInABook) {
  std::string paragraph;
  for (int i = 0; i < 40; ++i) paragraph += "мама мыла раму. ";
  WriteFile(u"\\My Documents\\b.fb2",
            "<FictionBook><body><section><title><p>Первая</p></title><p>" + paragraph +
                "</p></section><section><title><p>Вторая</p></title><p>" + paragraph +
                "</p></section><section><title><p>Третья</p></title><p>" + paragraph +
                "</p></section></body></FictionBook>");
  OpenDirectly(u"\\My Documents\\b.fb2");
  const std::vector<CChapter> chapters = m_reader->Facts().chapters;
  ASSERT_EQ(chapters.size(), 3u);
  m_timer->SetLength(SLEEP_END_OF_PAGE);
  EXPECT_EQ(m_timer->Describe(), "Sleep timer: end of chapter");
  for (size_t next = 1; next < 3; ++next) {
    m_voiced.clear();
    m_reader->StartReading();
    TickWhileRunning();
    EXPECT_EQ(m_reader->State().m_bPlaying, 0);
    EXPECT_EQ(m_reader->State().m_nPage, chapters[next].page) << next;
    EXPECT_EQ(m_reader->State().m_nCursor, static_cast<int32_t>(chapters[next].index)) << next;
    ASSERT_FALSE(m_voiced.empty());
    EXPECT_GE(m_voiced.back().fade, FADE_STEPS - 1) << next;
    for (size_t i = 1; i < m_voiced.size(); ++i) {
      EXPECT_GE(m_voiced[i].fade + 1, m_voiced[i - 1].fade) << "louder again at unit " << i;
    }
  }
}

// The time left goes to standard error only with SLOGO_DEBUG: when armed,
// then once a minute.
TEST_F(SleepTimer, TimeLeftReportedOnlyWhenDebugging) {
  for (const bool debug : {false, true}) {
    m_platform.m_reports.clear();
    m_timer = std::make_unique<CSleepTimer>(
        *m_reader, nullptr, [this] { return m_now; }, debug);
    m_timer->SetLength(10);
    m_reader->StartReading();
    const std::chrono::milliseconds start = m_now;
    while (m_now < start + std::chrono::seconds(150) && m_reader->State().m_bPlaying == 1) {
      m_reader->ReadTick(READ_TIMER_ID);
    }
    m_reader->StopReading();
    if (!debug) {
      EXPECT_TRUE(m_platform.m_reports.empty());
      continue;
    }
    ASSERT_EQ(m_platform.m_reports.size(), 3u);
    EXPECT_EQ(m_platform.m_reports[0], "Sleep timer: 10 min left");
    EXPECT_EQ(m_platform.m_reports[1], "Sleep timer: 9 min left");
    EXPECT_EQ(m_platform.m_reports[2], "Sleep timer: 8 min left");
  }
}

TEST_F(SleepTimer, CyclesTheLengthsAndKeepsThem) {
  CSettings settings(m_root / "config" / "settings");
  m_timer = std::make_unique<CSleepTimer>(
      *m_reader, &settings, [this] { return m_now; }, false);
  std::vector<int> seen;
  for (size_t i = 0; i < std::size(SLEEP_LENGTHS) + 1; ++i) {
    m_timer->CycleLength();
    seen.push_back(m_timer->Length());
  }
  EXPECT_EQ(seen, (std::vector<int>{10, 15, 30, 45, 60, 90, -1, 0, 10}));
  CSettings again(settings.File());
  ASSERT_EQ(again.Load(), "");
  EXPECT_EQ(again.Get(SETTING_SLEEP_TIMER), 10);
  // A length that is none of them is Off.
  again.Set(SETTING_SLEEP_TIMER, 20);
  CSleepTimer odd(
      *m_reader, &again, [this] { return m_now; }, false);
  EXPECT_EQ(odd.Length(), 0);
}

}  // namespace
