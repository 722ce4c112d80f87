// The reader window: button states, the key map, colours, closing.

#include <QCloseEvent>
#include <QIcon>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>

#include "tests/ui/reader_fixture.h"

namespace {

using ReaderWindow = CReaderWindowFixture;
using CClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A sound device's pace: each clip lasts CLIP, from the end of the one
// before it or, into an empty queue, from its Play.
class CPacedClipPlayer : public CRecordingClipPlayer {
 public:
  static constexpr std::chrono::milliseconds CLIP{150};

  void Play(std::string_view name) override {
    m_aheadAtPlay.push_back(Ahead());
    m_starts.push_back(std::max(CClock::now(), m_end));
    m_end = m_starts.back() + CLIP;
    CRecordingClipPlayer::Play(name);
  }
  CClock::duration Ahead() override {
    return std::max(CClock::duration::zero(), m_end - CClock::now());
  }
  std::optional<CClock::duration> UntilHeard(uint64_t clip) override {
    if (clip < m_starts.size()) return m_starts[clip] - CClock::now();
    if (Ahead() == CClock::duration::zero()) return CClock::duration::zero();
    return std::nullopt;
  }

  std::vector<CClock::time_point> m_starts;  // of each clip, by number
  std::vector<CClock::duration> m_aheadAtPlay;
  CClock::time_point m_end{};
};

// The clip each highlight waits for, as the core moves it.
struct CHighlightClips : IReaderObserver {
  explicit CHighlightClips(IClipPlayer& player) : m_player(player) {}
  void HighlightMoved(int32_t index) override { m_clipOf[index] = m_player.NextClip(); }
  IClipPlayer& m_player;
  std::map<int32_t, uint64_t> m_clipOf;
};

TEST_F(ReaderWindow, ButtonStatesOverTheEvents) {
  WriteFile(u"\\My Documents\\a.txt", "abc");
  // Bar order: PREV PLAY STOP NEXT OPEN OPTIONS EXIT.
  Start();
  EXPECT_EQ(Buttons(), "0000111") << "idle start";
  EXPECT_TRUE(m_reader->m_btnPage->isEnabled());

  m_reader.reset();
  Start(u"-а");
  EXPECT_EQ(Buttons(), "0000000") << "command-line speech";
  EXPECT_FALSE(m_reader->m_btnPage->isEnabled());

  m_reader.reset();
  WriteFile(u"\\windows\\slogos.usr", EncodeForTest(u"\\My Documents\\a.txt"));
  WriteFile(u"\\windows\\slogoo.usr", std::string("\x01\x00\x00\x00\x00\x00", 6));
  Start();
  EXPECT_EQ(Buttons(), "1101111") << "resumed";
  m_core->StartReading();
  EXPECT_EQ(Buttons(), "1011011") << "play";
  m_core->StopReading();
  EXPECT_EQ(Buttons(), "1101111") << "stop";
  m_core->StartReading();
  TickWhileRunning();
  EXPECT_EQ(Buttons(), "1101111") << "end of the text";
  EXPECT_TRUE(m_reader->m_btnPage->isEnabled());
}

TEST_F(ReaderWindow, KeyMapThroughRealKeyEvents) {
  WriteFile(u"\\My Documents\\k.txt", std::string(380 * 3, 'k'));
  Start();
  QPlainTextEdit* edit = m_reader->m_edit;
  // No document: the keys change nothing.
  QTest::keyClick(edit, Qt::Key_Right);
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(m_core->State().m_nPage, 0);
  EXPECT_EQ(m_core->State().m_bPlaying, 0);

  OpenDirectly(u"\\My Documents\\k.txt");
  // Right and Left act on key-down; a held key turns a page per repeat.
  QTest::keyPress(edit, Qt::Key_Right);
  EXPECT_EQ(m_core->State().m_nPage, 1);
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier, QString(), true);
  QApplication::sendEvent(edit, &repeat);
  EXPECT_EQ(m_core->State().m_nPage, 2);
  QTest::keyRelease(edit, Qt::Key_Right);
  EXPECT_EQ(m_core->State().m_nPage, 2);
  QTest::keyClick(edit, Qt::Key_Left);
  EXPECT_EQ(m_core->State().m_nPage, 1);

