// The place where reading stopped in each document opened: kept when the
// reader leaves a document (another is opened, or the reader exits) and when
// it opens one, and taken up again when that document is opened later. The
// history file lies beside the reading state files, which it never touches.

#include <sys/stat.h>

#include "document/document_history.h"
#include "document/document_open.h"
#include "platform/platform.h"
#include "reader/reader.h"

namespace {

constexpr char16_t HISTORY_FILE[] = u"\\windows\\history";

struct CIdentity {
  uint64_t size = 0;
  int64_t mtime = 0;
};

std::optional<CIdentity> IdentityOf(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return CIdentity{static_cast<uint64_t>(info.st_size),
                   static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

}  // namespace

std::optional<CDocumentHistory> CReader::History() {
  const auto file = m_services.platform.HostPath(HISTORY_FILE);
  if (!file) return std::nullopt;
  return CDocumentHistory(*file);
}

std::vector<CDocumentPlace> CReader::SavedPlaces() {
  auto history = History();
  if (!history) return {};
  std::string problem;
  auto places = history->Load(&problem);
  if (!problem.empty() && !m_bHistoryReported) {
    m_bHistoryReported = true;
    m_services.platform.Report(problem);
  }
  return places;
}

void CReader::KeepPlace() {
  if (m_bLoaded != 1) return;
  const auto host = m_services.platform.HostPath(m_strPath);
  const auto identity = host ? IdentityOf(*host) : std::nullopt;
  auto history = History();
  if (!identity || !history) return;  // nothing there to come back to
  SavedPlaces();                      // a broken file is reported before it is replaced
  std::string error =
      history->Record({m_strPath, m_nPage, m_nCursor, identity->size, identity->mtime});
  // Told at the exit, once, and only when the state files could be saved:
  // a state folder that cannot be written is reported once, by their save.
  if (!error.empty()) m_strHistoryError = std::move(error);
}

void CReader::ReportHistoryError() {
  if (!m_strHistoryError.empty() && !m_bStateSaveFailed && !m_bHistoryReported) {
    m_bHistoryReported = true;
    m_services.platform.Report(m_strHistoryError);
  }
}

CReader::CResumePlace CReader::ResumePlaceOf(std::u16string_view path) {
  const auto host = m_services.platform.HostPath(path);
  if (!host) return {};
  for (const CDocumentPlace& place : SavedPlaces()) {
    if (place.path != path) continue;
    // A place past the end of the document as it is now starts it afresh.
    if (place.page >= ReadDocumentPage(m_pageSource, *host, 0).pageCount) return {};
    const auto identity = IdentityOf(*host);
    // A document that changed since keeps its page, not the cursor in it.
    if (!identity || identity->size != place.size || identity->mtime != place.mtime) {
      return {place.page, 0};
    }
    return {place.page, place.cursor};
  }
  return {};
}

int32_t CReader::KeptCursorOf(std::u16string_view path, int32_t page) {
  const auto host = m_services.platform.HostPath(path);
  if (!host) return 0;
  for (const CDocumentPlace& place : SavedPlaces()) {
    if (place.path != path) continue;
    const auto identity = IdentityOf(*host);
    const bool unchanged =
        identity && identity->size == place.size && identity->mtime == place.mtime;
    return unchanged && place.page == page ? place.cursor : 0;
  }
  return 0;
}
