#include "ui/reader_dlg.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <tuple>

#include "document/settings.h"
#include "platform/clip_player.h"
#include "platform/platform.h"
#include "reader/reading_speed.h"
#include "reader/sleep_timer.h"
#include "ui/chapters_dlg.h"
#include "ui/dialog_units.h"
#include "ui/files_dlg.h"
#include "ui/images.h"
#include "ui/options_dlg.h"
#include "ui/page_dlg.h"
#include "ui/scan_events.h"

namespace {

struct CCommandButton {
  int id;
  ECommandImage image;
  const char* name;       // accessible name; the tooltip with the keys
  const char* keys;       // the keys that do the same, for the tooltip
  const char* themeIcon;  // the desktop icon theme's standard name
};

// IDR_COMMANDBAR, in bar order.
constexpr CCommandButton COMMAND_BAR[] = {
    {ID_PAGE_PREV, ECommandImage::PagePrev, "Previous page", "Left, Page Up", "go-previous"},
    {ID_PLAY, ECommandImage::Play, "Play", "Enter, Space", "media-playback-start"},
    {ID_STOP, ECommandImage::Stop, "Stop", "Enter, Space", "media-playback-stop"},
    {ID_PAGE_NEXT, ECommandImage::PageNext, "Next page", "Right, Page Down; Home: page 0",
     "go-next"},
    {ID_OPEN, ECommandImage::Open, "Open", "Ctrl+D; Ctrl+O: a file from any folder",
     "document-open"},
    {ID_OPTIONS, ECommandImage::Options, "Options", "Ctrl+Comma", "preferences-system"},
    {ID_EXIT, ECommandImage::Exit, "Exit", "Ctrl+Q", "application-exit"},
};

// Where no desktop names an icon theme, the system's default one: the
// "default" theme, which inherits it; and where the platform gives no folders
// to look for themes in (the offscreen one), the standard XDG ones.
void UseDesktopIconTheme() {
  static bool done = false;
  if (done) return;
  done = true;
  const QStringList paths = QIcon::themeSearchPaths();
  if (std::all_of(paths.begin(), paths.end(), [](const QString& p) { return p.startsWith(':'); })) {
    QStringList folders = {QDir::homePath() + QStringLiteral("/.icons")};
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    folders << (dataHome.isEmpty() ? QDir::homePath() + QStringLiteral("/.local/share")
                                   : dataHome) +
                   QStringLiteral("/icons");
    const QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    for (const QString& dir :
         (dataDirs.isEmpty() ? QStringLiteral("/usr/local/share:/usr/share") : dataDirs)
             .split(':', Qt::SkipEmptyParts)) {
      folders << dir + QStringLiteral("/icons");
    }
    QIcon::setThemeSearchPaths(folders + paths);
  }
  // With no theme named nothing is looked up at all: hicolor is the one
  // every theme builds on.
  if (QIcon::themeName().isEmpty()) QIcon::setThemeName(QStringLiteral("hicolor"));
  const QString fallback = QIcon::fallbackThemeName();
  if (QIcon::themeName() == QLatin1String("hicolor") &&
      (fallback.isEmpty() || fallback == QLatin1String("hicolor"))) {
    QIcon::setFallbackThemeName(QStringLiteral("default"));
  }
}

// The button's image from the desktop's icon theme where it has the name,
// else the built-in one.
QIcon CommandIcon(const CCommandButton& button) {
  UseDesktopIconTheme();
  const QString name = QLatin1String(button.themeIcon);
  return QIcon::hasThemeIcon(name) ? QIcon::fromTheme(name) : CommandImage(button.image);
}

const QColor HIGHLIGHT(26, 95, 154);

// What assistive technology hears of each command beside its name (then its
// keys, as the tooltip names them), and the key of the commands the reader's
// own keys leave out, so that every command can be given without a mouse.
struct CCommandAccess {
  int id;
  const char* what;
  const char* shortcut;  // nullptr: keys of the reader's own
};
constexpr CCommandAccess COMMAND_ACCESS[] = {
    {ID_PAGE_PREV, "Turns back one page", nullptr},
    {ID_PLAY, "Reads the page aloud from the highlight", nullptr},
    {ID_STOP, "Pauses the reading, keeping the place", nullptr},
    {ID_PAGE_NEXT, "Turns to the next page", nullptr},
    {ID_OPEN, "Chooses a document from My Documents", "Ctrl+D"},
    {ID_OPTIONS, "Literal reading, speed and sleep timer", "Ctrl+,"},
    {ID_EXIT, "Saves the place and ends Slogo", "Ctrl+Q"},
};
constexpr const char* PAGE_BUTTON_KEY = "Ctrl+G";

// The page's words, as the desktop's media controls say them too.
QString PageOfCount(uint32_t page, int32_t count) {
  return QStringLiteral("Page %1 of %2").arg(page).arg(count);
}

// The reading timer's ticks wait while more than this is ahead of the
// listener: with the longest unit (364 ms, at the slowest speed) added, the
// player still takes it without waiting, so the event loop stays free to
// show the highlight on time.
constexpr std::chrono::milliseconds READ_AHEAD{400};
// How often a highlight whose time the player cannot tell yet is looked at
// again.
constexpr std::chrono::milliseconds HEARD_POLL{10};
// How long a highlight's time, as the player told it, is trusted before it
// is asked again: about one unit.
constexpr std::chrono::milliseconds HEARD_RECHECK{250};
// A reading tick due this close to a highlight goes with the highlight's
// wakeup instead of one of its own: up to TICK_EARLY before it is due (the
// longest unit still joins without a wait) or TICK_LATE after it (still far
// more ahead of the listener than the device needs).
constexpr std::chrono::milliseconds TICK_EARLY{30};
constexpr std::chrono::milliseconds TICK_LATE{60};
// How often a document asked for inside a page load looks for its end.
constexpr int OPEN_AFTER_LOAD_MS = 50;

// Colours of IDC_TEXT: blue (COLORREF 0x00FF0000) on white.
void ControlColors(QWidget* control) {
  if (control->property("controlId").toInt() != IDC_TEXT) return;
  QPalette palette = control->palette();
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::Text, QColor(0, 0, 255));
    palette.setColor(group, QPalette::Base, Qt::white);
  }
  // The text already read: white on a blue dark enough for a contrast of
  // 6.7:1 (the style's own blue gives 3.7:1), the same without the focus so
  // that the highlight stays visible.
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::Highlight, HIGHLIGHT);
    palette.setColor(group, QPalette::HighlightedText, Qt::white);
  }
  control->setPalette(palette);
}

}  // namespace

