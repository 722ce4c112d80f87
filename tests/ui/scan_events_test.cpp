// The reader window while the page index of a large document is built: what
// ends the reader acts during the scan, and input waits for nothing.

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTimer>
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

}  // namespace
