// Pages of a Windows-1251 document in the reader window.

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "tests/reader/reader_fixture.h"

namespace {

using Pages = CReaderFixture;

TEST_F(Pages, ShownAsWrittenVoicedAsSpoken) {
  const std::string text = Cp1251("что его город");
  WriteFile(u"\\My Documents\\a.txt", text);
  Start();
  OpenDirectly(u"\\My Documents\\a.txt");
  // The filling is counted from the Windows-1251 size, one byte a letter: 13 bytes of text and 367
  // spaces. Shown() returns UTF-8, where each Cyrillic letter takes two bytes, so its own length
  // would give too few spaces.
  EXPECT_EQ(Shown(), "что его город" + std::string(380 - text.size(), ' '));
  const std::string voiced(reinterpret_cast<const char*>(m_reader->State().m_page), 380);
  EXPECT_EQ(voiced.substr(0, text.size()), Cp1251("што ево горад"));
  // The page buffer holds a terminating zero after its 380 bytes, so it needs room for 381.
  EXPECT_EQ(m_reader->State().m_page[380], 0);

  // Literal reading: the buffer is the file's bytes and the filling spaces.
  m_reader->SetLiteral(1);  // reads the page again
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m_reader->State().m_page), 380),
            text + std::string(380 - text.size(), ' '));
  EXPECT_EQ(Shown(), "что его город" + std::string(380 - text.size(), ' '));
}

TEST_F(Pages, PageButtonProgressAndCommands) {
  WriteFile(u"\\My Documents\\b.txt", std::string(760, 'b'));  // 3 pages
  Start();
  OpenDirectly(u"\\My Documents\\b.txt");
  CReader& r = *m_reader;
  // The count is size / 380 + 1, here 760 / 380 + 1 = 3: a text that fills its pages exactly gets
  // a blank page after them.
  EXPECT_EQ(r.State().m_nPageCount, 3);
  EXPECT_EQ(m_view.m_pageLabel, "0");
  EXPECT_EQ(m_view.m_nProgress, 0);
  EXPECT_EQ(m_view.m_nProgressMax, 3);

  r.PreviousPage();  // first page: nothing
  EXPECT_EQ(r.State().m_nPage, 0);
  // Plants a cursor in mid-page, so that the 0 expected after the turn shows a reset and not a
  // value that was there before.
  TestState(r).m_nCursor = 17;
  r.NextPage();
  EXPECT_EQ(r.State().m_nPage, 1);
  EXPECT_EQ(r.State().m_nCursor, 0);
  r.NextPage();
  EXPECT_EQ(m_view.m_pageLabel, "2");
  // Progress is the page index while its maximum is the page count, so the last page stands at 2
  // of 3.
  EXPECT_EQ(m_view.m_nProgress, 2);
  EXPECT_EQ(r.State().m_bLastPage, 1);
  EXPECT_EQ(Shown(), std::string(380, ' '));
  r.NextPage();  // last page: nothing
  EXPECT_EQ(r.State().m_nPage, 2);
  r.PreviousPage();
  EXPECT_EQ(r.State().m_nPage, 1);
  EXPECT_EQ(r.State().m_bLastPage, 0);
  // The one 0 is the stop button, third in bar order, since nothing is being read.
  EXPECT_EQ(Buttons(), "1101111");  // page commands change no button
}

TEST_F(Pages, ProgressIsTrueForMoreThan65535Pages) {
  // A sparse file of 70,000 pages.
  const auto file = Host(u"\\My Documents\\big.txt");
  { std::ofstream(file, std::ios::binary).put('x'); }
  // One byte less than 70,000 full pages: 26,599,999 / 380 gives 69,999, and 1 more makes 70,000.
  // The full size would add a blank page.
  std::filesystem::resize_file(file, 380LL * 70000 - 1);
  Start();
  OpenDirectly(u"\\My Documents\\big.txt");
  TestState(*m_reader).m_nPage = 69000;
  m_reader->LoadPage();
  // Cut to 16 bits, the count would come out as 4464 and the page as 3464.
  EXPECT_EQ(m_reader->State().m_nPageCount, 70000);
  EXPECT_EQ(m_view.m_nProgressMax, 70000);
  EXPECT_EQ(m_view.m_nProgress, 69000);
}