CReaderDlg::CReaderDlg(CReader& reader, QWidget* parent) : CDialog(parent), m_reader(reader) {
  m_hIcon = MainIcon();
  BindControls();
  CreateCommandBar();
  m_readTimer = new QTimer(this);
  m_readTimer->setInterval(READ_TIMER_MS);
  // Never early: a tick that finds the queue still full is a wakeup for
  // nothing.
  m_readTimer->setTimerType(Qt::PreciseTimer);
  connect(m_readTimer, &QTimer::timeout, this,
          [this] { ReadTickIfDue(std::chrono::milliseconds(0)); });
  m_heardTimer = new QTimer(this);
  m_heardTimer->setSingleShot(true);
  m_heardTimer->setTimerType(Qt::PreciseTimer);
  connect(m_heardTimer, &QTimer::timeout, this, &CReaderDlg::OnHeardTimer);
  m_scanEvents = new CScanEvents(m_readTimer, this);
  m_openAfterLoad = new QTimer(this);
  m_openAfterLoad->setSingleShot(true);
  m_openAfterLoad->setInterval(OPEN_AFTER_LOAD_MS);
  connect(m_openAfterLoad, &QTimer::timeout, this, [this] {
    if (m_reader.InPageLoad()) {
      m_openAfterLoad->start();
    } else if (m_fileAfterLoad) {
      const std::filesystem::path host = std::move(*m_fileAfterLoad);
      m_fileAfterLoad.reset();
      OpenFile(host);
    } else {
      m_reader.OpenDeferredDocument();
    }
  });
  m_reader.SetScanProgress([this] {
    const bool goOn = m_scanEvents->LetEventsThrough();
    // A document the core was asked to open meanwhile waits for the load.
    if (m_reader.HasDeferredDocument() && !m_openAfterLoad->isActive()) m_openAfterLoad->start();
    return goOn;
  });
  qApp->installEventFilter(this);
  m_reader.AttachView(this);
  m_reader.AddObserver(this);
}

CReaderDlg::~CReaderDlg() {
  m_reader.RemoveObserver(this);
  m_reader.AttachView(nullptr);
  m_reader.SetScanProgress(nullptr);  // it lets this window's events through
  qApp->removeEventFilter(this);
}

bool CReaderDlg::StartReader() {
  setWindowIcon(m_hIcon);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  return m_reader.StartReader();
}

