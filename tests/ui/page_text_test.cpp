// The page text painted from its pictures of the page: after highlight
// steps, page turns, text size and window size changes and a selection made
// by hand, the screen shows exactly what the plain-text edit's own drawing
// shows of the same state (no glyph left stale, none shifted by a pixel).

#include <QScreen>
#include <QTest>
#include <QTextCursor>
#include <functional>
#include <string>

#include "tests/ui/reader_fixture.h"

namespace {

class PageText : public CReaderWindowFixture {
 protected:
  // What the window shows once its pending paints are done; no timer runs
  // meanwhile, so that the reading stands still.
  QImage Screen() {
    QCoreApplication::sendPostedEvents();
    return m_reader->screen()->grabWindow(m_reader->winId()).toImage();
  }

  // The pixels of the screen that the edit's own drawing of the whole page
  // changes; the pictures stay as they were for the steps that follow.
  int PixelsUnlikeTheEdit() {
    const QImage shown = Screen();
    m_reader->m_edit->SetPicturesUsed(false);
    m_reader->m_edit->viewport()->repaint();
    const QImage drawn = Screen();
    m_reader->m_edit->SetPicturesUsed(true);
    if (shown.size() != drawn.size()) return -1;
    int differing = 0;
    for (int y = 0; y < shown.height(); ++y) {
      for (int x = 0; x < shown.width(); ++x) differing += shown.pixel(x, y) != drawn.pixel(x, y);
    }
    return differing;
  }
};

TEST_F(PageText, ShowsWhatTheEditDrawsAfterEveryChange) {
  // Prose with the lines' ends of both kinds, an empty line and spaces
  // doubled, where lines end on spaces the layout leaves hanging.
  static const char* const SENTENCES[] = {
      "Мама мыла раму, а папа читал вслух длинную книгу о море. ",
      "Ночью над городом шёл тихий снег, и улицы стояли пустые.\r\n",
      "Волга впадает в Каспийское море, сказал учитель и закрыл журнал.  ",
      "Мы долго шли через лес за грибами и вернулись домой только к вечеру. \n\n",
      "В доме пахло хлебом, на столе горела лампа, за окном шумела река. ",
  };
  std::string text;
  for (int i = 0; i < 40; ++i) text += SENTENCES[i % std::size(SENTENCES)];
  WriteFile(u"\\My Documents\\prose.txt", text);
  Start();
  m_reader->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(m_reader.get()));
  OpenDirectly(u"\\My Documents\\prose.txt");
  m_core->StartReading();

  struct CCase {
    const char* what;
    std::function<void()> change;  // before the units read
    int units;
  };
  const CCase cases[] = {
      {"the first units", nullptr, 3},
      {"along the page's lines", nullptr, 120},
      {"over the page's end", nullptr, 250},
      {"larger text, the page scrolled", [&] { m_reader->ChangeTextSize(3); }, 90},
      {"a wider, lower window", [&] { m_reader->resize(m_reader->width() + 77, 300); }, 60},
      {"smaller text", [&] { m_reader->ChangeTextSize(-5); }, 60},
      {"a selection by hand",
       [&] {
         QTextCursor cursor = m_reader->m_edit->textCursor();
         cursor.setPosition(40);
         cursor.setPosition(90, QTextCursor::KeepAnchor);
         m_reader->m_edit->setTextCursor(cursor);
         EXPECT_EQ(PixelsUnlikeTheEdit(), 0) << "the selection by hand";
       },
       30},
  };
  const int before = m_reader->m_edit->PicturePaints();
  for (const CCase& c : cases) {
    if (c.change) c.change();
    for (int unit = 1; unit <= c.units && m_reader->IsReadTimerRunning(); ++unit) {
      m_core->ReadTick(READ_TIMER_ID);
      if (unit % 11 == 0 || unit == c.units) {
        ASSERT_EQ(PixelsUnlikeTheEdit(), 0) << c.what << ", unit " << unit;
      } else {
        QCoreApplication::sendPostedEvents();
      }
    }
  }
  // On a screen scaled other than 1:1 the edit draws every paint itself.
  if (m_reader->devicePixelRatio() == 1) {
    EXPECT_GT(m_reader->m_edit->PicturePaints() - before, 500) << "the pictures painted the steps";
  }
}

}  // namespace
