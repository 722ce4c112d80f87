// What is read, in the reader window: the table of contents, the window
// title and the page button's tooltip.

#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <chrono>
#include <functional>
#include <thread>

#include "tests/ui/reader_fixture.h"
#include "ui/chapters_dlg.h"

namespace {

using namespace std::chrono_literals;

// Three chapters, the second over a page from the start, the third inside it.
std::string Book() {
  std::string paragraph;
  for (int i = 0; i < 60; ++i) paragraph += "мама мыла раму. ";
  return "<FictionBook><description><title-info><book-title>Книга</book-title>"
         "</title-info></description><body>"
         "<section><title><p>Первая</p></title><p>" +
         paragraph + "</p></section><section><title><p>Вторая</p></title><p>" + paragraph +
         "</p><section><title><p>Третья</p></title><p>" + paragraph +
         "</p></section></section></body></FictionBook>";
}

class WhatIsRead : public CReaderWindowFixture {
 protected:
  // Runs `act` on the table of contents that key T opens, once it is up.
  bool WithContents(const std::function<void(CChaptersDlg&)>& act) {
    bool shown = false;
    QTimer::singleShot(0, [&] {
      auto* contents = dynamic_cast<CChaptersDlg*>(QApplication::activeModalWidget());
      if (contents == nullptr) return;
      shown = true;
      act(*contents);
    });
    QTest::keyClick(m_reader->m_edit, Qt::Key_T);
    QApplication::processEvents();
    return shown;
  }

  static void PressEnter(QWidget* widget) {
    QTest::keyPress(widget, Qt::Key_Return);
    QTest::keyRelease(widget, Qt::Key_Return);
  }
};

TEST_F(WhatIsRead, ContentsGoesToTheChapterByKeyboardAndMouse) {
  WriteFile(u"\\My Documents\\b.fb2", Book());
  Start();
  OpenDirectly(u"\\My Documents\\b.fb2");
  const std::vector<CChapter> chapters = m_core->Facts().chapters;
  ASSERT_EQ(chapters.size(), 3u);
  ASSERT_GE(chapters[1].page, 1);

  // Nested as the book nests them, the current chapter bold; down to the
  // third and Enter.
  ASSERT_TRUE(WithContents([&](CChaptersDlg& contents) {
    QTreeWidget* tree = contents.m_tree;
    EXPECT_EQ(contents.windowTitle(), "Contents");
    EXPECT_EQ(contents.geometry(), m_reader->geometry()) << "it covers the reader";
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), "Первая");
    ASSERT_EQ(tree->topLevelItem(1)->childCount(), 1);
    EXPECT_EQ(tree->topLevelItem(1)->child(0)->text(0), "Третья");
    EXPECT_EQ(tree->currentItem(), contents.Item(0));
    EXPECT_TRUE(contents.Item(0)->font(0).bold());
    EXPECT_FALSE(contents.Item(1)->font(0).bold());
    QTest::keyClick(tree, Qt::Key_Down);
    QTest::keyClick(tree, Qt::Key_Down);
    PressEnter(tree);
  }));
  EXPECT_EQ(m_core->State().m_nPage, chapters[2].page);
  EXPECT_EQ(m_core->State().m_nCursor, chapters[2].index);
  EXPECT_EQ(Highlighted(), chapters[2].index) << "the chapter's title starts unread";

  // Again: the third is current now; Escape leaves the place as it is.
  ASSERT_TRUE(WithContents([&](CChaptersDlg& contents) {
    EXPECT_TRUE(contents.Item(2)->font(0).bold());
    EXPECT_EQ(contents.m_tree->currentItem(), contents.Item(2));
    QTest::keyClick(contents.m_tree, Qt::Key_Escape);
  }));
  EXPECT_EQ(m_core->State().m_nPage, chapters[2].page);

  // A double-click on the second.
  ASSERT_TRUE(WithContents([&](CChaptersDlg& contents) {
    QTreeWidget* tree = contents.m_tree;
    const QRect place = tree->visualItemRect(contents.Item(1));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, place.center());
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, place.center());
  }));
  EXPECT_EQ(m_core->State().m_nPage, chapters[1].page);
  EXPECT_EQ(m_core->State().m_nCursor, chapters[1].index);
  EXPECT_EQ(m_core->CurrentChapter(), 1);
}

TEST_F(WhatIsRead, PlainDocumentHasItsNameAsTitleAndNoContents) {
  WriteFile(u"\\My Documents\\a.txt", std::string(500, 'a'));
  Start();
  EXPECT_EQ(m_reader->windowTitle(), "Slogo");
  OpenDirectly(u"\\My Documents\\a.txt");
  EXPECT_EQ(m_reader->windowTitle(), "a.txt — Slogo");
  EXPECT_EQ(m_reader->m_btnPage->toolTip(), "Page 0 of 2");
  EXPECT_FALSE(WithContents([](CChaptersDlg&) {})) << "no chapters, no contents";
  EXPECT_EQ(m_core->State().m_nPage, 0);
}

TEST_F(WhatIsRead, TooltipNamesTheChapterAndTheTimeLeft) {
  WriteFile(u"\\My Documents\\b.fb2", Book());
  Start();
  // Every unit one second long: the time left is the units left.
  CSpeechTimeline timeline([](std::string_view) { return int64_t{100}; }, 100);
  std::atomic<bool> timed = false;
  m_core->SetSpeechTimeline(&timeline, [&] { timed = true; });
  OpenDirectly(u"\\My Documents\\b.fb2");
  EXPECT_EQ(m_reader->windowTitle(), "Книга — Slogo");
  for (int i = 0; i < 1000 && !timed; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(timed);
  m_reader->SpeechTimed();

  // Units voiced from each chapter to the end.
  std::vector<size_t> toTheEnd;
  for (int chapter : {0, 1}) {
    m_core->GoToChapter(chapter);
    m_player.m_played.clear();
    m_core->StartReading();
    TickWhileRunning();
    toTheEnd.push_back(m_player.m_played.size());
  }
  const auto clock = [](size_t seconds) {
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
  };
  m_core->GoToChapter(0);
  m_reader->ShowWhatIsRead();
  EXPECT_EQ(m_reader->m_btnPage->toolTip(),
            QStringLiteral("Page 0 of %1\nПервая\n%2 left in the chapter, %3 left in the document")
                .arg(m_core->State().m_nPageCount)
                .arg(clock(toTheEnd[0] - toTheEnd[1]))
                .arg(clock(toTheEnd[0])));
}

}  // namespace
