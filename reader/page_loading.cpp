// Pages of the open document: loading, the page commands, the rewriting.

#include <algorithm>
#include <cstring>
#include <utility>

#include "bookcache/document_open.h"
#include "document/rewrite.h"
#include "document/utf8.h"
#include "platform/platform.h"
#include "reader/reader.h"
#include "reader/reader_observer.h"

namespace {

// The file as the user knows it: its path on this machine, else as given.
std::string ShownName(IPlatform& platform, std::u16string_view path) {
  if (const auto host = platform.HostPath(path)) return host->string();
  std::string utf8;
  for (char16_t c : path) AppendUtf8(utf8, c >= 0xD800 && c <= 0xDFFF ? U'\uFFFD' : char32_t(c));
  return utf8;
}

}  // namespace

void CReader::LoadPage() {
  if (!ReadPage()) ShowOpenError();
}

bool CReader::ReadPage() {
  const auto file = m_services.platform.HostPath(m_strPath);
  m_strReadFailure.clear();
  if (!file) return false;
  return ShowRead(ReadDocumentPage(m_pageSource, *file, m_nPage, &m_strReadFailure));
}

bool CReader::ReadPage(const COpenedText& opened) {
  const auto file = m_services.platform.HostPath(m_strPath);
  m_strReadFailure = opened.why;
  if (!file || !opened.Opened()) return false;
  return ShowRead(m_pageSource.Read(opened.text.Fd(), opened.identity, *file, m_nPage));
}

bool CReader::ShowRead(const CPageRead& read) {
  if (!read.opened) return false;

  m_nPageCount = read.pageCount;
  std::memcpy(m_page, read.bytes.data(), PAGE_SIZE);
  m_bLastPage = read.bytesRead < PAGE_SIZE ? 1 : 0;

  // Shown as stored, before the rewriting.
  ShowPageText(read.shown.data(), PAGE_SIZE);
  ShowPageChanged();

  if (m_bLiteral == 0) RewritePage();
  return true;
}

COpenedText CReader::OpenText(std::u16string_view path) {
  const auto host = m_services.platform.HostPath(path);
  if (!host) return {};
  return OpenDocumentText(*host, m_pageSource.ScanProgress());
}

void CReader::ShowOpenError() { ShowOpenError(m_strPath, m_strReadFailure); }

void CReader::ShowOpenError(std::u16string_view path, std::string why) {
  const auto host = m_services.platform.HostPath(path);
  if (why.empty()) {
    why = !host ? (path.rfind(u"\\Storage Card", 0) == 0 ? "No storage card is there."
                                                         : "Slogo cannot open a file of that name.")
                : "It cannot be read.";
  }
  MessageBox(ShownName(m_services.platform, path) + "\n" + why, "Error 1024b");
}

void CReader::PreviousPage() {
  if (m_nPage > 0 && m_bLoaded == 1) TurnTo(m_nPage - 1, 0);
}

void CReader::NextPage() {
  if (m_bLastPage == 0 && m_bLoaded == 1 && HasPageAfter()) TurnTo(m_nPage + 1, 0);
}

bool CReader::HasPageAfter() const {
  // Only a document of more than INT32_MAX pages, whose count is capped,
  // has a full page at the last index that can be counted.
  return static_cast<int64_t>(m_nPage) + 1 < m_nPageCount;
}

bool CReader::TurnTo(int32_t page, int32_t cursor) {
  SilenceAhead(false);  // the new page is read from now on, not after the old one
  const int32_t previousPage = m_nPage;
  const int32_t previousCursor = m_nCursor;
  const uint8_t previousLastPage = m_bLastPage;
  m_nPage = page;
  m_nCursor = cursor;
  if (ReadPage()) return true;
  // The document cannot be read now (deleted, card removed): the page shown,
  // the page index and the page saved at exit stay those of the last page
  // that was read.
  m_nPage = previousPage;
  m_nCursor = previousCursor;
  m_bLastPage = previousLastPage;
  ShowOpenError();
  return false;
}

void CReader::RewritePage() { RewritePageBytes(m_page); }

void CReader::GoToPage(int32_t page) {
  if (page < m_nPageCount) TurnTo(page, m_nCursor);  // the cursor carries over
}

void CReader::OpenDocument(std::u16string path) {
  if (InPageLoad()) {
    m_deferredOpen = std::move(path);
    return;
  }
  // The open document stays open through the check (a book's extraction may
  // let an exit run) and the box: an exit meanwhile saves that document with
  // its own page.
  // The one open of the document: its first page, its place in the history,
  // its facts and its timing all come from what it opened, not from opening
  // or stat-ing the file again.
  const COpenedText opened = OpenText(path);
  if (!opened.Opened()) {
    ShowOpenError(path, opened.why);
    return;
  }
  if (m_bLoaded == 1 && path == m_strPath) {
    OpenAt(opened, 0);  // the open document chosen again starts from its first page
  } else {
    KeepPlace();  // of the document left behind
    m_strPath = std::move(path);
    const CResumePlace place = ResumePlaceOf(m_strPath, opened);
    OpenAt(opened, place.page, place.cursor);
  }
  KeepPlace(opened.status);  // the document opened comes first in the history
}

bool CReader::OpenDeferredDocument() {
  if (InPageLoad() || !m_deferredOpen) return false;
  std::u16string path = std::move(*m_deferredOpen);
  m_deferredOpen.reset();
  OpenDocument(std::move(path));
  return true;
}

void CReader::OpenAt(const COpenedText& opened, int32_t page, int32_t cursor) {
  m_nCursor = cursor;
  m_bLoaded = 1;
  m_bLastPage = 0;
  m_nPage = page;
  for (IReaderObserver* observer : m_observers) observer->DocumentOpened();
  EnableButton(ID_PLAY, true);
  EnableButton(ID_PAGE_PREV, true);
  EnableButton(ID_PAGE_NEXT, true);
  LoadDocumentFacts(opened);
  if (!ReadPage(opened)) ShowOpenError();
  if (m_nCursor > 0) Highlight(m_nCursor);  // a place taken up again
}

void CReader::SetLiteral(int32_t literal) {
  m_bLiteral = literal;
  // Reloaded even when nothing changed; reading goes on from m_nCursor of the
  // re-read page, now voiced with or without the rewriting.
  if (m_bLoaded == 1) {
    LoadPage();
    StartTiming();  // the units voiced change with the rewriting
  }
}

void CReader::SetScanProgress(CPageSource::CScanProgress progress) {
  if (!progress) {
    m_pageSource.SetScanProgress(nullptr);
    return;
  }
  m_pageSource.SetScanProgress([this, progress = std::move(progress)] {
    ++m_nScanPauses;
    const bool goOn = progress();
    --m_nScanPauses;
    return goOn;
  });
}
