// The window program (slogo-window), which slogo starts in its place when
// somebody can see a window: the application object and its start
// operation, wiring the reader core, the services and the window.

#include <unistd.h>

#include <QApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>

#include "app/process_start.h"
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

// Qt's own warnings (no XDG_RUNTIME_DIR for root, what the offscreen platform
// cannot do) mean nothing to a listener; SLOGO_DEBUG shows them.
void QuietQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  static const bool verbose = std::getenv("SLOGO_DEBUG") != nullptr;
  if (!verbose && (type == QtDebugMsg || type == QtInfoMsg || type == QtWarningMsg)) return;
  std::fprintf(stderr, "%s\n", qFormatLogMessage(type, context, text).toLocal8Bit().constData());
}

}  // namespace

int CReaderApp::InitInstance(int argc, char** argv) {
  ChoosePlatform();
  const int endSignals = CatchEndSignals();
  std::u16string commandLine = JoinArguments(argc, argv);
  qInstallMessageHandler(QuietQtMessages);
  // Only the program's name goes to Qt: user text is never taken for a Qt
  // option such as -platform or -style.
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QApplication application(qtArgc, qtArgv);
  QApplication::setApplicationName("slogo");
  QApplication::setDesktopFileName("slogo");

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
  QSocketNotifier endSignalNotifier(endSignals, QSocketNotifier::Read);
  QObject::connect(&endSignalNotifier, &QSocketNotifier::activated, &window, [&reader, endSignals] {
    char byte;
    [[maybe_unused]] ssize_t n = ::read(endSignals, &byte, 1);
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