void CReaderDlg::BindControls() {
  setWindowTitle("Slogo");
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  setSizeGripEnabled(true);

  m_progress = new QProgressBar(this);
  m_progress->setProperty("controlId", IDC_PROGRESS);
  m_progress->setTextVisible(false);
  m_progress->setRange(0, 1);
  m_progress->setValue(0);
  m_progress->setAccessibleName("Position in the document");

  m_btnPage = new QPushButton(this);
  m_btnPage->setProperty("controlId", IDC_PAGE);
  m_btnPage->setFocusPolicy(Qt::NoFocus);  // no tab stop
  m_btnPage->setAutoDefault(false);        // Enter belongs to Play and Stop
  m_btnPage->setDefault(false);
  m_btnPage->setAccessibleName("Page");
  m_btnPage->setToolTip("Go to page");
  m_btnPage->setAccessibleDescription("Opens the keypad to go to a page; key Ctrl+G");

  m_edit = new CPageText(this);
  m_edit->setProperty("controlId", IDC_TEXT);
  m_edit->setReadOnly(true);
  m_edit->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
  m_edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Lines wrap at words for the eye only (the page and its voice are the
  // core's); a page that does not fit scrolls.
  m_edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  m_edit->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  m_edit->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  m_edit->setTabChangesFocus(true);
  m_edit->setAccessibleName("Page text");
  m_edit->setAccessibleDescription("The page as shown; what has been read is selected");
  QFont font = m_edit->font();
  font.setPointSize(std::max(font.pointSize(), 12));
  m_edit->setFont(font);
  m_nBaseTextPx = QFontInfo(font).pixelSize();

  // The template's rows: the bar (116 units) and the button (23 units) on top,
  // 9 units high, the text (146 units) below.
  auto* top = new QHBoxLayout;
  top->setSpacing(0);
  top->addWidget(m_progress, 116);
  top->addWidget(m_btnPage, 23);
  m_progress->setMinimumHeight(9 * DIALOG_UNIT_PX);
  m_btnPage->setMinimumHeight(9 * DIALOG_UNIT_PX);
  // The row is shared by the stretch factors alone: were the button's size
  // hint taken, it would grow with its first text and the bar would shrink
  // when the first page loads. Seven digits fit in any case.
  m_progress->setSizePolicy(QSizePolicy::Ignored, m_progress->sizePolicy().verticalPolicy());
  m_btnPage->setSizePolicy(QSizePolicy::Ignored, m_btnPage->sizePolicy().verticalPolicy());
  m_btnPage->setMinimumWidth(m_btnPage->fontMetrics().horizontalAdvance(QStringLiteral("0000000")) +
                             4 * DIALOG_UNIT_PX);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addLayout(top, 9);
  column->addWidget(m_edit, 146);

  for (QWidget* control : {static_cast<QWidget*>(m_edit), static_cast<QWidget*>(m_btnPage),
                           static_cast<QWidget*>(m_progress)}) {
    ControlColors(control);
  }
  connect(m_btnPage, &QPushButton::clicked, this, [this] { GoToPage(); });
  resize(140 * DIALOG_UNIT_PX, 159 * DIALOG_UNIT_PX);

  // The first start, with nothing open: how to open a document, in the page
  // area, over the text (which stays the page the core shows).
  m_hint =
      new QLabel(QStringLiteral("Open a document: the Open button, Ctrl+O, or drop a file here."),
                 m_edit->viewport());
  m_hint->setObjectName(QStringLiteral("openHint"));
  m_hint->setWordWrap(true);
  m_hint->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Grey, not the page's blue: it is no text of a document. (The label
  // draws with the page's Text role, inherited from the text control.)
  QPalette hintPalette = m_hint->palette();
  for (auto role : {QPalette::WindowText, QPalette::Text}) {
    hintPalette.setColor(role, QColor(96, 96, 96));
  }
  m_hint->setPalette(hintPalette);
  auto* hintColumn = new QVBoxLayout(m_edit->viewport());
  hintColumn->addWidget(m_hint);
  hintColumn->addStretch();
  m_hint->hide();
}

void CReaderDlg::ShowHintWhileIdle() {
  m_hint->setVisible(m_reader.State().m_bLoaded == 0 && m_reader.State().m_bCmdLine == 0);
}

void CReaderDlg::CreateCommandBar() {
  m_commandBar = new QToolBar(this);
  m_commandBar->setObjectName("commandBar");
  m_commandBar->setMovable(false);
  m_commandBar->setFloatable(false);
  m_commandBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  m_commandBar->setIconSize(QSize(32, 30));
  m_commandBar->setAccessibleName("Commands");
  for (const CCommandButton& button : COMMAND_BAR) {
    QAction* action = m_commandBar->addAction(CommandIcon(button), button.name);
    action->setToolTip(button.keys ? QStringLiteral("%1 (%2)").arg(button.name, button.keys)
                                   : QString(button.name));
    action->setData(button.id);
    m_commands[button.id] = action;
    const int id = button.id;
    // The message map.
    connect(action, &QAction::triggered, this, [this, id] {
      switch (id) {
        case ID_EXIT:
          m_reader.ExitReader();
          break;
        case ID_OPEN:
          OpenDocument();
          break;
        case ID_PLAY:
          m_reader.StartReading();
          break;
        case ID_PAGE_PREV:
          m_reader.PreviousPage();
          break;
        case ID_PAGE_NEXT:
          m_reader.NextPage();
          break;
        case ID_OPTIONS:
          ShowOptions();
          break;
        case ID_STOP:
          m_reader.StopReading();
          break;
      }
    });
  }
  // The bar keeps the focus out of its buttons, so that Enter stays Play and
  // Stop and the keys keep reaching the text.
  for (QWidget* child : m_commandBar->findChildren<QWidget*>()) child->setFocusPolicy(Qt::NoFocus);
  layout()->addWidget(m_commandBar);

  // Beside the bar: Ctrl+O, a file from any folder, offered when Open is; and
  // a file dropped on the window (not on the text, which would take it in).
  auto* openFile = new QAction(QStringLiteral("Open a file"), this);
  openFile->setShortcut(QKeySequence::Open);
  connect(openFile, &QAction::triggered, this, [this] {
    if (m_reader.IsButtonEnabled(ID_OPEN)) OpenFileDialog();
  });
  addAction(openFile);
  struct CSizeKey {
    QList<QKeySequence> keys;
    int steps;  // 0: back to the size that follows the window
  };
  for (const CSizeKey& size :
       {CSizeKey{{QKeySequence::ZoomIn, QKeySequence(Qt::CTRL | Qt::Key_Equal)}, 1},
        CSizeKey{{QKeySequence::ZoomOut}, -1}, CSizeKey{{QKeySequence(Qt::CTRL | Qt::Key_0)}, 0}}) {
    auto* action = new QAction(this);
    action->setShortcuts(size.keys);
    connect(action, &QAction::triggered, this,
            [this, steps = size.steps] { ChangeTextSize(steps == 0 ? -m_nTextSize : steps); });
    addAction(action);
  }
  setAcceptDrops(true);
  m_edit->setAcceptDrops(false);

  for (const CCommandAccess& access : COMMAND_ACCESS) {
    QAction* action = CommandAction(access.id);
    const auto bar = std::find_if(std::begin(COMMAND_BAR), std::end(COMMAND_BAR),
                                  [&](const CCommandButton& b) { return b.id == access.id; });
    if (QWidget* button = m_commandBar->widgetForAction(action)) {
      button->setAccessibleName(action->text());
      button->setAccessibleDescription(
          bar->keys ? QStringLiteral("%1; keys %2").arg(access.what, bar->keys)
                    : QString::fromLatin1(access.what));
    }
    if (access.shortcut != nullptr) action->setShortcut(QKeySequence(access.shortcut));
  }
  auto* goToPage = new QAction(QStringLiteral("Go to page"), this);
  goToPage->setShortcut(QKeySequence(PAGE_BUTTON_KEY));
  connect(goToPage, &QAction::triggered, this, [this] {
    if (m_btnPage->isEnabled()) GoToPage();
  });
  addAction(goToPage);
}

void CReaderDlg::CommandEnabled(int commandId, bool enable) {
  ShowHintWhileIdle();
  if (commandId == IDC_PAGE) {
    m_btnPage->setEnabled(enable);
  } else if (QAction* action = CommandAction(commandId)) {
    action->setEnabled(enable);
  }
}

void CReaderDlg::PageChanged(uint32_t page, int32_t pageCount, int32_t value, int32_t maximum) {
  m_btnPage->setText(QString::number(page));
  m_nShownPage = page;
  ShowWhatIsRead();
  m_btnPage->setAccessibleName(PageOfCount(page, pageCount));
  m_progress->setRange(0, maximum);
  m_progress->setValue(value);
  // The bar shows no text; its value in words is for assistive technology.
  m_progress->setAccessibleDescription(PageOfCount(static_cast<uint32_t>(value), maximum));
}

bool CReaderDlg::IsScanning() const { return m_scanEvents->Inside(); }

QAction* CReaderDlg::CommandAction(int commandId) const {
  const auto it = m_commands.find(commandId);
  return it == m_commands.end() ? nullptr : it->second;
}

void CReaderDlg::PageShown(const char32_t* shown, int count) {
  QString text;
  std::vector<int> positions(1, 0);
  for (int i = 0; i < count && shown[i] != 0; ++i) {
    char32_t c = shown[i];
    // The text document would fold CR LF into one line break; a zero-width
    // space keeps one character per page byte, so the highlight stays exact.
    if (c == U'\r' && i + 1 < count && shown[i + 1] == U'\n') c = 0x200B;
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    const char32_t one[] = {c};
    text += QString::fromUcs4(one, 1);
    positions.push_back(text.size());
  }
  ShowWhenHeard({m_reader.Services().player.NextClip(), text, std::move(positions)});
  // A new page drops what was queued: its first tick comes at once.
  if (m_readTimer->isActive() && m_readTimer->interval() != READ_TIMER_MS) {
    m_readTimer->start(READ_TIMER_MS);
  }
}

void CReaderDlg::SetPageText(const QString& text) {
  m_edit->setPlainText(text);
  ShowHintWhileIdle();
  // Keep each line's shaped glyphs for the page's pictures (ui/page_text.h),
  // drawn twice, from the first draw on: the text is laid out once.
  QTextDocument* document = m_edit->document();
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
    block.layout()->setCacheEnabled(true);
  }
}

