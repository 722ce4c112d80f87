// Chapters of a book and the speech time of a document, in the reader core.

#include <chrono>
#include <numeric>
#include <thread>

#include "tests/reader/reader_fixture.h"

namespace {

using namespace std::chrono_literals;

// Lengths that tell units apart, as the recordings' would.
int64_t TestUnitLength(std::string_view name) {
  // Longer names and different first characters give different lengths: "A" is 100 + 37 + 65 =
  // 202, "QMA" is 100 + 111 + 81 = 292. The name must not be empty, since its first byte is read.
  return 100 + 37 * static_cast<int64_t>(name.size()) + static_cast<uint8_t>(name[0]);
}

class BookNavigation : public CReaderFixture {
 protected:
  // Start comes first because the timeline is attached to m_reader; the tests open their document
  // only after this.
  void StartTimed() {
    Start();
    m_reader->SetSpeechTimeline(&m_timeline, [this] { m_bTimed = true; });
  }
  // Polls for at most 1000 * 5 ms, about five seconds, so a timing that never finishes fails the
  // test instead of hanging it.
  bool WaitForTiming() {
    for (int i = 0; i < 1000 && !m_bTimed; ++i) std::this_thread::sleep_for(5ms);
    return m_bTimed && m_timeline.Ready();
  }
  // Adds up the units the player recorded with the same function the timeline measures by, so the
  // tests can compare the two exactly.
  int64_t PlayedLength(size_t from = 0) const {
    int64_t total = 0;
    for (size_t i = from; i < m_player.m_played.size(); ++i) {
      total += TestUnitLength(m_player.m_played[i]);
    }
    return total;
  }

