// The reading state store: the two state files, saved so that a crash at any
// moment leaves a pair that belongs together.
//
// The path file holds the path, the position file the position (record
// layouts in document/state_records.h). Each save writes both to
// "<name>.new" and flushes them to disk, removes the old position file, then
// renames the path file, then the position file into place. A save cut short
// before the removal leaves the old pair; after it, both new files are
// complete, and a restore that finds the position file missing but its
// complete ".new" beside it finishes the renames. So a restore sees the old
// pair, the new pair, or no pair (and starts idle): never the path of one
// document with the page of another.
//
// Several readers may run at once, and one logout closes them all together:
// a save, and a restore with the renames it may finish, hold a lock on the
// state folder (CFolderLock), so that one reader's ".new" files never meet
// another's. Without it, two saves at once could leave the path of one with
// the page of the other, or no position file at all.

#include "document/state_store.h"

#include <fstream>
#include <string>
#include <system_error>

#include "document/durable_file.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t POSITION_RECORD_SIZE = 6;

fs::path NewName(const fs::path& file) { return fs::path(file.string() + ".new"); }

// Reads at most `limit` bytes of `file`: no path is that long, and a huge
// file must not fill the memory.
bool ReadStart(const fs::path& file, std::string& bytes, size_t limit) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  bytes.resize(limit);
  in.read(bytes.data(), static_cast<std::streamsize>(limit));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return !in.bad();
}

constexpr size_t PATH_FILE_LIMIT = 1 << 16;

bool IsRegularFile(const fs::path& file) {
  std::error_code ec;
  return fs::is_regular_file(file, ec);
}

// Finishes a save that stopped between its removal and its last rename.
void FinishInterruptedSave(const fs::path& pathFile, const fs::path& positionFile) {
  std::error_code ec;
  if (IsRegularFile(positionFile) || !IsRegularFile(NewName(positionFile)) ||
      fs::file_size(NewName(positionFile), ec) != POSITION_RECORD_SIZE) {
    return;
  }
  if (IsRegularFile(NewName(pathFile))) fs::rename(NewName(pathFile), pathFile, ec);
  if (!ec) fs::rename(NewName(positionFile), positionFile, ec);
}

}  // namespace

CStateStore::CStateStore(fs::path pathFile, fs::path positionFile)
    : m_pathFile(std::move(pathFile)), m_positionFile(std::move(positionFile)) {}

std::string CStateStore::Save(std::u16string_view documentPath, const CPositionRecord& record) {
  const fs::path& pathFile = m_pathFile;
  const fs::path& positionFile = m_positionFile;
  const auto fail = [&](const fs::path& file, const std::string& why) {
    return "cannot save the reading position to " + file.string() + ": " + why;
  };

  // The path record is read back as one line: a name with a line break in
  // it would come back cut, and a cut path must not replace the pair of the
  // last document that could be kept.
  const std::string path = EncodePathRecord(documentPath);
  if (DecodePathRecord(path) != documentPath) {
    return fail(pathFile,
                "the document's name holds a line break, which the file cannot keep; "
                "the previous position is kept");
  }

  std::error_code ec;
  fs::create_directories(pathFile.parent_path(), ec);
  if (ec) return fail(pathFile.parent_path(), ec.message());
  const CFolderLock lock(pathFile.parent_path());

  const auto position = EncodePositionRecord(record);
  const std::string_view positionBytes(reinterpret_cast<const char*>(position.data()),
                                       position.size());
  if (auto why = WriteDurably(NewName(pathFile), path); !why.empty()) {
    return fail(NewName(pathFile), why);
  }
  if (auto why = WriteDurably(NewName(positionFile), positionBytes); !why.empty()) {
    // The old pair stays as it is, with no half of a new one beside it.
    fs::remove(NewName(pathFile), ec);
    return fail(NewName(positionFile), why);
  }
  fs::remove(positionFile, ec);
  if (ec) return fail(positionFile, ec.message());
  fs::rename(NewName(pathFile), pathFile, ec);
  if (ec) return fail(pathFile, ec.message());
  fs::rename(NewName(positionFile), positionFile, ec);
  if (ec) return fail(positionFile, ec.message());
  SyncFolder(pathFile.parent_path());
  return {};
}

std::optional<CStoredState> CStateStore::Restore(const CPositionRecord& base) {
  // Both files, or nothing is restored.
  std::string pathBytes;
  std::string positionBytes;
  {
    const CFolderLock lock(m_pathFile.parent_path());
    FinishInterruptedSave(m_pathFile, m_positionFile);
    if (!IsRegularFile(m_pathFile) || !IsRegularFile(m_positionFile) ||
        !ReadStart(m_pathFile, pathBytes, PATH_FILE_LIMIT) ||
        !ReadStart(m_positionFile, positionBytes, POSITION_RECORD_SIZE)) {
      return std::nullopt;
    }
  }
  return CStoredState{DecodePathRecord(pathBytes), DecodePositionRecord(positionBytes, base)};
}