void CReaderDlg::ReadTickIfDue(std::chrono::milliseconds early) {
  IClipPlayer& player = m_reader.Services().player;
  if (player.Ahead() <= READ_AHEAD + early) m_reader.ReadTick(READ_TIMER_ID);
  if (!m_readTimer->isActive()) return;  // the tick stopped reading
  // While more than enough is queued, the next tick comes when the listener
  // is READ_AHEAD from its end (looked at again after READ_AHEAD at most),
  // not every READ_TIMER_MS only to find the queue still full.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(player.Ahead() - READ_AHEAD);
  int interval =
      static_cast<int>(std::clamp<int64_t>(wait.count(), READ_TIMER_MS, READ_AHEAD.count()));
  // A highlight due about then ticks too (OnHeardTimer): this timer only
  // stands by, for a highlight that moves or goes.
  if (m_heardTimer->isActive()) {
    const int heard = m_heardTimer->remainingTime();
    if (heard >= interval - TICK_EARLY.count() && heard <= interval + TICK_LATE.count()) {
      interval += static_cast<int>(TICK_LATE.count());
    }
  }
  m_readTimer->start(interval);
}

void CReaderDlg::OnHeardTimer() {
  ShowHeard();
  // Not inside a page load's scan, where the reading timer's ticks wait too.
  if (m_readTimer->isActive() && !IsScanning()) ReadTickIfDue(TICK_EARLY);
}