  // Enter acts on key-up, once, though the text ignores it and it goes on
  // to the window.
  QTest::keyPress(edit, Qt::Key_Return);
  EXPECT_EQ(m_core->State().m_bPlaying, 0);
  QTest::keyRelease(edit, Qt::Key_Return);
  EXPECT_EQ(m_core->State().m_bPlaying, 1);
  QTest::keyClick(edit, Qt::Key_Enter);
  EXPECT_EQ(m_core->State().m_bPlaying, 0);
  QTest::keyClick(m_reader.get(), Qt::Key_Return);
  EXPECT_EQ(m_core->State().m_bPlaying, 1);
  for (int i = 0; i < 6; ++i) QTest::keyClick(edit, Qt::Key_Return);  // many during one unit
  EXPECT_EQ(m_core->State().m_bPlaying, 1);
  EXPECT_EQ(m_platform.m_boxes.size(), 0u);  // Enter never reaches the page button
}

// Qt hands every key of a window to its widgets in one event object, so a
// held key's repeats and a second arrow arrive at the same address as the
// key before them, at the same widget.
TEST_F(ReaderWindow, HeldArrowTurnsAPageForEveryRepeatDeliveredInOneEventObject) {
  WriteFile(u"\\My Documents\\h.txt", std::string(380 * 30, 'h'));
  Start();
  OpenDirectly(u"\\My Documents\\h.txt");
  QPlainTextEdit* edit = m_reader->m_edit;
  struct Case {
    const char* name;
    QWidget* receiver;
  };
  const Case cases[] = {{"the text", edit}, {"the window", m_reader.get()}};
  for (const Case& c : cases) {
    TestState(*m_core).m_nPage = 10;
    m_core->LoadPage();
    // One object, as a held key's repeats come: a key-down at a time.
    alignas(QKeyEvent) unsigned char storage[sizeof(QKeyEvent)];
    quint64 time = 1000;
    const auto deliver = [&](Qt::Key key, bool repeat) {
      auto* event =
          new (storage) QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, QString(), repeat);
      event->setTimestamp(time += 40);
      QApplication::sendEvent(c.receiver, event);
      event->~QKeyEvent();
    };
    deliver(Qt::Key_Right, false);
    for (int i = 0; i < 5; ++i) deliver(Qt::Key_Right, true);
    EXPECT_EQ(m_core->State().m_nPage, 16) << c.name << ": Right held for five repeats";
    // Left pressed while Right is held, then Right repeats again.
    deliver(Qt::Key_Left, false);
    EXPECT_EQ(m_core->State().m_nPage, 15) << c.name;
    deliver(Qt::Key_Right, true);
    EXPECT_EQ(m_core->State().m_nPage, 16) << c.name;
  }
}

TEST_F(ReaderWindow, KeysStillReachTheText) {
  WriteFile(u"\\My Documents\\t.txt", std::string(380 * 2, 't'));
  Start();
  OpenDirectly(u"\\My Documents\\t.txt");
  m_reader->show();
  m_reader->m_edit->setFocus();
  QTest::keyClick(m_reader->m_edit, Qt::Key_Right);
  EXPECT_EQ(m_core->State().m_nPage, 1);  // the key map acted first, loading page 1
  // ... and the text control still got the key: its caret moved on from 0.
  EXPECT_EQ(m_reader->m_edit->textCursor().position(), 1);
}

// A key the reader does nothing with must not reach the text either while
// it shows what has been read: the caret would collapse the selection.
TEST_F(ReaderWindow, AnIgnoredArrowKeepsTheHighlightOfAPause) {
  WriteFile(u"\\My Documents\\p.txt", std::string(380 + 100, 'p'));
  Start();
  OpenDirectly(u"\\My Documents\\p.txt");
  m_reader->show();
  m_reader->m_edit->setFocus();
  const struct {
    const char* name;
    int32_t page;
    Qt::Key key;
  } cases[] = {{"Left on the first page", 0, Qt::Key_Left},
               {"Right on the last page", 1, Qt::Key_Right}};
  for (const auto& c : cases) {
    m_core->GoToPage(c.page);
    m_core->Highlight(5);
    ASSERT_EQ(Highlighted(), 5) << c.name;
    QTest::keyClick(m_reader->m_edit, c.key);
    EXPECT_EQ(m_core->State().m_nPage, c.page) << c.name;
    EXPECT_EQ(m_reader->m_edit->textCursor().selectionStart(), 0) << c.name;
    EXPECT_EQ(Highlighted(), 5) << c.name;
  }
}

