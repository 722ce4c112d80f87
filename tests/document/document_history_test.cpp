// The history file on its own: exact bytes, round trips, what is broken, the
// bound, and two records that meet.

#include "document/document_history.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

TEST(HistoryFile, ExactBytesAndRoundTrip) {
  // The second path mixes what the file keeps with what it escapes: spaces and the emoji stay,
  // while the newline, '%' and 0x7F become %0A, %25 and %7F. Its cursor, 379, is the last place on
  // a page, and its time is negative.
  const std::vector<CDocumentPlace> places = {
      {u"\\My Documents\\Книги\\Война и мир.fb2", 300, 17, 123456, 1735120000123456789},
      {u"/tmp/a b-c\n%d\x7F\U0001F600.txt", 0, 379, 0, -5},
  };
  const std::string bytes = EncodeHistory(places);
  // The path comes last on its line, after page, cursor, size and time, so its spaces need no
  // escape.
  EXPECT_EQ(bytes,
            "slogo-history 1\n"
            "300 17 123456 1735120000123456789 \\My Documents\\Книги\\Война и мир.fb2\n"
            "0 379 0 -5 /tmp/a b-c%0A%25d%7F\U0001F600.txt\n");
  const auto back = DecodeHistory(bytes);
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(back->size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE((*back)[i].path == places[i].path) << i;
    EXPECT_EQ((*back)[i].page, places[i].page) << i;
    EXPECT_EQ((*back)[i].cursor, places[i].cursor) << i;
    EXPECT_EQ((*back)[i].size, places[i].size) << i;
    EXPECT_EQ((*back)[i].mtime, places[i].mtime) << i;
  }
  // A path with a lone surrogate has no spelling in the file: left out.
  EXPECT_EQ(EncodeHistory({{std::u16string(u"\\a") + char16_t(0xD800), 1, 0, 0, 0}}),
            "slogo-history 1\n");
}

TEST(HistoryFile, BrokenFormsAreRejected) {
  const std::string header = "slogo-history 1\n";
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Most forms are a good line, `1 2 3 4 \a.txt`, with one thing spoiled. The page 2147483648 is
  // 2^31, one more than int32 holds. The NUL case passes its length, 13, because a string built
  // from the bare literal would end at the NUL.
  const Case cases[] = {
      {"empty", ""},
      {"another header", "slogo-history 2\n"},
      {"cut in a line", header + "1 2 3 4 \\a.txt"},
      {"cursor past the page", header + "1 380 3 4 \\a.txt\n"},
      {"negative page", header + "-1 0 3 4 \\a.txt\n"},
      {"page past int32", header + "2147483648 0 3 4 \\a.txt\n"},
      {"a field missing", header + "1 2 3 \\a.txt\n"},
      {"two spaces", header + "1  2 3 4 \\a.txt\n"},
      {"a relative path", header + "1 2 3 4 a.txt\n"},
      {"empty path", header + "1 2 3 4 \n"},
      {"bad escape", header + "1 2 3 4 \\a%G1\n"},
      {"cut escape", header + "1 2 3 4 \\a%2\n"},
      {"escape of a plain letter", header + "1 2 3 4 \\%41\n"},
      {"raw tab", header + "1 2 3 4 \\a\tb\n"},
      {"NUL", header + std::string("1 2 3 4 \\a\0b\n", 13)},
      {"invalid UTF-8", header + "1 2 3 4 \\a\xC3\n"},
  };
  for (const Case& c : cases) EXPECT_FALSE(DecodeHistory(c.bytes).has_value()) << c.name;
  // The control for the cases above: the header alone is a good file with an empty list, so it is
  // not the header that gets them rejected.
  EXPECT_TRUE(DecodeHistory(header).has_value()) << "no places";
}