void CReaderDlg::HighlightMoved(int32_t index) {
  ShowWhenHeard({m_reader.Services().player.NextClip(), std::nullopt, {}, index});
}

void CReaderDlg::ShowWhenHeard(CHeard heard) {
  m_heard.push_back(std::move(heard));
  ShowHeard();
}

void CReaderDlg::ShowHeard() {
  IClipPlayer& player = m_reader.Services().player;
  std::optional<std::chrono::steady_clock::duration> until;
  std::optional<int32_t> highlight;  // only the last of those due is painted
  while (!m_heard.empty()) {
    until = player.UntilHeard(m_heard.front().clip);
    if (!until || *until > std::chrono::milliseconds(1)) break;
    CHeard heard = std::move(m_heard.front());
    m_heard.pop_front();
    if (heard.text) {
      highlight.reset();
      m_textPositions = std::move(heard.positions);
      SetPageText(*heard.text);
    } else {
      highlight = heard.index;
    }
  }
  if (highlight) PaintHighlight(*highlight);
  if (m_heard.empty()) {
    m_heardTimer->stop();
    return;
  }
  const auto wait = until ? std::chrono::ceil<std::chrono::milliseconds>(*until) : HEARD_POLL;
  m_heardTimer->start(std::clamp(wait, std::chrono::milliseconds(1), HEARD_RECHECK));
}

void CReaderDlg::PaintHighlight(int32_t index) {
  m_edit->setFocus();
  const int last = static_cast<int>(m_textPositions.size()) - 1;
  const int position = m_textPositions.empty() ? 0 : m_textPositions[std::clamp(index, 0, last)];
  QTextCursor cursor = m_edit->textCursor();
  // The usual step: the selection from the page's start grows by one unit.
  const bool bFromStart = std::min(cursor.anchor(), cursor.position()) == 0;
  if (bFromStart && cursor.anchor() == 0 && cursor.position() == position) return;
  const QRect before = m_edit->cursorRect();
  QScrollBar* scroll = m_edit->verticalScrollBar();
  const int nScroll = scroll->value();
  cursor.setPosition(0);
  cursor.setPosition(position, QTextCursor::KeepAnchor);
  m_edit->setTextCursor(cursor);
  m_edit->ensureCursorVisible();
  // The unit is sounding now: paint at once what changed, the lines between
  // the old end of the selection and the new one; all of it only when the
  // text scrolled or the selection was somewhere else.
  QWidget* view = m_edit->viewport();
  if (!bFromStart || scroll->value() != nScroll) {
    view->repaint();
    return;
  }
  const QRect after = m_edit->cursorRect();
  if (before.top() == after.top()) {
    // Within one line: only the unit's own glyphs change.
    const int left = std::min(before.left(), after.left());
    const int right = std::max(before.right(), after.right());
    view->repaint(QRect(left, before.top(), right - left + 1, before.height()));
    return;
  }
  const int top = std::min(before.top(), after.top());
  const int bottom = std::max(before.bottom(), after.bottom());
  view->repaint(QRect(0, top, view->width(), bottom - top + 1));
}

// The dialogs: each runs modally and hands its outcome to the core.

