// The place where reading stopped in each document opened: kept when the
// reader leaves a document (another is opened, or the reader exits) and when
// it opens one, and taken up again when that document is opened later. The
// history file lies beside the reading state files, which it never touches.

#include "bookcache/document_open.h"
#include "document/document_history.h"
#include "platform/platform.h"
#include "reader/reader.h"

namespace {

constexpr char16_t HISTORY_FILE[] = u"\\windows\\history";

// What tells the state of a document that a place was kept in.
struct CIdentity {
  uint64_t size = 0;
  int64_t mtime = 0;

  explicit CIdentity(const struct stat& status)
      : size(static_cast<uint64_t>(status.st_size)),
        mtime(static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec) {}
  bool Keeps(const CDocumentPlace& place) const {
    return size == place.size && mtime == place.mtime;
  }
};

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
  const auto status = host ? DocumentStatus(*host) : std::nullopt;
  if (status) KeepPlace(*status);  // else nothing there to come back to
}

void CReader::KeepPlace(const struct stat& status) {
  auto history = History();
  if (m_bLoaded != 1 || !history) return;
  SavedPlaces();  // a broken file is reported before it is replaced
  const CIdentity identity(status);
  std::string error =
      history->Record({m_strPath, m_nPage, m_nCursor, identity.size, identity.mtime});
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

CReader::CResumePlace CReader::ResumePlaceOf(std::u16string_view path, const COpenedText& opened) {
  const auto host = m_services.platform.HostPath(path);
  if (!host) return {};
  for (const CDocumentPlace& place : SavedPlaces()) {
    if (place.path != path) continue;
    // A place past the end of the document as it is now starts it afresh.
    const CPageRead first = m_pageSource.Read(opened.text.Fd(), opened.identity, *host, 0);
    if (place.page >= first.pageCount) return {};
    // A document that changed since keeps its page, not the cursor in it.
    if (!CIdentity(opened.status).Keeps(place)) return {place.page, 0};
    return {place.page, place.cursor};
  }
  return {};
}

int32_t CReader::KeptCursorOf(std::u16string_view path, int32_t page, const COpenedText& opened) {
  const auto host = m_services.platform.HostPath(path);
  if (!host) return 0;
  for (const CDocumentPlace& place : SavedPlaces()) {
    if (place.path != path) continue;
    // A document that cannot be opened now keeps its letter while it is there.
    const auto status = opened.Opened() ? std::optional(opened.status) : DocumentStatus(*host);
    const bool unchanged = status && CIdentity(*status).Keeps(place);
    return unchanged && place.page == page ? place.cursor : 0;
  }
  return 0;
}