TEST_F(Pages, IndexPastTheEndIsAnEmptyLastPage) {
  WriteFile(u"\\My Documents\\c.txt", "abc");
  Start();
  OpenDirectly(u"\\My Documents\\c.txt");
  // Byte offsets outgrow 32 bits before page numbers do: page 6,000,000 starts at 2,280,000,000,
  // above the int32_t maximum of 2,147,483,647. Page 5 is past the end of the text without that.
  for (int32_t page : {5, 6000000, 2147483647}) {
    TestState(*m_reader).m_nPage = page;
    m_reader->LoadPage();
    EXPECT_EQ(m_reader->State().m_bLastPage, 1) << page;
    EXPECT_EQ(Shown(), std::string(380, ' ')) << page;
    // The label keeps the index that was asked for; it is not pulled back to page 0, the one page
    // this text has.
    EXPECT_EQ(m_view.m_pageLabel, std::to_string(page));
  }
}

TEST_F(Pages, PageChangeWhileReadingGoesOnFromThePreviousPage) {
  WriteFile(u"\\My Documents\\d.txt", std::string(380, 'a') + Cp1251("мама"));
  Start();
  OpenDirectly(u"\\My Documents\\d.txt");
  m_reader->NextPage();
  m_reader->StartReading();
  m_reader->ReadTick(READ_TIMER_ID);
  m_reader->PreviousPage();
  EXPECT_TRUE(m_reader->IsReadTimerRunning());
  m_reader->ReadTick(READ_TIMER_ID);
  // The first clip comes from page 1, the second from the first letter of page 0. The turn put the
  // cursor back to 0 without stopping the timer, and one tick then moved it to 1.
  EXPECT_EQ(m_player.m_played, (std::vector<std::string>{"QMA", "NA"}));
  EXPECT_EQ(m_reader->State().m_nCursor, 1);
}

TEST_F(Pages, MissingDocumentShowsTheBoxAndKeepsThePage) {
  WriteFile(u"\\My Documents\\e.txt", std::string(400, 'e'));
  Start();
  OpenDirectly(u"\\My Documents\\e.txt");
  std::filesystem::remove(Host(u"\\My Documents\\e.txt"));
  // A turn reads the file again, so it fails once the file is gone, and the text, count and label
  // of page 0 have to survive that.
  m_reader->NextPage();
  ASSERT_EQ(m_platform.m_boxes.size(), 1u);
  EXPECT_EQ(m_platform.m_boxes[0].caption, "Error 1024b");
  EXPECT_EQ(Shown(), std::string(380, 'e'));
  EXPECT_EQ(m_reader->State().m_nPageCount, 2);
  EXPECT_EQ(m_view.m_pageLabel, "0");
}

