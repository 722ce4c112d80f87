// The state store on its own: round trip, a failed save, a save cut short.

#include "document/state_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Gives each test a store over two files in a temporary folder, with raw access to their bytes.
// The process id in the folder's name keeps test processes running at the same time apart, and the
// destructor removes the parent folder with everything in it.
class StateStore : public ::testing::Test {
 protected:
  StateStore() { fs::create_directories(m_folder); }
  ~StateStore() override { fs::remove_all(m_folder.parent_path()); }

  // A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
  // comparison.
  std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The temporary stream is closed at the end of the statement, so the bytes are written out
  // before the next call to the store.
  void Write(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
  }

  // Members are initialised in the order they are declared, so the folder must stay first and the
  // store, built from both paths, last.
  fs::path m_folder =
      fs::temp_directory_path() / ("slogo-store-" + std::to_string(::getpid())) / "state";
  fs::path m_path = m_folder / "slogos.usr";
  fs::path m_position = m_folder / "slogoo.usr";
  CStateStore m_store{m_path, m_position};
};

TEST_F(StateStore, SavedPairComesBackWithExactBytes) {
  fs::remove_all(m_folder);  // made by the save
  ASSERT_EQ(m_store.Save(u"\\My Documents\\Книга.txt", {1, 300, 0}), "");
  // Page 300 is 0x012C, so its four bytes are 2C 01 00 00, between the loaded and playing flags.
  EXPECT_EQ(Read(m_position), std::string("\x01\x2C\x01\x00\x00\x00", 6));
  EXPECT_EQ(Read(m_path).size(), 2u * std::u16string(u"\\My Documents\\Книга.txt").size());
  const auto stored = m_store.Restore({});
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(stored->path == u"\\My Documents\\Книга.txt");
  EXPECT_EQ(stored->position.page, 300);
  EXPECT_FALSE(fs::exists(m_folder / "slogos.usr.new"));
  EXPECT_FALSE(fs::exists(m_folder / "slogoo.usr.new"));
}

TEST_F(StateStore, NothingWithoutBothFiles) {
  EXPECT_FALSE(m_store.Restore({}).has_value());
  // These two bytes are a whole one-character path, so it is the missing position alone that
  // leaves nothing to restore.
  Write(m_path, std::string("a\0", 2));
  EXPECT_FALSE(m_store.Restore({}).has_value());
}

// The old files are still intact after the error because the failure comes while the new path file
// is being written, before either of them is replaced.
TEST_F(StateStore, FailedSaveNamesTheFileAndKeepsTheOldPair) {
  ASSERT_EQ(m_store.Save(u"\\a", {1, 2, 0}), "");
  // A folder where the new path file goes: its write fails.
  fs::create_directory(m_folder / "slogos.usr.new");
  const std::string error = m_store.Save(u"\\b", {1, 5, 0});
  EXPECT_NE(error.find((m_folder / "slogos.usr.new").string()), std::string::npos) << error;
  const auto stored = m_store.Restore({});
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(stored->path == u"\\a");
  EXPECT_EQ(stored->position.page, 2);
}

TEST_F(StateStore, SaveCutBetweenItsRenamesIsFinishedByTheRestore) {
  ASSERT_EQ(m_store.Save(u"\\b", {1, 5, 0}), "");
  // As the save leaves them after the path file's rename.
  fs::rename(m_position, m_folder / "slogoo.usr.new");
  // Restoring also changes the disk: it takes page 5 from the ".new" file and completes the
  // rename, leaving an ordinary pair behind.
  const auto stored = m_store.Restore({});
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->position.page, 5);
  EXPECT_TRUE(fs::exists(m_position));
  EXPECT_FALSE(fs::exists(m_folder / "slogoo.usr.new"));
}

}  // namespace
