// The reader window while the page index of a large document is built: what
// ends the reader acts during the scan, and input waits for nothing.

#include <QCoreApplication>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <functional>

#include "tests/ui/reader_fixture.h"

namespace {

const std::u16string BIG = u"\\My Documents\\big.txt";

class ScanEventsTest : public CReaderWindowFixture {
 protected:
  // 6 MB of UTF-8, six reads of the scan.
  void WriteBigDocument() {
    std::string bytes;
    for (int i = 0; i < 3'000'000; ++i) bytes += "\xD0\xB6";
    WriteFile(BIG, bytes);
  }
};

TEST_F(ScanEventsTest, EndsOfTheReaderActWhileTheDocumentIsScanned) {
  WriteBigDocument();
  const struct {
    const char* name;
    std::function<void(CReaderDlg&)> end;
  } cases[] = {
      {"window closed", [](CReaderDlg& r) { r.close(); }},
      {"exit key", [this](CReaderDlg&) { m_hotKeys.Release(HARDWARE_KEY_EXIT); }},
  };
  for (const auto& c : cases) {
    m_platform.m_endCodes.clear();
    std::filesystem::remove_all(m_root / "windows");
    CReaderDlg& r = Start();
    int32_t pagesAtTheEnd = -1;
    // Due at the first chance the event loop gets: during the scan, or else
    // after the page has loaded.
    QTimer::singleShot(0, &r, [&] {
      c.end(r);
      pagesAtTheEnd = m_core->State().m_nPageCount;
    });
    OpenDirectly(BIG);
    ASSERT_EQ(m_platform.m_endCodes, std::vector<int>{0}) << c.name;
    EXPECT_EQ(pagesAtTheEnd, 0) << c.name << ": the end waited for the scan";
    // The save at the end kept the document being opened, on its first page.
    EXPECT_EQ(ReadFile(u"\\windows\\slogos.usr"), EncodeForTest(BIG)) << c.name;
    EXPECT_EQ(ReadFile(u"\\windows\\slogoo.usr").substr(0, 2), std::string("\x01\x00", 2))
        << c.name;
    EXPECT_EQ(m_core->State().m_nPageCount, 3'000'000 / PAGE_SIZE + 1) << c.name;
  }
}

TEST_F(ScanEventsTest, KeysDuringTheScanAreDroppedNotRunInsideTheLoad) {
  WriteBigDocument();
  CReaderDlg& r = Start();
  QCoreApplication::postEvent(r.m_edit,
                              new QKeyEvent(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier));
  QCoreApplication::postEvent(r.m_edit,
                              new QKeyEvent(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier));
  bool ranDuringScan = false;
  QTimer::singleShot(0, &r, [&] { ranDuringScan = m_core->State().m_nPageCount == 0; });
  OpenDirectly(BIG);
  ASSERT_TRUE(ranDuringScan);
  EXPECT_EQ(m_core->State().m_nPage, 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(m_core->State().m_nPage, 0);
  EXPECT_TRUE(m_platform.m_boxes.empty());
  EXPECT_EQ(Shown().substr(0, 4), "жж");
}

TEST_F(ScanEventsTest, WindowSaysWhileALoadLetsEventsThrough) {
  // What drives the reader from outside the window's own input (the media
  // controls) asks this before it acts.
  WriteBigDocument();
  CReaderDlg& r = Start();
  EXPECT_FALSE(r.IsScanning());
  bool scanningDuringTheLoad = false;
  QTimer::singleShot(0, &r, [&] { scanningDuringTheLoad = r.IsScanning(); });
  OpenDirectly(BIG);
  EXPECT_TRUE(scanningDuringTheLoad);
  EXPECT_FALSE(r.IsScanning());
}

TEST_F(ScanEventsTest, ADocumentAskedForDuringTheScanOpensAfterIt) {
  // Asked for while the big document's page index is built: it must not be
  // opened inside that load, which would then show the big document's page
  // under its path.
  WriteBigDocument();
  const std::u16string small = u"\\My Documents\\small.txt";
  WriteFile(small, "\xD0\xBC\xD0\xB0\xD0\xBC\xD0\xB0");  // мама
  const std::filesystem::path smallHost = Host(small);
  const struct {
    const char* name;
    std::function<void(CReaderDlg&)> open;
  } cases[] = {
      {"open form", [&](CReaderDlg& r) { r.OpenFile(smallHost); }},
      {"file dropped",
       [&](CReaderDlg& r) {
         QMimeData data;
         data.setUrls({QUrl::fromLocalFile(QFile::decodeName(smallHost.c_str()))});
         const QPoint at = r.rect().center();
         QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
         QCoreApplication::sendEvent(&r, &enter);
         QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
         QCoreApplication::sendEvent(&r, &drop);
       }},
      {"core asked", [&](CReaderDlg&) { m_core->OpenDocument(small); }},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(m_root / "windows");
    CReaderDlg& r = Start();
    bool askedDuringScan = false;
    QTimer::singleShot(0, &r, [&] {
      askedDuringScan = r.IsScanning();
      c.open(r);
    });
    OpenDirectly(BIG);
    ASSERT_TRUE(askedDuringScan) << c.name;
    // The load that was running ends as its own document.
    EXPECT_EQ(m_core->State().m_strPath, BIG) << c.name;
    EXPECT_EQ(Shown().substr(0, 4), "жж") << c.name;
    QElapsedTimer waited;
    waited.start();
    while (m_core->State().m_strPath != small && waited.elapsed() < 5000) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    EXPECT_EQ(m_core->State().m_strPath, small) << c.name;
    EXPECT_EQ(Shown().substr(0, 8), "мама") << c.name;
    EXPECT_EQ(m_core->State().m_nPageCount, 1) << c.name;
    EXPECT_FALSE(m_core->HasDeferredDocument()) << c.name;
    EXPECT_TRUE(m_platform.m_boxes.empty()) << c.name;
  }
}

}  // namespace