TEST_F(Pages, BookThatCannotBeReadIsNotOpenedByAnyCaller) {
  // The core refuses it itself, so no caller of OpenDocument opens a book
  // whose text cannot be extracted.
  WriteFile(u"\\My Documents\\a.txt", std::string(380, 'a') + std::string(100, 'b'));
  WriteFile(u"\\My Documents\\malformed.fb2", "<FictionBook><body><p>a</body>");
  // These 22 bytes are a ZIP end record with no entries: a valid but empty archive, so the refusal
  // comes from the missing container.xml and not from the ZIP format.
  WriteFile(u"\\My Documents\\empty.epub", "PK\x05\x06" + std::string(18, '\0'));
  Start();
  OpenDirectly(u"\\My Documents\\a.txt");
  m_reader->NextPage();
  // Page 1 and cursor 9 both differ from the start of a document, so a refused open that reset
  // either one would show.
  TestState(*m_reader).m_nCursor = 9;
  const struct {
    std::u16string book;
    std::string why;  // in the box's text
  } cases[] = {
      {u"\\My Documents\\malformed.fb2",
       "It cannot be read as a book: malformed XML at line 1: Opening and ending tag mismatch"},
      {u"\\My Documents\\empty.epub", "It cannot be read as a book: no META-INF/container.xml."},
  };
  for (const auto& [book, why] : cases) {
    m_platform.m_boxes.clear();
    OpenDirectly(book);
    ASSERT_EQ(m_platform.m_boxes.size(), 1u);
    EXPECT_NE(m_platform.m_boxes[0].text.find(why), std::string::npos)
        << m_platform.m_boxes[0].text;
    EXPECT_EQ(m_platform.m_boxes[0].caption, "Error 1024b");
    EXPECT_EQ(m_reader->State().m_strPath, u"\\My Documents\\a.txt");
    EXPECT_EQ(m_reader->State().m_nPage, 1);
    EXPECT_EQ(m_reader->State().m_nCursor, 9);
    EXPECT_EQ(Shown(), std::string(100, 'b') + std::string(280, ' '));
  }
}

TEST_F(Pages, BookIsExtractedWhileTheScanProgressRuns) {
  std::string book = "<FictionBook><body><section>";
  for (int i = 0; i < 20000; ++i) book += "<p>word number " + std::to_string(i) + "</p>";
  book += "</section></body></FictionBook>";
  const std::string text = "word number 0\r\nword number 1\r\n";
  WriteFile(u"\\My Documents\\a.txt", std::string(380, 'a') + std::string(100, 'b'));
  WriteFile(u"\\My Documents\\big.fb2", book);
  // The same bytes under a second path, not opened before, so that giving up further down still
  // has an extraction to interrupt.
  WriteFile(u"\\My Documents\\other.fb2", book);
  Start();
  OpenDirectly(u"\\My Documents\\a.txt");
  m_reader->NextPage();

  // The callback runs while the text is extracted, the open document still
  // the one that was open, so that an exit there (the window's close) saves
  // that document and its page; then the book opens at its first page.
  std::vector<std::u16string> openDuringCalls;
  // Returning true lets the extraction go on, false gives it up. The callback holds a reference to
  // openDuringCalls, so it has to be replaced before that vector goes out of scope.
  m_reader->SetScanProgress([&] {
    openDuringCalls.push_back(m_reader->State().m_strPath);
    // Exits on the first call alone, which is why exactly one end code is expected below.
    if (openDuringCalls.size() == 1) m_reader->ExitReader();
    return true;
  });
  OpenDirectly(u"\\My Documents\\big.fb2");
  EXPECT_TRUE(m_platform.m_boxes.empty());
  EXPECT_EQ(m_platform.m_endCodes, std::vector<int>{0});
  const std::u16string saved = u"\\My Documents\\a.txt";
  EXPECT_EQ(ReadFile(u"\\windows\\slogos.usr").substr(0, saved.size() * 2),
            std::string(reinterpret_cast<const char*>(saved.data()), saved.size() * 2));
  // The second byte is the saved page, 1 for a.txt; big.fb2 would have given 0. The length 6 is
  // passed because the literal contains zero bytes, where a plain C string would end.
  EXPECT_EQ(ReadFile(u"\\windows\\slogoo.usr"), std::string("\x01\x01\x00\x00\x00\x00", 6));
  // How many calls there are depends on how long the extraction takes, so just a minimum is
  // checked.
  EXPECT_GE(std::count(openDuringCalls.begin(), openDuringCalls.end(), u"\\My Documents\\a.txt"),
            1);
  EXPECT_EQ(m_reader->State().m_strPath, u"\\My Documents\\big.fb2");
  EXPECT_EQ(m_reader->State().m_nPage, 0);
  EXPECT_EQ(Shown().substr(0, text.size()), text);

  // Given up: the box, nothing changed. The text is still made and kept, so
  // the next open finds it (and waits for the first extraction to end).
  m_reader->NextPage();
  m_reader->SetScanProgress([] { return false; });
  OpenDirectly(u"\\My Documents\\other.fb2");
  ASSERT_EQ(m_platform.m_boxes.size(), 1u);
  EXPECT_EQ(m_platform.m_boxes[0].caption, "Error 1024b");
  EXPECT_EQ(m_reader->State().m_strPath, u"\\My Documents\\big.fb2");
  EXPECT_EQ(m_reader->State().m_nPage, 1);
  m_reader->SetScanProgress(nullptr);
  OpenDirectly(u"\\My Documents\\other.fb2");
  // The boxes were not cleared, so a count still at 1 means that this open raised none.
  EXPECT_EQ(m_platform.m_boxes.size(), 1u);
  EXPECT_EQ(m_reader->State().m_strPath, u"\\My Documents\\other.fb2");
  EXPECT_EQ(Shown().substr(0, text.size()), text);
}