void CReaderDlg::OpenDocument() {
  CFilesDlg chooser(m_reader.Services().platform, this);
  std::map<std::u16string, int32_t> pages;
  for (const CDocumentPlace& place : m_reader.SavedPlaces()) pages.emplace(place.path, place.page);
  chooser.SetSavedPlaces(std::move(pages));
  if (chooser.DoModal() != IDOK || chooser.m_bChosen != 1) return;
  m_reader.OpenDocument(chooser.m_strSelected);
}

void CReaderDlg::OpenFileDialog() {
  if (m_reader.State().m_bCmdLine == 1) return;
  const std::optional<std::filesystem::path> documents =
      m_reader.Services().platform.HostPath(u"\\My Documents");
  QFileDialog dialog(this, QStringLiteral("Open a document"),
                     documents ? QFile::decodeName(documents->c_str()) : QString(),
                     QStringLiteral("Documents and books (*.txt *.TXT *.fb2 *.FB2 *.fb2.zip "
                                    "*.epub *.EPUB);;All files (*)"));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  OpenFile(QFile::encodeName(dialog.selectedFiles().constFirst()).toStdString());
}

void CReaderDlg::OpenFile(const std::filesystem::path& host) {
  if (m_reader.State().m_bCmdLine == 1) return;  // command-line speech opens nothing
  if (m_reader.InPageLoad()) {
    // The page being loaded must be shown under its own document's path
    // first; the last file asked for opens after it.
    m_fileAfterLoad = host;
    m_openAfterLoad->start();
    return;
  }
  // Open is not offered while reading: reading stops, as Stop would.
  if (m_reader.State().m_bPlaying == 1) m_reader.StopReading();
  const std::optional<std::u16string> device = m_reader.Services().platform.DevicePath(host);
  if (!device) {
    m_reader.MessageBox(
        QFile::decodeName(host.c_str()).toStdString() + "\nSlogo cannot open a file of that name.",
        "Error 1024b");
    return;
  }
  m_reader.OpenDocument(*device);
}

// A file dragged from a file manager: the first local one opens.
void CReaderDlg::dragEnterEvent(QDragEnterEvent* event) {
  if (m_reader.State().m_bCmdLine == 0 && event->mimeData()->hasUrls() &&
      !event->mimeData()->urls().isEmpty() &&
      event->mimeData()->urls().constFirst().isLocalFile()) {
    event->acceptProposedAction();
  }
}

void CReaderDlg::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (urls.isEmpty() || !urls.constFirst().isLocalFile()) return;
  event->acceptProposedAction();
  OpenFile(QFile::encodeName(urls.constFirst().toLocalFile()).toStdString());
}

void CReaderDlg::SetSettings(CSettings* settings) {
  m_settings = settings;
  if (m_settings != nullptr) m_nTextSize = m_settings->Get(SETTING_TEXT_SIZE);
  FitTextSize();
}

void CReaderDlg::ChangeTextSize(int steps) {
  const int size = std::clamp(m_nTextSize + steps, SETTING_TEXT_SIZE.least, SETTING_TEXT_SIZE.most);
  if (size == m_nTextSize) return;
  m_nTextSize = size;
  FitTextSize();
  if (m_settings != nullptr) {
    m_settings->Set(SETTING_TEXT_SIZE, m_nTextSize);
    if (const std::string error = m_settings->Save(); !error.empty()) {
      m_reader.Services().platform.Report(error);
    }
  }
}

void CReaderDlg::FitTextSize() {
  // A Russian sentence's mean letter width and the line height, per pixel of
  // font size; a page of PAGE_SIZE characters then fills PAGE_FILL of the
  // area, the rest left to lines that wrap short and to paragraph ends.
  constexpr double PAGE_FILL = 0.7;
  constexpr int PROBE_PX = 100;
  QFont probe = m_edit->font();
  probe.setPixelSize(PROBE_PX);
  const QFontMetricsF metrics(probe);
  const QString sample = QStringLiteral("Мама мыла раму, а папа читал книгу вслух. ");
  const double width = metrics.horizontalAdvance(sample) / sample.size() / PROBE_PX;
  const double height = metrics.lineSpacing() / PROBE_PX;
  const QRect area = m_edit->contentsRect();
  const double margin = 2 * m_edit->document()->documentMargin();
  const double fit = std::sqrt(std::max(0.0, (area.width() - margin) * (area.height() - margin)) *
                               PAGE_FILL / (PAGE_SIZE * width * height));
  const double px = std::max<double>(m_nBaseTextPx, fit) * std::pow(1.1, m_nTextSize);
  QFont font = m_edit->font();
  const int size = std::clamp(static_cast<int>(std::lround(px)), 6, 1000);
  if (QFontInfo(font).pixelSize() == size && font.pixelSize() == size) return;
  font.setPixelSize(size);
  m_edit->setFont(font);
}

void CReaderDlg::GoToPage() {
  CPageDlg keypad(this);
  if (keypad.DoModal() == IDOK) m_reader.GoToPage(keypad.m_nNumber);
}