  CSpeechTimeline m_timeline{TestUnitLength, 22050};
  // Set by the timing callback and never cleared by WaitForTiming, so a test that waits a second
  // time must reset it first.
  std::atomic<bool> m_bTimed = false;
};

// Three chapters, the second over a page from the start, the third nested.
std::string Book() {
  std::string paragraph;
  // 60 times 16 characters, 960 per chapter, which pushes the second chapter off the first page.
  for (int i = 0; i < 60; ++i) paragraph += "мама мыла раму. ";
  return "<FictionBook><description><title-info><book-title>Книга</book-title>"
         "<author><first-name>Имя</first-name><last-name>Фамилия</last-name></author>"
         "</title-info></description><body>"
         "<section><title><p>Первая</p></title><p>" +
         paragraph +
         "</p></section>"
         "<section><title><p>Вторая</p></title><p>" +
         paragraph + "</p><section><title><p>Третья</p></title><p>" + paragraph +
         "</p></section></section></body></FictionBook>";
}

TEST_F(BookNavigation, ChaptersAreGoneToAndFollowTheCursor) {
  WriteFile(u"\\My Documents\\b.fb2", Book());
  Start();
  OpenDirectly(u"\\My Documents\\b.fb2");
  const CBookFacts& facts = m_reader->Facts();
  EXPECT_EQ(facts.title, "Книга");
  EXPECT_EQ(facts.authors, std::vector<std::string>{"Имя Фамилия"});
  ASSERT_EQ(facts.chapters.size(), 3u);
  EXPECT_GE(facts.chapters[1].page, 1);
  EXPECT_EQ(m_reader->CurrentChapter(), 0);

  // Jumps backwards and forwards, and ends on chapter 2 because the checks after the loop start
  // from its page.
  for (int chapter : {2, 1, 0, 2}) {
    const CChapter& target = facts.chapters[chapter];
    m_reader->GoToChapter(chapter);
    EXPECT_EQ(m_reader->State().m_nPage, target.page) << chapter;
    EXPECT_EQ(m_reader->State().m_nCursor, target.index) << chapter;
    EXPECT_EQ(Highlighted(), target.index) << chapter;
    EXPECT_EQ(m_reader->CurrentChapter(), chapter);
    // The page shows the chapter's title where the cursor stands.
    const std::u32string shown = m_view.m_shown;
    EXPECT_EQ(shown.substr(target.index, 3), chapter == 2   ? U"Тре"
                                             : chapter == 1 ? U"Вто"
                                                            : U"Пер");
  }
  // One character before the third chapter is still the second.
  ASSERT_GT(facts.chapters[2].index, 0);
  // Moves the cursor alone, without GoToChapter, to show that the current chapter follows from the
  // position and not from the last jump.
  TestState(*m_reader).m_nCursor = facts.chapters[2].index - 1;
  EXPECT_EQ(m_reader->CurrentChapter(), 1);
  m_reader->GoToChapter(3);
  m_reader->GoToChapter(-1);
  EXPECT_EQ(m_reader->State().m_nPage, facts.chapters[2].page) << "no such chapter: nothing moves";
}

TEST_F(BookNavigation, PlainDocumentHasItsFileNameAndNoChapters) {
  WriteFile(u"\\My Documents\\a.txt", Cp1251("мама"));
  Start();
  OpenDirectly(u"\\My Documents\\a.txt");
  EXPECT_EQ(m_reader->Facts().title, "a.txt");
  EXPECT_TRUE(m_reader->Facts().chapters.empty());
  EXPECT_EQ(m_reader->CurrentChapter(), -1);
}

TEST_F(BookNavigation, SpeechTimeIsThatOfTheUnitsVoiced) {
  WriteFile(u"\\My Documents\\b.fb2", Book());
  StartTimed();
  OpenDirectly(u"\\My Documents\\b.fb2");
  ASSERT_TRUE(WaitForTiming());
  EXPECT_EQ(m_reader->SpeechPosition(), 0);
  // Taken before anything is voiced, so it is a forecast that the reading then has to match.
  const int64_t total = m_reader->SpeechTotal();

  m_reader->StartReading();
  TickWhileRunning();
  EXPECT_EQ(total, PlayedLength()) << "the whole document, as voiced";

  // The chapters' ends are where the next chapter's first unit starts.
  m_reader->GoToChapter(1);
  const int64_t second = m_reader->SpeechPosition();
  EXPECT_EQ(m_reader->ChapterSpeechEnd(0), second);
  EXPECT_EQ(m_reader->ChapterSpeechEnd(2), total);
  // The player's record grows from one reading to the next; without clearing it the first full
  // reading would be counted again.
  m_player.m_played.clear();
  m_reader->StartReading();
  TickWhileRunning();
  EXPECT_EQ(PlayedLength(), total - second);

  // A seek lands on the start of the unit voiced there, and reading from it
  // voices exactly the rest of the time.
  for (int64_t target : {total / 3, total - 1, int64_t{0}, total + 1000}) {
    m_reader->SeekSpeech(target);
    const int64_t at = m_reader->SpeechPosition();
    EXPECT_LE(at, std::max<int64_t>(target, 0)) << target;
    // The target is capped at total - 1, so total + 1000 must land less than 300 before the last
    // sample, not at the end.
    EXPECT_LT(std::min(target, total - 1) - at, 300) << "within one unit of " << target;
    m_player.m_played.clear();
    m_reader->StartReading();
    TickWhileRunning();
    EXPECT_EQ(PlayedLength(), total - at) << target;
  }
}

TEST_F(BookNavigation, LiteralReadingIsTimedAgain) {
  WriteFile(u"\\My Documents\\a.txt", Cp1251("что его город. ") + std::string(500, 'a'));
  StartTimed();
  OpenDirectly(u"\\My Documents\\a.txt");
  ASSERT_TRUE(WaitForTiming());
  const int64_t rewritten = m_reader->SpeechTotal();
  // Cleared before SetLiteral: otherwise the wait would end at once on the first timing, and
  // clearing it afterwards could wipe out a new timing already reported.
  m_bTimed = false;
  m_reader->SetLiteral(1);
  ASSERT_TRUE(WaitForTiming());
  m_reader->StartReading();
  TickWhileRunning();
  EXPECT_EQ(m_reader->SpeechTotal(), PlayedLength());
  // Guards against a total left over from the first timing.
  EXPECT_NE(m_reader->SpeechTotal(), rewritten);
}

}  // namespace
