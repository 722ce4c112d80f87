// The reader window maximised on the screen of the offscreen platform (the
// build gives it a large one, at scale 1 or 2): the page text fills most of
// the page area and wraps at words, Ctrl+plus and Ctrl+minus change its size
// and keep it, and the desktop's keys act. A screenshot of each step is
// saved for a look.

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <cstdlib>
#include <iostream>

#include "document/settings.h"
#include "tests/ui/reader_fixture.h"

namespace {

namespace fs = std::filesystem;

// The screen's size in device pixels.
QSize TestScreen() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen->geometry().size() * screen->devicePixelRatio();
}

class WindowFit : public CReaderWindowFixture {
 protected:
  void Screenshot(const std::string& step) {
    const QSize screen = TestScreen();
    const QString dir = QStringLiteral(SLOGO_SCREENSHOTS);
    QDir().mkpath(dir);
    const QString name = QStringLiteral("%1/%2x%3-%4.png")
                             .arg(dir)
                             .arg(screen.width())
                             .arg(screen.height())
                             .arg(QString::fromStdString(step));
    m_reader->grab().save(name);
  }

  // How the page text lies in the page area: the share of the area's height
  // its lines take, its number of lines, and whether every line fits across.
  struct CLayout {
    double heightShare = 0;
    int lines = 0;
    bool fitsAcross = true;
  };
  CLayout Layout() const {
    CLayout layout;
    QPlainTextEdit* edit = m_reader->m_edit;
    const double width = edit->viewport()->width();
    double height = 0;
    for (QTextBlock block = edit->document()->begin(); block.isValid(); block = block.next()) {
      const QTextLayout* text = block.layout();
      for (int i = 0; i < text->lineCount(); ++i) {
        height += text->lineAt(i).height();
        layout.fitsAcross = layout.fitsAcross && text->lineAt(i).naturalTextWidth() <= width;
      }
      layout.lines += text->lineCount();
    }
    layout.heightShare = height / edit->viewport()->height();
    return layout;
  }

  int TextPx() const { return QFontInfo(m_reader->m_edit->font()).pixelSize(); }
};

TEST_F(WindowFit, TextFillsTheMaximisedWindowWrapsAndFollowsTheKeys) {
  // Plain Russian prose of several pages, no line breaks in it.
  std::string text;
  while (text.size() < 380 * 2 * 5) text += "Мама мыла раму, а папа читал вслух длинную книгу. ";
  const std::u16string doc = u"\\My Documents\\книга.txt";
  WriteFile(doc, text);
  CSettings settings(m_root / "config" / "settings");

  CReaderDlg& window = Start();
  window.SetSettings(&settings);
  std::cout << "[ info     ] screen " << TestScreen().width() << "x" << TestScreen().height()
            << " at scale " << window.devicePixelRatioF() << "\n";
  window.showMaximized();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  OpenDirectly(doc);
  QApplication::processEvents();
  Screenshot("1-open");

  // Most of the page area, no scroll bar, lines wrapped to the width.
  const CLayout fitted = Layout();
  EXPECT_GT(fitted.heightShare, 0.5) << "lines " << fitted.lines << ", " << TextPx() << " px";
  EXPECT_LE(fitted.heightShare, 1.0) << "lines " << fitted.lines << ", " << TextPx() << " px";
  EXPECT_GE(fitted.lines, 5);
  EXPECT_TRUE(fitted.fitsAcross);
  EXPECT_FALSE(window.m_edit->verticalScrollBar()->isVisible());

  // Ctrl+plus grows the text and keeps the step; Ctrl+0 goes back.
  const int fittedPx = TextPx();
  QTest::keyClick(window.m_edit, Qt::Key_Plus, Qt::ControlModifier);
  QTest::keyClick(window.m_edit, Qt::Key_Equal, Qt::ControlModifier);
  QApplication::processEvents();
  Screenshot("2-larger");
  EXPECT_GE(TextPx(), fittedPx * 1.19) << fittedPx;
  EXPECT_EQ(window.TextSizeSteps(), 2);
  CSettings kept(settings.File());
  kept.Load();
  EXPECT_EQ(kept.Get(SETTING_TEXT_SIZE), 2);
  QTest::keyClick(window.m_edit, Qt::Key_Minus, Qt::ControlModifier);
  EXPECT_EQ(window.TextSizeSteps(), 1);
  QTest::keyClick(window.m_edit, Qt::Key_0, Qt::ControlModifier);
  EXPECT_EQ(TextPx(), fittedPx);

  // Space plays and stops; Page Down, Page Up and Home turn pages.
  QTest::keyClick(window.m_edit, Qt::Key_Space);
  EXPECT_EQ(m_core->State().m_bPlaying, 1);
  QTest::keyClick(window.m_edit, Qt::Key_Space);
  EXPECT_EQ(m_core->State().m_bPlaying, 0);
  QTest::keyClick(window.m_edit, Qt::Key_PageDown);
  QTest::keyClick(window.m_edit, Qt::Key_PageDown);
  EXPECT_EQ(m_core->State().m_nPage, 2);
  QTest::keyClick(window.m_edit, Qt::Key_PageUp);
  EXPECT_EQ(m_core->State().m_nPage, 1);
  QTest::keyClick(window.m_edit, Qt::Key_Home);
  EXPECT_EQ(m_core->State().m_nPage, 0);

  // Larger than the area holds: a scroll bar, the highlight kept in view.
  for (int i = 0; i < 8; ++i) QTest::keyClick(window.m_edit, Qt::Key_Plus, Qt::ControlModifier);
  QApplication::processEvents();
  EXPECT_TRUE(window.m_edit->verticalScrollBar()->isVisible());
  window.HighlightMoved(379);
  QApplication::processEvents();
  Screenshot("3-scrolled");
  EXPECT_TRUE(window.m_edit->viewport()->rect().contains(window.m_edit->cursorRect().center()));
  EXPECT_GT(window.m_edit->verticalScrollBar()->value(), 0);
}

TEST_F(WindowFit, EmptyFirstStartSaysHowToOpenADocument) {
  CReaderDlg& window = Start();
  window.show();
  QApplication::processEvents();
  Screenshot("0-empty");
  ASSERT_NE(window.m_hint, nullptr);
  EXPECT_TRUE(window.m_hint->isVisible());
  EXPECT_NE(window.m_hint->text().indexOf(QStringLiteral("Ctrl+O")), -1);
  EXPECT_EQ(Shown(), " ") << "the page itself is as the core shows it";
  WriteFile(u"\\My Documents\\a.txt", "a");
  OpenDirectly(u"\\My Documents\\a.txt");
  EXPECT_FALSE(window.m_hint->isVisible());
}

}  // namespace
