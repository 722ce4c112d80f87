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

#include "app/reader_app.h"
#include "device/display_escapes.h"
#include "device/hot_keys.h"
#include "platform/clip_player.h"
#include "platform/device_paths.h"
#include "platform/qt_platform.h"
#include "reader/command_line.h"
#include "reader/reader.h"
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
  if (offscreen && ScanCommandText(commandLine, scratch).cmdLine == 0) {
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

  CReader reader(services);
  CReaderDlg window(reader);
  platform.SetMessageOwner(&window);
  QSocketNotifier endSignals(signalSocket[1], QSocketNotifier::Read);
  QObject::connect(&endSignals, &QSocketNotifier::activated, &window, [&reader] {
    char byte;
    [[maybe_unused]] ssize_t n = ::read(signalSocket[1], &byte, 1);
    reader.ExitReader();
  });
  // A logout ends the reader like Exit, so the position is kept.
  QObject::connect(&application, &QGuiApplication::commitDataRequest, &window,
                   [&reader](QSessionManager&) { reader.ExitReader(); });
  window.DoModal();
  // The modal run ended some other way (the window system took the window):
  // end as the handheld did, without saving.
  player->Drain();
  return 0;
}

int main(int argc, char** argv) { return theApp.InitInstance(argc, argv); }
