// The reading state files: exact bytes, restore, and saves cut short.

#include <sys/stat.h>

#include "tests/reader/reader_fixture.h"

namespace {

using StateFiles = CReaderFixture;

// It is 22 characters long, which is why the saved path file is expected to hold 44 bytes: two for
// each character and no terminator.
const std::u16string BOOK = u"\\My Documents\\book.txt";

// Each round sets a page, exits, checks the bytes of both files, then starts a second reader that
// has nothing but those files to resume from. The position file is six bytes: a loaded flag, the
// page as four bytes with the lowest first, and the playing flag. Page 300 is 0x012C, stored as 2C
// 01 00 00, and shows that more than one byte of the page is kept.
TEST_F(StateFiles, ExactBytesAndTheNextStartResumes) {
  WriteFile(BOOK, std::string(380 * 400, 'b'));
  struct Case {
    int32_t page;
    std::string position;
  };
  // The explicit length 6 is needed because the bytes contain zeros; without it the string would
  // end at the first one.
  for (const Case& c : {Case{12, std::string("\x01\x0C\x00\x00\x00\x00", 6)},
                        Case{300, std::string("\x01\x2C\x01\x00\x00\x00", 6)}}) {
    Start();
    OpenDirectly(BOOK);
    TestState(*m_reader).m_nPage = c.page;
    m_reader->LoadPage();
    m_reader->StartReading();  // exit while reading: saved as stopped
    m_reader->ExitReader();
    const std::string path = ReadFile(u"\\windows\\slogos.usr");
    EXPECT_EQ(path.size(), 44u);
    EXPECT_EQ(path.substr(0, 8), std::string("\x5C\x00\x4D\x00\x79\x00\x20\x00", 8));
    EXPECT_EQ(ReadFile(u"\\windows\\slogoo.usr"), c.position) << c.page;

    // The first reader has to be gone before the second starts, so that the page can only come
    // from the files.
    m_reader.reset();
    CReader& r = Start();
    EXPECT_EQ(r.State().m_strPath, BOOK);
    EXPECT_EQ(r.State().m_nPage, c.page);
    // The position file has no field for the cursor, so the resumed page begins at its first
    // character.
    EXPECT_EQ(r.State().m_nCursor, 0);
    EXPECT_EQ(r.State().m_bPlaying, 0);
    EXPECT_EQ(r.State().m_bLiteral, 0);
    EXPECT_EQ(m_view.m_pageLabel, std::to_string(c.page));
    EXPECT_EQ(Buttons(), "1101111");
    EXPECT_EQ(Highlighted(), 0);
    m_reader.reset();
  }
  EXPECT_FALSE(std::filesystem::exists(m_root / "windows" / "slogos.usr.new"));
}

// No message box at the end means that the decoded path also led to the document on disk, Cyrillic
// folder included.
TEST_F(StateFiles, CyrillicPathComesBackExactly) {
  const std::u16string path = u"\\My Documents\\Книги\\Война и мир.txt";
  WriteFile(path, "text");
  Start();
  OpenDirectly(path);
  m_reader->ExitReader();
  m_reader.reset();
  EXPECT_EQ(Start().State().m_strPath, path);
  EXPECT_TRUE(m_platform.m_boxes.empty());
}

// Both files must exist for anything to load, but the contents of the position file are read
// leniently. Missing bytes count as zero, so 04 01 alone gives page 0x104, or 260; bytes after the
// sixth are ignored; a page of -1 becomes 0.
TEST_F(StateFiles, RestoreCases) {
  WriteFile(BOOK, std::string(380 * 10, 'b'));
  struct Case {
    const char* name;
    bool pathFile;
    // An empty string is not the same as "-": it writes a file of no bytes, which still loads the
    // document at page 0.
    std::string position;  // "-" for no position file
    int loaded;
    int32_t page;
  };
  const Case cases[] = {
      {"only the path file", true, "-", 0, 0},
      {"only the position file", false, std::string("\x01\x03\x00\x00\x00\x00", 6), 0, 0},
      {"byte 0 is 0: loaded all the same", true, std::string("\x00\x03\x00\x00\x00\x00", 6), 1, 3},
      {"short: page from two bytes", true, std::string("\x01\x04\x01", 3), 1, 0x104},
      {"empty position file", true, "", 1, 0},
      {"too long", true, std::string("\x01\x05\x00\x00\x00\x00garbage", 13), 1, 5},
      {"negative page opens page 0", true, std::string("\x01\xFF\xFF\xFF\xFF\x00", 6), 1, 0},
      {"playing byte set: taken as stopped", true, std::string("\x01\x02\x00\x00\x00\x01", 6), 1,
       2},
  };
  for (const Case& c : cases) {
    // Files from the round before would otherwise turn an "only one file" case into a full pair.
    std::filesystem::remove_all(m_root / "windows");
    if (c.pathFile) WriteFile(u"\\windows\\slogos.usr", EncodeForTest(BOOK));
    if (c.position != "-") WriteFile(u"\\windows\\slogoo.usr", c.position);
    CReader& r = Start();
    EXPECT_EQ(r.State().m_bLoaded, c.loaded) << c.name;
    EXPECT_EQ(r.State().m_nPage, c.page) << c.name;
    EXPECT_EQ(r.State().m_bPlaying, 0) << c.name;
    // A restored document must also be able to play, even where the loaded flag in the file was 0.
    if (c.loaded) {
      r.StartReading();
      EXPECT_EQ(r.State().m_bPlaying, 1) << c.name;
    }
    m_reader.reset();
  }
  EXPECT_TRUE(m_platform.m_boxes.empty());
}

// The reader keeps the path and page 7 although the page count is 0, so exiting writes the same
// position back and the place is not lost while the document is missing.
TEST_F(StateFiles, SavedDocumentGoneShowsTheBoxAndStaysLoaded) {
  WriteFile(u"\\windows\\slogos.usr", EncodeForTest(u"\\My Documents\\gone.txt"));
  WriteFile(u"\\windows\\slogoo.usr", std::string("\x01\x07\x00\x00\x00\x00", 6));
  CReader& r = Start();
  ASSERT_EQ(m_platform.m_boxes.size(), 1u);
  EXPECT_EQ(m_platform.m_boxes[0].caption, "Error 1024b");
  EXPECT_EQ(r.State().m_bLoaded, 1);
  EXPECT_EQ(r.State().m_nPageCount, 0);
  EXPECT_EQ(Buttons(), "1101111");
  r.ExitReader();  // the same path and index are saved again
  EXPECT_EQ(ReadFile(u"\\windows\\slogoo.usr"), std::string("\x01\x07\x00\x00\x00\x00", 6));
}

// The cases follow the order of a save: both ".new" files are written, the old position is
// removed, then the path and the position are renamed into place. The removal is the turning
// point. While the old position exists the old pair wins, even beside two complete new files; once
// it is gone the new pair is taken. A path from one save must never be joined with a page from the
// other.
TEST_F(StateFiles, SaveCutShortRestoresAConsistentPair) {
  // The old pair: a.txt on page 2. The save being made: b.txt on page 5.
  WriteFile(u"\\My Documents\\a.txt", std::string(380 * 9, 'a'));
  WriteFile(u"\\My Documents\\b.txt", std::string(380 * 9, 'b'));
  const std::string oldPath = EncodeForTest(u"\\My Documents\\a.txt");
  const std::string newPath = EncodeForTest(u"\\My Documents\\b.txt");
  const std::string oldPos("\x01\x02\x00\x00\x00\x00", 6), newPos("\x01\x05\x00\x00\x00\x00", 6);
  struct Case {
    const char* name;
    std::string path, pathNew, pos, posNew;  // "-": the file is absent
    std::u16string document;                 // empty: idle
    int32_t page;
  };
  // Seven bytes end in the middle of a two-byte character, as an interrupted write might.
  const Case cases[] = {
      {"new files half written", oldPath, newPath.substr(0, 7), oldPos, "-",
       u"\\My Documents\\a.txt", 2},
      {"both new files written", oldPath, newPath, oldPos, newPos, u"\\My Documents\\a.txt", 2},
      {"old position removed", oldPath, newPath, "-", newPos, u"\\My Documents\\b.txt", 5},
      {"between the two renames", newPath, "-", "-", newPos, u"\\My Documents\\b.txt", 5},
      {"first save ever, cut short", "-", newPath, "-", newPos.substr(0, 2), u"", 0},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(m_root / "windows");
    const auto put = [&](std::u16string_view file, const std::string& bytes) {
      if (bytes != "-") WriteFile(file, bytes);
    };
    put(u"\\windows\\slogos.usr", c.path);
    put(u"\\windows\\slogos.usr.new", c.pathNew);
    put(u"\\windows\\slogoo.usr", c.pos);
    put(u"\\windows\\slogoo.usr.new", c.posNew);
    CReader& r = Start();
    // Only the first save ever has no earlier pair to fall back on, so there the reader starts
    // idle.
    EXPECT_EQ(r.State().m_bLoaded, c.document.empty() ? 0 : 1) << c.name;
    if (!c.document.empty()) {
      EXPECT_EQ(r.State().m_strPath, c.document) << c.name;
      EXPECT_EQ(r.State().m_nPage, c.page) << c.name;
    }
    m_reader.reset();
  }
}

TEST_F(StateFiles, UnwritableStateFolderIsReportedAndTheExitGoesOn) {
  if (::geteuid() == 0) {
    // root writes anywhere: make "windows" a file instead, so no folder fits.
    WriteFile(u"\\windows", "not a folder");
  } else {
    // The folder must exist before its mode is set; 0500 lets it be listed and entered but allows
    // no new file in it.
    std::filesystem::create_directories(m_root / "windows");
    ::chmod((m_root / "windows").c_str(), 0500);
  }
  WriteFile(BOOK, "b");
  Start();
  OpenDirectly(BOOK);
  m_reader->ExitReader();
  // The failed save does not change the exit code: the process still ends once, with 0, and the
  // single report names the folder.
  EXPECT_EQ(m_platform.m_endCodes, std::vector<int>{0});
  ASSERT_EQ(m_platform.m_reports.size(), 1u);
  EXPECT_NE(m_platform.m_reports[0].find("windows"), std::string::npos) << m_platform.m_reports[0];
  ::chmod((m_root / "windows").c_str(), 0700);
}

// The saved pair is complete, yet it is neither loaded at the start nor overwritten by the time
// the run has finished.
TEST_F(StateFiles, CommandLineRunLeavesThemAlone) {
  WriteFile(u"\\windows\\slogos.usr", EncodeForTest(BOOK));
  WriteFile(u"\\windows\\slogoo.usr", std::string("\x01\x03\x00\x00\x00\x00", 6));
  CReader& r = Start(u"-а");
  EXPECT_EQ(r.State().m_bLoaded, 0);
  TickWhileRunning();
  EXPECT_EQ(ReadFile(u"\\windows\\slogoo.usr"), std::string("\x01\x03\x00\x00\x00\x00", 6));
}

}  // namespace