void CReaderDlg::ShowOptions() {
  COptionsDlg options(this);
  options.m_bLiteral = m_reader.State().m_bLiteral;
  if (m_speed != nullptr) options.m_nSpeedPercent = m_speed->Percent();
  if (m_sleep != nullptr) options.m_nSleepLength = m_sleep->Length();
  options.m_bChapters = !m_reader.Facts().chapters.empty();
  if (options.DoModal() != IDOK) return;  // the box's changes are dropped
  m_reader.SetLiteral(options.m_bLiteral);
  if (m_speed != nullptr) m_speed->Set(options.m_nSpeedPercent);
  if (m_sleep != nullptr && options.m_nSleepLength != m_sleep->Length()) {
    m_sleep->SetLength(options.m_nSleepLength);
  }
}

void CReaderDlg::ShowChapters() {
  if (m_reader.State().m_bLoaded != 1 || m_reader.Facts().chapters.empty()) return;
  CChaptersDlg contents(m_reader.Facts().chapters, m_reader.CurrentChapter(), this);
  if (contents.DoModal() == IDOK) m_reader.GoToChapter(contents.m_nChosen);
}

namespace {

// "h:mm:ss" of `samples` at `rate` a second.
QString SpeechTime(int64_t samples, int rate) {
  const int64_t seconds = samples / rate;
  return QStringLiteral("%1:%2:%3")
      .arg(seconds / 3600)
      .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
      .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

void CReaderDlg::ShowWhatIsRead() {
  const bool open = m_reader.State().m_bLoaded == 1;
  const QString title = open ? QString::fromStdString(m_reader.Facts().title) : QString();
  const QString windowTitle =
      title.isEmpty() ? QStringLiteral("Slogo") : title + QStringLiteral(" \u2014 Slogo");
  if (windowTitle != this->windowTitle()) setWindowTitle(windowTitle);
  ShowPageToolTip();
}

// The chapter at the reader's place and the speech time left, as lines of
// the page button's tooltip; empty when neither is known.
QString CReaderDlg::ChapterToolTip() const {
  if (m_reader.State().m_bLoaded != 1) return {};
  QString lines;
  const int chapter = m_reader.CurrentChapter();
  if (chapter >= 0) {
    lines += QLatin1Char('\n') +
             QString::fromStdString(m_reader.Facts().chapters[static_cast<size_t>(chapter)].title);
  }
  const int64_t position = m_reader.SpeechPosition();
  const int64_t total = m_reader.SpeechTotal();
  const int rate = m_reader.SpeechRate();
  if (position >= 0 && total >= position && rate > 0) {
    lines += QLatin1Char('\n');
    const int64_t chapterEnd = m_reader.ChapterSpeechEnd(chapter);
    if (chapter >= 0 && chapterEnd >= position) {
      lines += SpeechTime(chapterEnd - position, rate) + QStringLiteral(" left in the chapter, ");
    }
    lines += SpeechTime(total - position, rate) + QStringLiteral(" left in the document");
  }
  return lines;
}

void CReaderDlg::SpeechTimed() { ShowWhatIsRead(); }

void CReaderDlg::SetReadTimer() { m_readTimer->start(READ_TIMER_MS); }
void CReaderDlg::KillReadTimer() { m_readTimer->stop(); }
bool CReaderDlg::IsReadTimerRunning() const { return m_readTimer->isActive(); }

bool CReaderDlg::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (watched == m_edit && type == QEvent::Resize)
    FitTextSize();  // seen as the application's filter
  if ((type != QEvent::KeyPress && type != QEvent::KeyRelease) || !watched->isWidgetType()) {
    return false;
  }
  auto* widget = static_cast<QWidget*>(watched);
  if (widget->window() != this) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  // A key a widget ignores is offered to its parents, and the application's
  // filters see it again each time: act on its first receiver only. Qt
  // delivers every key of a window in one event object, so the address alone
  // does not tell a new key (an auto-repeated key-down, another arrow) from
  // the last one going up: only the last one goes on to a parent of the
  // widget that saw it, with the same key and time.
  const bool propagated = event == m_lastKeyEvent && type == m_lastKeyType &&
                          key->key() == m_nLastKey && key->timestamp() == m_nLastKeyTime &&
                          m_lastKeyVisited && widget != m_lastKeyVisited &&
                          widget->isAncestorOf(m_lastKeyVisited);
  m_lastKeyVisited = widget;
  if (propagated) return false;
  m_lastKeyEvent = event;
  m_lastKeyType = type;
  m_nLastKey = key->key();
  m_nLastKeyTime = key->timestamp();

  // T: the table of contents, for a document that has one.
  if (key->key() == Qt::Key_T && key->modifiers() == Qt::NoModifier && !key->isAutoRepeat() &&
      m_reader.State().m_bLoaded == 1 && !m_reader.Facts().chapters.empty()) {
    if (type == QEvent::KeyPress) ShowChapters();
    return false;
  }

  int vk = 0;
  switch (key->key()) {
    case Qt::Key_Left:
      vk = VK_LEFT;
      break;
    case Qt::Key_Right:
      vk = VK_RIGHT;
      break;
    case Qt::Key_PageUp:
      vk = VK_PRIOR;
      break;
    case Qt::Key_PageDown:
      vk = VK_NEXT;
      break;
    case Qt::Key_Home:
      vk = VK_HOME;
      break;
    case Qt::Key_Space:
      vk = VK_SPACE;
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      vk = VK_RETURN;
      break;
    default:
      if (type == QEvent::KeyPress) ListeningKey(*key);
      return false;
  }
  // Auto-repeat sends release-press pairs; only the presses are key-downs of
  // a held key, and only the last release is the key-up.
  if (type == QEvent::KeyRelease && key->isAutoRepeat()) return false;
  // An Enter whose press closed another window (a message box's OK) must
  // not start reading with its release here.
  if (vk == VK_RETURN) {
    const bool acts = m_enter.Acts(type == QEvent::KeyPress, false);
    if (type == QEvent::KeyRelease && !acts) return false;
  }
  const CReaderState& state = m_reader.State();
  const auto before = std::tuple(state.m_strPath, state.m_nPage, state.m_nCursor, state.m_bPlaying,
                                 state.m_bLoaded);
  m_reader.TranslateKeys({type == QEvent::KeyPress ? WM_KEYDOWN : WM_KEYUP, vk});
  // The key goes on to the text, whose caret it moves, unless the reader did
  // nothing with it (Left on the first page, Right on the last) while the
  // text shows what has been read: the caret would collapse that selection.
  const bool ignored = before == std::tuple(state.m_strPath, state.m_nPage, state.m_nCursor,
                                            state.m_bPlaying, state.m_bLoaded);
  return ignored && m_edit->textCursor().hasSelection();
}

void CReaderDlg::closeEvent(QCloseEvent* event) {
  // The title bar's close button, Alt+F4 and a logout end the reader the way
  // Exit does, so the reading position is saved.
  event->ignore();
  m_reader.ExitReader();
}

// Escape does not close the reader; nothing ends it but CReader::ExitReader.
void CReaderDlg::reject() {}
void CReaderDlg::accept() {}

// --- Listening controls -----------------------------------------------------

void CReaderDlg::SetReadingSpeed(CReadingSpeed* speed) {
  m_speed = speed;
  if (m_speed != nullptr) {
    m_speed->AddChangeHandler([this] { ShowPageToolTip(); });
  }
  ShowPageToolTip();
}

void CReaderDlg::ShowPageToolTip() {
  QString tip = m_nShownPage < 0 ? QStringLiteral("Go to page")
                                 : PageOfCount(static_cast<uint32_t>(m_nShownPage),
                                               m_reader.State().m_nPageCount);
  if (m_nShownPage >= 0) tip += ChapterToolTip();
  if (m_speed != nullptr) {
    tip += QStringLiteral("\nSpeed ") + QString::fromStdString(SpeedText(m_speed->Percent()));
  }
  if (m_sleep != nullptr && m_sleep->Length() != 0) {
    tip += QStringLiteral("\n") + QString::fromStdString(m_sleep->Describe());
  }
  m_btnPage->setToolTip(tip);
}

void CReaderDlg::SetSleepTimer(CSleepTimer* timer) {
  m_sleep = timer;
  if (m_sleepTip == nullptr) {
    m_sleepTip = new QTimer(this);
    m_sleepTip->setInterval(1000);
    connect(m_sleepTip, &QTimer::timeout, this, [this] { ShowPageToolTip(); });
  }
  if (m_sleep != nullptr) {
    m_sleep->AddChangeHandler([this] {
      if (m_sleep->Running()) {
        m_sleepTip->start();
      } else {
        m_sleepTip->stop();
      }
      ShowPageToolTip();
    });
  }
  ShowPageToolTip();
}

bool CReaderDlg::ListeningKey(const QKeyEvent& key) {
  if (m_speed == nullptr || key.modifiers() & (Qt::ControlModifier | Qt::AltModifier)) {
    return false;
  }
  // The same keys in a Russian layout: Х, Ъ and Ы.
  switch (key.key()) {
    case Qt::Key_BracketLeft:
    case 0x0425:
      m_speed->Slower();
      return true;
    case Qt::Key_BracketRight:
    case 0x042A:
      m_speed->Faster();
      return true;
    case Qt::Key_S:
    case 0x042B:
      if (m_sleep == nullptr || key.modifiers() & Qt::ShiftModifier) return false;
      m_sleep->CycleLength();
      return true;
    default:
      return false;
  }
}
