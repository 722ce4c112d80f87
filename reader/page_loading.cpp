// Pages of the open document: loading, the page commands, the rewriting.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "document/book_cache.h"
#include "document/book_text.h"
#include "document/document_file.h"
#include "document/rewrite.h"
#include "platform/platform.h"
#include "reader/reader.h"
#include "reader/reader_view.h"

namespace {

// True when `path` can be opened for reading as a document: it is mapped to
// this machine and is a regular file that opens, and for a book, its text can
// be extracted. A folder, a pipe or a device counts as a file that cannot be
// opened (a pipe would block the reader on its first read). A book's extraction
// calls `progress` as a page scan does.
bool CanOpenForReading(IPlatform& platform, std::u16string_view path,
                       const CPageSource::CScanProgress& progress) {
  const auto host = platform.HostPath(path);
  if (!host) return false;
  bool regular = false;
  {
    const CFile file(*host);
    struct stat info {};
    regular = file.Fd() >= 0 && ::fstat(file.Fd(), &info) == 0 && S_ISREG(info.st_mode);
  }
  if (!regular || BookFormatOf(*host) == EBookFormat::NotABook) return regular;
  // Extracting the text here also makes the book ready for its first page.
  const int text = OpenBookText(*host, progress);
  if (text == -1) {
    // Refused as a book: the box says only that it cannot be opened.
    const std::string why = LastBookFailure();
    if (!why.empty()) platform.Report("cannot read " + host->string() + ": " + why);
  }
  if (text < 0) return false;
  ::close(text);
  return true;
}

}  // namespace

void CReader::LoadPage() {
  if (!ReadPage()) ShowOpenError();
}

bool CReader::ReadPage() {
  const auto file = m_services.platform.HostPath(m_strPath);
  if (!file) return false;
  const CPageRead read = m_pageSource.Read(*file, m_nPage);
  if (!read.opened) return false;

  m_nPageCount = read.pageCount;
  std::memcpy(m_page, read.bytes.data(), PAGE_SIZE);
  m_bLastPage = read.bytesRead < PAGE_SIZE ? 1 : 0;

  // Shown as stored, before the rewriting.
  ShowPageText(read.shown.data(), PAGE_SIZE);
  if (m_view != nullptr) {
    m_view->ShowPageNumber(static_cast<uint32_t>(m_nPage));
    // The bar stands at m_nPage of m_nPageCount, never quite full; a page past
    // the end (a document that shrank) shows as the end.
    const int32_t maximum = std::max(m_nPageCount, 1);
    m_view->ShowProgress(std::clamp(m_nPage, 0, maximum), maximum);
  }

  if (m_bLiteral == 0) RewritePage();
  return true;
}

void CReader::ShowOpenError() { MessageBox("", "Error 1024b"); }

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
  // The open document stays open through the check (a book's extraction may
  // let an exit run) and the box: an exit meanwhile saves that document with
  // its own page.
  if (!CanOpenForReading(m_services.platform, path, m_pageSource.ScanProgress())) {
    ShowOpenError();
    return;
  }
  if (m_bLoaded == 1 && path == m_strPath) {
    OpenAt(0);  // the open document chosen again starts from its first page
  } else {
    KeepPlace();  // of the document left behind
    m_strPath = std::move(path);
    const CResumePlace place = ResumePlaceOf(m_strPath);
    OpenAt(place.page, place.cursor);
  }
  KeepPlace();  // the document opened comes first in the history
}

void CReader::OpenAt(int32_t page, int32_t cursor) {
  m_nCursor = cursor;
  m_bLoaded = 1;
  m_bLastPage = 0;
  m_nPage = page;
  EnableButton(ID_PLAY, true);
  EnableButton(ID_PAGE_PREV, true);
  EnableButton(ID_PAGE_NEXT, true);
  LoadDocumentFacts();
  LoadPage();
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
  m_pageSource.SetScanProgress(std::move(progress));
}
