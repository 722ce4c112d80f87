// Pages of the open document: loading, the page commands, the rewriting.

#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <cstring>

#include "app/platform.h"
#include "document/rewrite.h"
#include "ui/reader_dlg.h"

void CReaderDlg::LoadPage() {
  if (!ReadPage()) ShowOpenError();
}

bool CReaderDlg::ReadPage() {
  const auto file = m_services.platform.HostPath(m_strPath);
  if (!file) return false;
  const CPageRead read = m_pageSource.Read(*file, m_nPage);
  if (!read.opened) return false;

  m_nPageCount = read.pageCount;
  std::memcpy(m_page, read.bytes.data(), PAGE_SIZE);
  m_bLastPage = read.bytesRead < PAGE_SIZE ? 1 : 0;

  // Shown as stored, before the rewriting.
  ShowPageText(read.shown.data(), PAGE_SIZE);
  m_btnPage->setText(QString::number(static_cast<uint32_t>(m_nPage)));
  m_btnPage->setToolTip(
      QStringLiteral("Page %1 of %2").arg(static_cast<uint32_t>(m_nPage)).arg(m_nPageCount));
  // The bar stands at m_nPage of m_nPageCount, never quite full; a page past
  // the end (a document that shrank) shows as the end.
  m_progress->setRange(0, std::max(m_nPageCount, 1));
  m_progress->setValue(std::clamp(m_nPage, 0, m_progress->maximum()));

  if (m_bLiteral == 0) RewritePage();
  if (m_onChanged) m_onChanged();
  return true;
}

void CReaderDlg::ShowOpenError() { m_services.platform.MessageBox(this, "", "Error 1024b"); }

void CReaderDlg::PreviousPage() {
  if (m_nPage > 0 && m_bLoaded == 1) {
    --m_nPage;
    m_nCursor = 0;
    m_bLastPage = 0;
    LoadPage();
  }
}

void CReaderDlg::NextPage() {
  if (m_bLastPage == 0 && m_bLoaded == 1) {
    ++m_nPage;
    m_nCursor = 0;
    LoadPage();
  }
}

void CReaderDlg::RewritePage() { RewritePageBytes(m_page); }
