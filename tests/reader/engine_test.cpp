// The reading engine, tick by tick, on a clip player that records names.

#include <string>

#include "tests/reader/reader_fixture.h"

namespace {

std::string Join(const std::vector<std::string>& names) {
  std::string s;
  for (const auto& n : names) s += (s.empty() ? "" : " ") + n;
  return s;
}

std::string Pauses(int n) {
  std::string s;
  while (n-- > 0) s += s.empty() ? "NA" : " NA";
  return s;
}

using CommandLineSpeech = CReaderFixture;

TEST_F(CommandLineSpeech, HyphenMamaIsFourUnitsThenTheEnd) {
  CReader& r = Start(u"- мама");
  ASSERT_EQ(r.State().m_bCmdLine, 1);
  EXPECT_EQ(r.State().m_nLastIndex, 5);
  EXPECT_EQ(Buttons(), "0000000");
  EXPECT_FALSE(r.IsButtonEnabled(IDC_PAGE));
  EXPECT_EQ(Shown().size(), std::string("- мама").size() + 374);  // 380 characters
  TickWhileRunning();
  EXPECT_EQ(Join(m_player.m_played), "NA NA QMA M A");
  EXPECT_EQ(m_platform.m_endCodes, std::vector<int>{0});
  // Taken in ascending order at start-up, released before the end.
  ASSERT_EQ(m_hotKeys.m_events.size(), 30u);
  EXPECT_EQ(m_hotKeys.m_events.front(), "+193:193");
  EXPECT_EQ(m_hotKeys.m_events[14], "+207:207");
  EXPECT_EQ(m_hotKeys.m_events[15], "-193");
  EXPECT_EQ(m_hotKeys.m_events.back(), "-207");
}

TEST_F(CommandLineSpeech, ScanCases) {
  struct Case {
    const char* name;
    std::u16string text;
    int cmdLine;
    int lastIndex;
    std::string voiced;  // the first units, or all of them
  };
  const Case cases[] = {
      {"only a hyphen", u"-", 1, 0, "NA"},
      {"text before the hyphen", u"ab -мы", 1, 5, "NA M II NA NA NA"},
      {"no hyphen", u"привет", 0, 379, ""},
      {"empty", u"", 0, 379, ""},
      {"hyphen at code unit 381", std::u16string(380, u'a') + u"-мама", 0, 379, ""},
      // Only the hyphen is copied; 379 spaces follow it.
      {"hyphen at code unit 380", std::u16string(379, u'a') + u"-мама", 1, 379, Pauses(380)},
      {"not in Windows-1251", u"-\u4E2D\U0001F600", 1, 3, "NA NA NA NA"},
  };
  for (const Case& c : cases) {
    m_player.m_played.clear();
    m_platform.m_endCodes.clear();
    m_hotKeys.m_events.clear();
    CReader& r = Start(c.text);
    EXPECT_EQ(r.State().m_bCmdLine, c.cmdLine) << c.name;
    EXPECT_EQ(r.State().m_nLastIndex, c.lastIndex) << c.name;
    TickWhileRunning();
    EXPECT_EQ(Join(m_player.m_played), c.voiced) << c.name;
    EXPECT_EQ(m_platform.m_endCodes.size(), c.cmdLine == 1 ? 1u : 0u) << c.name;
  }
}

TEST_F(CommandLineSpeech, LongTextIsCutAt380AndNothingIsSaved) {
  CReader& r = Start(u"-" + std::u16string(499, u'а'));
  EXPECT_EQ(r.State().m_nLastIndex, 379);
  EXPECT_EQ(r.State().m_page[379], 0xE0);
  EXPECT_EQ(r.State().m_page[380], 0);
  // Play, Stop, Enter and the page commands do nothing in this mode.
  r.StartReading();
  r.TranslateKeys({WM_KEYUP, VK_RETURN});
  r.NextPage();
  EXPECT_EQ(r.State().m_bPlaying, 0);
  EXPECT_EQ(r.State().m_nPage, 0);
  r.TranslateKeys({WM_KEYUP, HARDWARE_KEY_EXIT});
  EXPECT_EQ(m_platform.m_endCodes, std::vector<int>{0});
  EXPECT_FALSE(std::filesystem::exists(m_root / "windows"));
}

using ReadingEngine = CReaderFixture;

TEST_F(ReadingEngine, HighlightCoversExactlyTheBytesVoicedBeforeEachUnit) {
  // CR LF, a tab and a syllable: one shown character per page byte.
  WriteFile(u"\\My Documents\\a.txt", Cp1251("ма\r\n\tра, ёж"));
  Start();
  OpenDirectly(u"\\My Documents\\a.txt");
  std::vector<int> highlightAtPlay;
  std::vector<int> cursorAtPlay;
  m_player.m_onPlay = [&] { highlightAtPlay.push_back(Highlighted()); };
  m_reader->StartReading();
  for (int i = 0; i < 8; ++i) {
    cursorAtPlay.push_back(m_reader->State().m_nCursor);
    m_reader->ReadTick(READ_TIMER_ID);
  }
  EXPECT_EQ(Join(m_player.m_played), "QMA NA NA NA QRA NA2 NA EO");
  // Before a syllable the cursor has already moved onto its second byte.
  const std::vector<int> expected = {0, 2, 3, 4, 5, 7, 8, 9};
  EXPECT_EQ(highlightAtPlay, expected);
}

TEST_F(ReadingEngine, ZeroByteCutsTheTextButNotTheVoice) {
  WriteFile(u"\\My Documents\\z.txt", std::string("a\0b", 3));
  Start();
  OpenDirectly(u"\\My Documents\\z.txt");
  EXPECT_EQ(Shown(), "a");
  m_reader->StartReading();
  for (int i = 0; i < 3; ++i) m_reader->ReadTick(READ_TIMER_ID);
  EXPECT_EQ(Join(m_player.m_played), "NA NA NA");
  EXPECT_EQ(m_reader->State().m_nCursor, 3);
}

TEST_F(ReadingEngine, ReadsAcrossThePageEndToTheEndOfTheText) {
  // Page 0 ends in "ма", page 1 starts with "ра".
  std::string text(378, ' ');
  text += Cp1251("мара");
  WriteFile(u"\\My Documents\\b.txt", text);
  Start();
  OpenDirectly(u"\\My Documents\\b.txt");
  EXPECT_EQ(m_reader->State().m_nPageCount, 2);
  m_reader->StartReading();
  EXPECT_EQ(Buttons(), "1011011");
  TickWhileRunning();
  // 378 pauses; "ма" at 378/379 is voiced letter by letter; then page 1.
  ASSERT_GE(m_player.m_played.size(), 382u);
  EXPECT_EQ(m_player.m_played[378], "M");
  EXPECT_EQ(m_player.m_played[379], "A");
  EXPECT_EQ(m_player.m_played[380], "QRA");
  EXPECT_EQ(m_player.m_played.size(), 378u + 2 + 1 + 378);
  EXPECT_EQ(m_reader->State().m_nPage, 1);
  EXPECT_EQ(m_reader->State().m_nCursor, 0);
  EXPECT_EQ(m_reader->State().m_bPlaying, 0);
  EXPECT_EQ(Buttons(), "1101111");
  EXPECT_TRUE(m_platform.m_endCodes.empty());
}

TEST_F(ReadingEngine, StopIsAPauseAndPlayGoesOnFromTheNextByte) {
  WriteFile(u"\\My Documents\\c.txt", Cp1251("мама мыла"));
  Start();
  OpenDirectly(u"\\My Documents\\c.txt");
  m_reader->StartReading();
  m_reader->ReadTick(READ_TIMER_ID);  // QMA
  m_reader->StopReading();
  EXPECT_FALSE(m_reader->IsReadTimerRunning());
  EXPECT_EQ(m_reader->State().m_nCursor, 2);
  m_reader->StopReading();  // stopped already: nothing
  EXPECT_EQ(Buttons(), "1101111");
  m_reader->StartReading();
  m_reader->StartReading();  // reading already: nothing
  m_reader->ReadTick(READ_TIMER_ID);
  EXPECT_EQ(Join(m_player.m_played), "QMA QMA");
}

// With sound queued ahead, Stop drops what was not heard and Play goes on
// with the unit after the last one heard; a page turn drops it too.
TEST_F(ReadingEngine, StopResumesAfterTheLastUnitHeard) {
  std::string text;
  while (text.size() < 1200) text += "мама мыла раму ";  // two pages of one-byte letters
  WriteFile(u"\\My Documents\\c.txt", Cp1251(text));
  Start();
  OpenDirectly(u"\\My Documents\\c.txt");
  m_reader->StartReading();
  std::vector<int32_t> cursors;
  for (int i = 0; i < 4; ++i) {
    cursors.push_back(m_reader->State().m_nCursor);
    m_reader->ReadTick(READ_TIMER_ID);
  }
  m_player.m_nHeard = 2;  // the third and fourth units were only queued
  m_reader->StopReading();
  EXPECT_EQ(m_player.m_silences, 1);
  EXPECT_EQ(m_reader->State().m_nCursor, cursors[2]);
  EXPECT_EQ(Highlighted(), cursors[2]);
  m_reader->StartReading();
  m_reader->ReadTick(READ_TIMER_ID);
  ASSERT_EQ(m_player.m_played.size(), 5u);
  EXPECT_EQ(m_player.m_played[4], m_player.m_played[2]);

  m_player.m_nHeard.reset();
  m_reader->NextPage();
  EXPECT_EQ(m_player.m_silences, 2);
}

TEST_F(ReadingEngine, DocumentDeletedWhileReadingStopsWithOneBox) {
  WriteFile(u"\\My Documents\\d.txt", std::string(500, 'x'));
  Start();
  OpenDirectly(u"\\My Documents\\d.txt");
  TestState(*m_reader).m_nCursor = 379;
  m_reader->StartReading();
  std::filesystem::remove(Host(u"\\My Documents\\d.txt"));
  // Ticks that would arrive while the box is open must find reading stopped.
  m_platform.m_onBox = [&] { EXPECT_FALSE(m_reader->IsReadTimerRunning()); };
  TickWhileRunning();
  ASSERT_EQ(m_platform.m_boxes.size(), 1u);
  EXPECT_EQ(m_platform.m_boxes[0].caption, "Error 1024b");
  EXPECT_EQ(m_platform.m_boxes[0].text,
            Host(u"\\My Documents\\d.txt").string() + "\nIt is missing.");
  EXPECT_EQ(m_reader->State().m_nPage, 0);
  EXPECT_EQ(m_reader->State().m_bPlaying, 0);
  EXPECT_EQ(Shown(), std::string(380, 'x'));
  EXPECT_EQ(Buttons(), "1101111");
}

TEST_F(ReadingEngine, NothingWithoutADocument) {
  CReader& r = Start();
  EXPECT_EQ(Buttons(), "0000111");
  r.StartReading();
  r.StopReading();
  r.PreviousPage();
  r.NextPage();
  EXPECT_FALSE(r.IsReadTimerRunning());
  EXPECT_EQ(r.State().m_bPlaying, 0);
  EXPECT_TRUE(m_player.m_played.empty());
}

}  // namespace
