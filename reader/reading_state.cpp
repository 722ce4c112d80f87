// The reading state files: which document was open, and on which page.
// "\windows\slogos.usr" holds the path, "\windows\slogoo.usr" the position;
// CStateStore (document/state_store.h) keeps them consistent on disk.

#include "document/state_store.h"
#include "platform/platform.h"
#include "reader/reader.h"

namespace {

constexpr char16_t PATH_FILE[] = u"\\windows\\slogos.usr";
constexpr char16_t POSITION_FILE[] = u"\\windows\\slogoo.usr";

}  // namespace

void CReader::SaveReadingState() {
  IPlatform& platform = m_services.platform;
  const auto pathFile = platform.HostPath(PATH_FILE);
  const auto positionFile = platform.HostPath(POSITION_FILE);
  m_bPlaying = 0;
  if (!pathFile || !positionFile) {
    m_bStateSaveFailed = true;
    platform.Report("cannot save the reading position: no folder for the state files");
    return;
  }
  CStateStore store(*pathFile, *positionFile);
  const std::string error = store.Save(m_strPath, {m_bLoaded, m_nPage, m_bPlaying});
  m_bStateSaveFailed = !error.empty();
  if (!error.empty()) platform.Report(error);
}

void CReader::RestoreReadingState() {
  const auto pathFile = m_services.platform.HostPath(PATH_FILE);
  const auto positionFile = m_services.platform.HostPath(POSITION_FILE);
  if (!pathFile || !positionFile) return;
  CStateStore store(*pathFile, *positionFile);
  // The folder is not locked any longer: LoadPage may show a box.
  const auto stored = store.Restore({m_bLoaded, m_nPage, m_bPlaying});
  if (!stored) return;
  m_strPath = stored->path;
  const CPositionRecord& record = stored->position;
  // The save writes neither a negative page nor a playing flag; a file that
  // holds them starts at page 0, stopped (Play would otherwise do nothing
  // until Stop was pressed).
  m_bPlaying = 0;
  EnableButton(ID_STOP, false);
  const int32_t page = record.page < 0 ? 0 : record.page;
  // The state files keep the page only; the document's place in the history,
  // where it is that page, has the letter too, which must not be lost by the
  // next save of the place.
  const COpenedText opened = OpenText(m_strPath);
  OpenAt(opened, page, KeptCursorOf(m_strPath, page, opened));
}