// Gives each test a history file of its own under a folder named by the process. The members are
// built in the order they stand, each path from the one before. The folder is not made up front,
// so a test that starts with Record also needs the history to create it.
class HistoryStore : public ::testing::Test {
 protected:
  // The file lies in "state", one level below the folder named by the process, so the parent is
  // what has to go.
  ~HistoryStore() override { fs::remove_all(m_folder.parent_path()); }
  void Write(const std::string& bytes) {
    fs::create_directories(m_folder);
    std::ofstream(m_file, std::ios::binary) << bytes;
  }
  // Different n give different paths, and the page is n too, so a test can tell from the page
  // alone which document it got.
  static CDocumentPlace Place(int n) {
    return {u"\\My Documents\\" + std::u16string(1, char16_t(0x400 + n)) + u".txt", n, 1, 2, 3};
  }

  fs::path m_folder =
      fs::temp_directory_path() / ("slogo-history-" + std::to_string(::getpid())) / "state";
  fs::path m_file = m_folder / "history";
  CDocumentHistory m_history{m_file};
};

TEST_F(HistoryStore, NewestFirstOnePlacePerDocumentAndTheOldestForgotten) {
  // The loop includes HISTORY_CAPACITY itself, so it records one document more than the list holds
  // and Place(0) must drop out.
  for (int n = 0; n <= int(HISTORY_CAPACITY); ++n) ASSERT_EQ(m_history.Record(Place(n)), "");
  std::string problem;
  auto places = m_history.Load(&problem);
  EXPECT_EQ(problem, "");
  ASSERT_EQ(places.size(), HISTORY_CAPACITY);
  EXPECT_EQ(places.front().page, int(HISTORY_CAPACITY));
  EXPECT_EQ(places.back().page, 1);
  EXPECT_FALSE(m_history.Find(Place(0).path).has_value()) << "201 documents: the first is gone";

  // Recorded again, a document moves to the front with its new place.
  CDocumentPlace again = Place(5);
  // Only the cursor differs from the first record of this path, 42 against 1, which shows that the
  // new place replaced the old one.
  again.cursor = 42;
  ASSERT_EQ(m_history.Record(again), "");
  places = m_history.Load();
  ASSERT_EQ(places.size(), HISTORY_CAPACITY);
  EXPECT_TRUE(places.front().path == again.path);
  EXPECT_EQ(places.front().cursor, 42);
  EXPECT_EQ(std::count_if(places.begin(), places.end(),
                          [&](const CDocumentPlace& p) { return p.path == again.path; }),
            1);
  // Records are written under this second name first, as the failing record in the last test
  // shows, and a finished one must not leave it behind.
  EXPECT_FALSE(fs::exists(m_file.string() + ".new"));
}

TEST_F(HistoryStore, BrokenFileIsEmptyWithOneLineAndIsReplacedByTheNextRecord) {
  Write("slogo-history 1\n1 2 3 4 \\a.txt");  // cut short
  std::string problem;
  EXPECT_TRUE(m_history.Load(&problem).empty());
  EXPECT_NE(problem.find(m_file.string()), std::string::npos) << problem;
  EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;

  ASSERT_EQ(m_history.Record(Place(1)), "");
  // Emptied so that the message of the broken file cannot pass for one from the next Load.
  problem.clear();
  EXPECT_EQ(m_history.Load(&problem).size(), 1u);
  EXPECT_EQ(problem, "");

  // Missing is no fault; too big is.
  fs::remove(m_file);
  EXPECT_TRUE(m_history.Load(&problem).empty());
  EXPECT_EQ(problem, "");
  // The header is good and 5 MiB of 'x' follow, so the message has to name the size and not the
  // form of the lines.
  Write("slogo-history 1\n" + std::string(size_t{5} << 20, 'x'));
  EXPECT_TRUE(m_history.Load(&problem).empty());
  EXPECT_NE(problem.find("too big"), std::string::npos) << problem;
}

TEST_F(HistoryStore, FailedRecordNamesTheFileAndKeepsTheOldList) {
  ASSERT_EQ(m_history.Record(Place(1)), "");
  // A folder cannot be opened for writing even by root, so the record fails whoever runs the test.
  fs::create_directory(m_file.string() + ".new");  // the new file cannot be made
  const std::string error = m_history.Record(Place(2));
  EXPECT_NE(error.find(m_file.string() + ".new"), std::string::npos) << error;
  const auto places = m_history.Load();
  ASSERT_EQ(places.size(), 1u);
  EXPECT_TRUE(places[0].path == Place(1).path);
}

}  // namespace