TEST_F(Pages, OpenErrorBoxNamesTheFileAndTheReason) {
  // WriteFile() creates parent folders, which makes folder.txt itself a directory.
  WriteFile(u"\\My Documents\\folder.txt\\inside.txt", "x");
  WriteFile(u"\\My Documents\\locked.txt", "x");
  ::chmod(Host(u"\\My Documents\\locked.txt").c_str(), 0);
  WriteFile(u"\\My Documents\\malformed.fb2", "<FictionBook><body><p>a</body>");
  // Opening a FIFO for reading normally blocks until a writer comes, so the kind of file has to be
  // checked before it is opened, or the test would hang here.
  ASSERT_EQ(::mkfifo(Host(u"\\My Documents\\pipe.txt").c_str(), 0600), 0);
  struct Case {
    std::u16string path;
    std::string file;    // the box's first line
    std::string reason;  // the start of its second
  };
  const std::string docs = Host(u"\\My Documents").string();
  std::vector<Case> cases = {
      {u"\\My Documents\\gone.txt", docs + "/gone.txt", "It is missing."},
      {u"\\My Documents\\no folder\\a.txt", docs + "/no folder/a.txt", "It is missing."},
      {u"\\My Documents\\folder.txt", docs + "/folder.txt", "It is a folder, not a document."},
      {u"\\My Documents\\pipe.txt", docs + "/pipe.txt",
       "It is not a document (not a regular file)."},
      {u"\\My Documents\\malformed.fb2", docs + "/malformed.fb2",
       "It cannot be read as a book: malformed XML at line 1"},
      {u"relative.txt", "relative.txt", "Slogo cannot open a file of that name."},
  };
  // Root can read a file whatever its mode bits say, so under root locked.txt would open and its
  // row would fail.
  if (::geteuid() != 0) {
    cases.push_back({u"\\My Documents\\locked.txt", docs + "/locked.txt",
                     "It is not readable: Permission denied."});
  }
  Start();
  for (const Case& c : cases) {
    m_platform.m_boxes.clear();
    OpenDirectly(c.path);
    ASSERT_EQ(m_platform.m_boxes.size(), 1u) << c.file;
    EXPECT_EQ(m_platform.m_boxes[0].caption, "Error 1024b");
    // rfind(..., 0) == 0 tests for a prefix: the file name and the start of the reason must match,
    // while the rest, such as the XML parser's own wording, is left free.
    EXPECT_EQ(m_platform.m_boxes[0].text.rfind(c.file + "\n" + c.reason, 0), 0u)
        << m_platform.m_boxes[0].text;
    EXPECT_EQ(m_reader->State().m_bLoaded, 0) << c.file;
  }
}

}  // namespace