TEST_F(ReaderWindow, OnlyTheTextIsBlueOnWhite) {
  Start();
  const QPalette text = m_reader->m_edit->palette();
  EXPECT_EQ(text.color(QPalette::Text), QColor(0, 0, 255));
  EXPECT_EQ(text.color(QPalette::Base), QColor(Qt::white));
  EXPECT_EQ(text.color(QPalette::Inactive, QPalette::Highlight),
            text.color(QPalette::Active, QPalette::Highlight));
  const QPalette standard = QApplication::palette();
  for (QWidget* w :
       {static_cast<QWidget*>(m_reader->m_btnPage), static_cast<QWidget*>(m_reader->m_progress)}) {
    EXPECT_EQ(w->palette().color(QPalette::Text), standard.color(QPalette::Text));
    EXPECT_EQ(w->palette().color(QPalette::Base), standard.color(QPalette::Base));
  }
}

// Contrast of the highlighted text on the highlight, by the usual measure
// of relative luminance; readable text needs 4.5:1.
TEST_F(ReaderWindow, HighlightedTextIsReadable) {
  Start();
  const auto luminance = [](const QColor& c) {
    const auto channel = [](double v) {
      return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const QPalette text = m_reader->m_edit->palette();
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    const double a = luminance(text.color(group, QPalette::HighlightedText));
    const double b = luminance(text.color(group, QPalette::Highlight));
    EXPECT_GE((std::max(a, b) + 0.05) / (std::min(a, b) + 0.05), 4.5) << "group " << group;
  }
}

// The top row is shared as the window's template shares it, whatever the
// page button shows; the button's tooltip says the page in words.
TEST_F(ReaderWindow, TopRowKeepsItsSizeAndThePageButtonSaysThePage) {
  WriteFile(u"\\My Documents\\a.txt", std::string(PAGE_SIZE * 11 + 10, 'a'));  // 12 pages
  CReaderDlg& reader = Start();
  reader.show();
  QApplication::processEvents();
  const int bar = reader.m_progress->width();
  const int button = reader.m_btnPage->width();
  EXPECT_EQ(reader.m_btnPage->toolTip(), "Go to page");
  struct CCase {
    int page;
    const char* text;
    const char* toolTip;
  };
  OpenDirectly(u"\\My Documents\\a.txt");
  for (const CCase& c : {CCase{0, "0", "Page 0 of 12"}, CCase{11, "11", "Page 11 of 12"},
                         CCase{1234567, "1234567", "Page 1234567 of 12"}}) {
    TestState(reader.Reader()).m_nPage = c.page;
    reader.Reader().LoadPage();
    QApplication::processEvents();
    EXPECT_EQ(reader.m_btnPage->text().toStdString(), c.text);
    EXPECT_EQ(reader.m_btnPage->toolTip().toStdString(), c.toolTip);
    EXPECT_EQ(reader.m_progress->width(), bar) << "page " << c.page;
    EXPECT_EQ(reader.m_btnPage->width(), button) << "page " << c.page;
  }
}

TEST_F(ReaderWindow, CommandBarHasSevenNamedImageButtons) {
  Start();
  struct Button {
    int id;
    const char* name;
    const char* toolTip;
    const char* themeIcon;
  };
  const Button buttons[] = {
      {ID_PAGE_PREV, "Previous page", "Previous page (Left, Page Up)", "go-previous"},
      {ID_PLAY, "Play", "Play (Enter, Space)", "media-playback-start"},
      {ID_STOP, "Stop", "Stop (Enter, Space)", "media-playback-stop"},
      {ID_PAGE_NEXT, "Next page", "Next page (Right, Page Down; Home: page 0)", "go-next"},
      {ID_OPEN, "Open", "Open (Ctrl+D; Ctrl+O: a file from any folder)", "document-open"},
      {ID_OPTIONS, "Options", "Options (Ctrl+Comma)", "preferences-system"},
      {ID_EXIT, "Exit", "Exit (Ctrl+Q)", "application-exit"},
  };
  // With a theme installed that has the standard names (Debian's
  // adwaita-icon-theme), the buttons show its icons.
  const bool themed = QIcon::hasThemeIcon(QStringLiteral("go-previous"));
  if (!themed) std::cout << "[ info     ] no icon theme with the standard names: built-in images\n";
  for (const Button& b : buttons) {
    QAction* action = m_reader->CommandAction(b.id);
    ASSERT_NE(action, nullptr) << b.id;
    EXPECT_EQ(action->toolTip().toStdString(), b.toolTip);
    EXPECT_EQ(action->text().toStdString(), b.name);
    EXPECT_EQ(action->icon().name().toStdString(), themed ? b.themeIcon : "") << b.name;
    EXPECT_FALSE(action->icon().pixmap(64, 64).isNull()) << b.name;
  }
  EXPECT_EQ(m_reader->windowTitle(), "Slogo");
}

TEST_F(ReaderWindow, EscapeDoesNotCloseClosingExitsAndSaves) {
  WriteFile(u"\\My Documents\\x.txt", std::string(800, 'x'));
  Start();
  OpenDirectly(u"\\My Documents\\x.txt");
  m_core->NextPage();
  m_reader->show();
  QTest::keyClick(m_reader.get(), Qt::Key_Escape);
  EXPECT_TRUE(m_reader->isVisible());
  EXPECT_TRUE(m_platform.m_endCodes.empty());
  m_reader->close();
  EXPECT_EQ(m_platform.m_endCodes, std::vector<int>{0});
  EXPECT_EQ(ReadFile(u"\\windows\\slogoo.usr"), std::string("\x01\x01\x00\x00\x00\x00", 6));
}

TEST_F(ReaderWindow, ExitButtonAndHardwareKeyExit) {
  Start();
  m_reader->CommandAction(ID_EXIT)->trigger();
  EXPECT_EQ(m_platform.m_endCodes, std::vector<int>{0});
  m_hotKeys.Release(HARDWARE_KEY_EXIT);
  EXPECT_EQ(m_platform.m_endCodes.size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(m_root / "windows"));  // no document: nothing saved
}

// Reading at a device's pace, with the window's own timers: the units voiced
// are those of reading tick by tick; each is queued while the device still
// has sound and without waiting (Play would hold the window past the lead);
// each highlight shows once its unit is heard, never before.
TEST_F(ReaderWindow, ReadsAtTheDevicesPaceAndHighlightsWhatIsHeard) {
  const auto resume = [&] {
    WriteFile(u"\\My Documents\\m.txt", "Мама мыла раму, а папа читал газету. Мама мыла раму.");
    WriteFile(u"\\windows\\slogos.usr", EncodeForTest(u"\\My Documents\\m.txt"));
    WriteFile(u"\\windows\\slogoo.usr", std::string("\x01\x00\x00\x00\x00\x00", 6));
  };
  resume();
  Start();
  m_core->StartReading();
  TickWhileRunning();
  const std::vector<std::string> tickByTick = m_player.m_played;
  constexpr size_t UNITS = 40;
  ASSERT_GT(tickByTick.size(), UNITS);

  m_reader.reset();
  m_core.reset();
  resume();
  CPacedClipPlayer paced;
  CReaderServices services{paced, m_platform, m_hotKeys, m_display};
  m_core = std::make_unique<CReader>(services);
  m_reader = std::make_unique<CReaderDlg>(*m_core);
  m_reader->StartReader();
  CHighlightClips clips(paced);
  m_core->AddObserver(&clips);
  std::vector<std::pair<CClock::time_point, int>> shown;
  QObject::connect(m_reader->m_edit, &QPlainTextEdit::selectionChanged,
                   [&] { shown.emplace_back(CClock::now(), Highlighted()); });
  m_core->StartReading();
  const CClock::time_point end = CClock::now() + 30s;
  while (paced.m_played.size() < UNITS && CClock::now() < end) QTest::qWait(1);
  m_core->StopReading();
  m_core->RemoveObserver(&clips);

  ASSERT_EQ(paced.m_played.size(), UNITS);
  EXPECT_EQ(paced.m_played, std::vector(tickByTick.begin(), tickByTick.begin() + UNITS));
  for (size_t i = 1; i < UNITS; ++i) {
    EXPECT_GT(paced.m_aheadAtPlay[i], 0ms) << "the device ran dry before unit " << i;
    // The longest unit (at the slowest speed) still joins within the lead.
    EXPECT_LE(paced.m_aheadAtPlay[i] + 364ms, 800ms) << "unit " << i;
  }
  ASSERT_GT(shown.size(), 5u);
  for (const auto& [at, highlighted] : shown) {
    const auto it = clips.m_clipOf.find(highlighted);
    if (highlighted == 0 || it == clips.m_clipOf.end()) continue;
    ASSERT_LT(it->second, paced.m_starts.size());
    EXPECT_GE(at - paced.m_starts[it->second], -1ms) << "highlight " << highlighted << " early";
  }
  m_reader.reset();  // before the services it reads with
  m_core.reset();
}

}  // namespace
