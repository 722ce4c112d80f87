// Places in documents through the reader: a document opened again resumes
// where reading stopped, a changed one on its page, a broken history starts
// empty; the reading state files keep their bytes.

#include <utime.h>

#include "tests/reader/reader_fixture.h"

namespace {

class History : public CReaderFixture {
 protected:
  // Reads on until the cursor has left the start of the page.
  void ReadAFewUnits() {
    m_reader->StartReading();
    for (int i = 0; i < 5; ++i) m_reader->ReadTick(READ_TIMER_ID);
    m_reader->StopReading();
  }
  // Moves the document's modification time, as an edit that keeps its size.
  void Touch(std::u16string_view path) {
    const utimbuf times{1000000000, 1000000000};
    ASSERT_EQ(::utime(Host(path).c_str(), &times), 0);
  }
};

const std::u16string DOC_A = u"\\My Documents\\Старый-учитель.txt";
const std::u16string DOC_B = u"\\My Documents\\b.txt";

TEST_F(History, ReopenedDocumentResumesAtItsPageAndCursor) {
  WriteFile(DOC_A, std::string(380 * 10, 'a'));
  WriteFile(DOC_B, std::string(380 * 10, 'b'));
  Start();
  OpenDirectly(DOC_A);
  m_reader->GoToPage(7);
  ReadAFewUnits();
  const int32_t cursor = m_reader->State().m_nCursor;
  ASSERT_GT(cursor, 0);

  OpenDirectly(DOC_B);
  EXPECT_EQ(m_reader->State().m_nPage, 0) << "a document never read starts at its first page";
  m_reader->GoToPage(3);
  OpenDirectly(DOC_A);
  EXPECT_EQ(m_reader->State().m_nPage, 7);
  EXPECT_EQ(m_reader->State().m_nCursor, cursor);
  EXPECT_EQ(Highlighted(), cursor);
  EXPECT_EQ(m_view.m_pageLabel, "7");

  // The exit keeps A's place, and the next run too: B resumes at page 3.
  m_reader->NextPage();
  m_reader->ExitReader();
  EXPECT_EQ(ReadFile(u"\\windows\\slogos.usr"), EncodeForTest(DOC_A));
  EXPECT_EQ(ReadFile(u"\\windows\\slogoo.usr"), std::string("\x01\x08\x00\x00\x00\x00", 6));
  Start();
  EXPECT_EQ(m_reader->State().m_nPage, 8) << "the start resumes the state files' page";
  EXPECT_EQ(m_reader->State().m_nCursor, 0);
  OpenDirectly(DOC_B);
  EXPECT_EQ(m_reader->State().m_nPage, 3);

  // The document that is open, chosen again, starts from its first page.
  OpenDirectly(DOC_B);
  EXPECT_EQ(m_reader->State().m_nPage, 0);
  EXPECT_TRUE(m_platform.m_boxes.empty());
  EXPECT_TRUE(m_platform.m_reports.empty());
}

TEST_F(History, StartAfterAnExitMidPageKeepsTheLetter) {
  WriteFile(DOC_A, std::string(380 * 10, 'a'));
  WriteFile(DOC_B, "b");
  Start();
  OpenDirectly(DOC_A);
  m_reader->GoToPage(5);
  ReadAFewUnits();
  const int32_t cursor = m_reader->State().m_nCursor;
  ASSERT_GT(cursor, 0);
  m_reader->ExitReader();

  Start();
  EXPECT_EQ(m_reader->State().m_nPage, 5);
  EXPECT_EQ(m_reader->State().m_nCursor, cursor);
  EXPECT_EQ(Highlighted(), cursor);
  // Leaving it without reading keeps that letter for the next time.
  OpenDirectly(DOC_B);
  OpenDirectly(DOC_A);
  EXPECT_EQ(m_reader->State().m_nPage, 5);
  EXPECT_EQ(m_reader->State().m_nCursor, cursor);

  // A document changed since starts on its page from the first letter.
  m_reader->ExitReader();
  Touch(DOC_A);
  Start();
  EXPECT_EQ(m_reader->State().m_nPage, 5);
  EXPECT_EQ(m_reader->State().m_nCursor, 0);
  EXPECT_TRUE(m_platform.m_boxes.empty());
}

TEST_F(History, ChangedDocumentResumesOnItsPageWhileItHasIt) {
  struct Case {
    const char* name;
    std::string text;  // A as it is rewritten while B is open; "" only touched
    int32_t page;
    bool cursorKept;
  };
  const Case cases[] = {
      {"unchanged", "-", 5, true},
      {"same size, new time", "", 5, false},
      {"grown", std::string(380 * 12, 'x'), 5, false},
      {"shrunk, page still there", std::string(380 * 5 + 1, 'x'), 5, false},
      {"shrunk past the page", std::string(380 * 3, 'x'), 0, false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(m_root / "windows");
    WriteFile(DOC_A, std::string(380 * 10, 'a'));
    WriteFile(DOC_B, "b");
    Start();
    OpenDirectly(DOC_A);
    m_reader->GoToPage(5);
    ReadAFewUnits();
    const int32_t cursor = m_reader->State().m_nCursor;
    OpenDirectly(DOC_B);
    if (c.text.empty()) {
      Touch(DOC_A);
    } else if (c.text != "-") {
      WriteFile(DOC_A, c.text);
      Touch(DOC_A);
    }
    OpenDirectly(DOC_A);
    EXPECT_EQ(m_reader->State().m_nPage, c.page) << c.name;
    EXPECT_EQ(m_reader->State().m_nCursor, c.cursorKept ? cursor : 0) << c.name;
    EXPECT_TRUE(m_platform.m_boxes.empty()) << c.name;
  }
}

TEST_F(History, BrokenHistoryStartsEmptyWithOneLine) {
  WriteFile(DOC_A, std::string(380 * 10, 'a'));
  WriteFile(DOC_B, "b");
  WriteFile(u"\\windows\\history", "slogo-history 1\n3 0 1 2 \\My Documents\\b.txt\ngarbage");
  Start();
  OpenDirectly(DOC_B);
  EXPECT_EQ(m_reader->State().m_nPage, 0);
  OpenDirectly(DOC_A);
  ASSERT_EQ(m_platform.m_reports.size(), 1u) << "one line, however often it is read";
  EXPECT_NE(m_platform.m_reports[0].find("history"), std::string::npos) << m_platform.m_reports[0];
  EXPECT_TRUE(m_platform.m_boxes.empty());
  // The history is whole again and keeps places from now on.
  m_reader->GoToPage(4);
  OpenDirectly(DOC_B);
  OpenDirectly(DOC_A);
  EXPECT_EQ(m_reader->State().m_nPage, 4);
  EXPECT_EQ(m_reader->SavedPlaces().size(), 2u);
  EXPECT_EQ(m_platform.m_reports.size(), 1u);
}

TEST_F(History, NothingKeptInCommandLineSpeechOrForAFileThatCannotOpen) {
  Start(u"- да");
  TickWhileRunning();
  EXPECT_FALSE(std::filesystem::exists(Host(u"\\windows\\history")));
  Start();
  OpenDirectly(u"\\My Documents\\missing.txt");
  ASSERT_EQ(m_platform.m_boxes.size(), 1u);
  m_reader->ExitReader();
  EXPECT_FALSE(std::filesystem::exists(Host(u"\\windows\\history")));
}

TEST_F(History, UnwritableHistoryIsReportedOnceAndTheStateFilesAreSaved) {
  WriteFile(DOC_B, "b");
  std::filesystem::create_directories(Host(u"\\windows\\history"));  // no file fits there
  Start();
  OpenDirectly(DOC_B);
  m_reader->ExitReader();
  ASSERT_EQ(m_platform.m_reports.size(), 1u);
  EXPECT_NE(m_platform.m_reports[0].find("history"), std::string::npos) << m_platform.m_reports[0];
  EXPECT_EQ(ReadFile(u"\\windows\\slogos.usr"), EncodeForTest(DOC_B));
  EXPECT_EQ(m_platform.m_endCodes, std::vector<int>{0});
}

}  // namespace
