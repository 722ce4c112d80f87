// The program's entry: the application object and its start operation.

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "app/clip_player.h"
#include "app/command_line.h"
#include "app/device_paths.h"
#include "app/media_controls.h"
#include "app/qt_platform.h"
#include "app/reader_app.h"
#include "device/display_escapes.h"
#include "device/hot_keys.h"
#include "ui/reader_dlg.h"

namespace {

CReaderApp theApp;

// SIGTERM, SIGINT and SIGHUP end the reader through ExitReader, like Exit:
// the handler only writes to a socket that the event loop watches.
int signalSocket[2] = {-1, -1};

void OnSignal(int) {
  const char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(signalSocket[0], &byte, 1);
}

void CatchEndSignals() {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalSocket) != 0) return;
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

// Qt aborts when it finds no display; command-line speech must work on a
// server all the same. Returns true when it chose the offscreen platform.
bool ChoosePlatform() {
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  if (set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM")) return false;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  return true;
}

// Qt's own warnings (no XDG_RUNTIME_DIR for root, what the offscreen platform
// cannot do) mean nothing to a listener; SLOGO_DEBUG shows them.
void QuietQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  static const bool verbose = std::getenv("SLOGO_DEBUG") != nullptr;
  if (!verbose && (type == QtDebugMsg || type == QtInfoMsg || type == QtWarningMsg)) return;
  std::fprintf(stderr, "%s\n", qFormatLogMessage(type, context, text).toLocal8Bit().constData());
}

// The media controls' view of the reader window.
class CReaderMediaAdapter final : public IMediaReader {
 public:
  explicit CReaderMediaAdapter(CReaderDlg& reader) : m_reader(reader) {}

  bool IsEnabled(ECommand command) const override {
    switch (command) {
      case ECommand::Play: return m_reader.IsButtonEnabled(ID_PLAY);
      case ECommand::Stop: return m_reader.IsButtonEnabled(ID_STOP);
      case ECommand::NextPage: return m_reader.IsButtonEnabled(ID_PAGE_NEXT);
      case ECommand::PreviousPage: return m_reader.IsButtonEnabled(ID_PAGE_PREV);
    }
    return false;
  }
  void Play() override {
    if (InFront()) m_reader.StartReading();
  }
  void Stop() override {
    if (InFront()) m_reader.StopReading();
  }
  void NextPage() override {
    if (InFront()) m_reader.NextPage();
  }
  void PreviousPage() override {
    if (InFront()) m_reader.PreviousPage();
  }
  void Exit() override { m_reader.ExitReader(); }
  void Raise() override {
    if (m_reader.isMinimized()) m_reader.showNormal();
    m_reader.raise();
    m_reader.activateWindow();
  }
  bool IsPlaying() const override { return m_reader.m_bPlaying != 0; }
  std::u16string DocumentPath() const override {
    return m_reader.m_bLoaded == 1 ? m_reader.m_strPath : std::u16string();
  }
  int32_t Page() const override { return m_reader.m_nPage; }
  int32_t PageCount() const override { return m_reader.m_nPageCount; }
  void SetChangeHandler(std::function<void()> changed) override {
    m_reader.SetChangeObserver(std::move(changed));
  }

 private:
  // While a dialog or message box of the reader is open its buttons cannot
  // be pressed, and the dialog's outcome (a document chosen, say) must not
  // meet a page turned or reading started underneath it.
  bool InFront() const { return QApplication::activeModalWidget() == &m_reader; }

  CReaderDlg& m_reader;
};

// The launch keys are X11 grabs on the root window. Under a Wayland
// compositor (natively, or through XWayland, where a grab sees only the keys
// of X11 windows) they cannot be had; say so once. Without a display at all
// nobody is at a keyboard, and nothing is said.
void ReportKeysWithoutX11(bool mediaControls) {
  const QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* session = std::getenv("XDG_SESSION_TYPE");
  const bool waylandSession = (wayland != nullptr && *wayland != '\0') ||
                              (session != nullptr && std::string_view(session) == "wayland");
  if (platform == QLatin1String("xcb") && !waylandSession) return;
  std::fprintf(stderr, "slogo: not an X11 session, so the launch keys cannot be taken%s\n",
               mediaControls ? "; the media keys work" : "");
}

}  // namespace

int CReaderApp::InitInstance(int argc, char** argv) {
  const bool offscreen = ChoosePlatform();
  CatchEndSignals();
  qInstallMessageHandler(QuietQtMessages);
  // Only the program's name goes to Qt: user text is never taken for a Qt
  // option such as -platform or -style.
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QApplication application(qtArgc, qtArgv);
  QApplication::setApplicationName("slogo");
  QApplication::setDesktopFileName("slogo");

  std::u16string commandLine = JoinArguments(argc, argv);
  uint8_t scratch[PAGE_SIZE];
  const bool speakCommandLine = ScanCommandText(commandLine, scratch).cmdLine != 0;
  if (offscreen && !speakCommandLine) {
    // Nobody can see the window: say why nothing seems to happen.
    std::fprintf(stderr, "slogo: no display, so the window cannot be shown; Ctrl+C ends it\n");
  }
  std::unique_ptr<IClipPlayer> player = MakeClipPlayer();
  CQtPlatform platform(*player, std::move(commandLine), HostFoldersFromEnvironment());
  std::unique_ptr<IHotKeys> hotKeys = MakeHotKeys();
  std::unique_ptr<IDisplayEscapes> display = MakeDisplayEscapes();
  CReaderServices services{*player, platform, *hotKeys, *display};
  // Ungrabs must reach the X server before _exit.
  platform.AtEnd([&hotKeys] { hotKeys.reset(); });

  CReaderDlg reader(services);
  QSocketNotifier endSignals(signalSocket[1], QSocketNotifier::Read);
  QObject::connect(&endSignals, &QSocketNotifier::activated, &reader, [&reader] {
    char byte;
    [[maybe_unused]] ssize_t n = ::read(signalSocket[1], &byte, 1);
    reader.ExitReader();
  });
  // A logout ends the reader like Exit, so the position is kept.
  QObject::connect(&application, &QGuiApplication::commitDataRequest, &reader,
                   [&reader](QSessionManager&) { reader.ExitReader(); });

  // The desktop's media controls; command-line speech is no player.
  CReaderMediaAdapter mediaReader(reader);
  std::unique_ptr<CMediaControls> media;
  if (!speakCommandLine) {
    media = std::make_unique<CMediaControls>(mediaReader);
    if (media->Register()) {
      platform.AtEnd([&media] { media->Flush(); });
    } else {
      media.reset();
    }
  }
  ReportKeysWithoutX11(media != nullptr);
  reader.DoModal();
  // The modal run ended some other way (the window system took the window):
  // end as the handheld did, without saving.
  player->Drain();
  return 0;
}

int main(int argc, char** argv) { return theApp.InitInstance(argc, argv); }
