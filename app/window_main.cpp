// The window program (slogo-window), which slogo starts in its place when
// somebody can see a window: the application object and its start
// operation, wiring the reader core, the services and the window.

#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/accessibility_bus.h"
#include "app/idle_inhibitor.h"
#include "app/media_controls.h"
#include "app/process_start.h"
#include "app/reader_app.h"
#include "device/display_escapes.h"
#include "device/hot_keys.h"
#include "document/settings.h"
#include "platform/clip_player.h"
#include "platform/device_paths.h"
#include "platform/qt_platform.h"
#include "reader/command_line.h"
#include "reader/reader.h"
#include "reader/reading_speed.h"
#include "reader/sleep_timer.h"
#include "reader/speech_timeline.h"
#include "sounds/recordings.h"
#include "sounds/unit_speed.h"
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

// The media controls' view of the reader: the core's state and operations,
// and the window for what only the window knows (a dialog in front, raising).
class CReaderMediaAdapter final : public IMediaReader {
 public:
  CReaderMediaAdapter(CReader& reader, CReaderDlg& window, CReadingSpeed& speed)
      : m_reader(reader), m_window(window), m_speed(speed) {
    m_speed.AddChangeHandler([this] {
      if (m_changed) m_changed();
    });
  }

  bool IsEnabled(ECommand command) const override {
    switch (command) {
      case ECommand::Play:
        return m_reader.IsButtonEnabled(ID_PLAY);
      case ECommand::Stop:
        return m_reader.IsButtonEnabled(ID_STOP);
      case ECommand::NextPage:
        return m_reader.IsButtonEnabled(ID_PAGE_NEXT);
      case ECommand::PreviousPage:
        return m_reader.IsButtonEnabled(ID_PAGE_PREV);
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
    if (m_window.isMinimized()) m_window.showNormal();
    m_window.raise();
    m_window.activateWindow();
  }
  void Open(const std::string& host) override {
    Raise();
    if (InFront()) {
      // The desktop opening the document that is open (a file manager's
      // double-click on it, again) shows it as it is: its place and the
      // voice are kept, where opening it again would start it afresh.
      const CReaderState& state = m_reader.State();
      const auto device = m_reader.Services().platform.DevicePath(host);
      if (state.m_bLoaded == 1 && device && *device == state.m_strPath) return;
      m_window.OpenFile(host);
      return;
    }
    // A dialog of the reader is open: the file waits until it has closed.
    QTimer::singleShot(OPEN_RETRY_MS, &m_window, [this, host] { Open(host); });
  }
  bool IsPlaying() const override { return m_reader.State().m_bPlaying != 0; }
  std::u16string DocumentPath() const override {
    const CReaderState& state = m_reader.State();
    return state.m_bLoaded == 1 ? state.m_strPath : std::u16string();
  }
  int32_t Page() const override { return m_reader.State().m_nPage; }
  int32_t PageCount() const override { return m_reader.State().m_nPageCount; }
  // What is read, in the speech time's microseconds.
  const CBookFacts* Facts() const override {
    return m_reader.State().m_bLoaded == 1 ? &m_reader.Facts() : nullptr;
  }
  int64_t LengthMicroseconds() const override { return Microseconds(m_reader.SpeechTotal()); }
  int64_t PositionMicroseconds() const override { return Microseconds(m_reader.SpeechPosition()); }
  void SeekMicroseconds(int64_t microseconds) override {
    const int rate = m_reader.SpeechRate();
    if (InFront() && rate > 0) m_reader.SeekSpeech(microseconds * rate / 1000000);
  }
  // The controls observe the core for everything else.
  void SetChangeHandler(std::function<void()> changed) override { m_changed = std::move(changed); }
  double Rate() const override { return m_speed.Percent() / 100.0; }
  void SetRate(double rate) override {
    if (InFront()) m_speed.Set(SpeedStep(rate));
  }

 private:
  int64_t Microseconds(int64_t samples) const {
    const int rate = m_reader.SpeechRate();
    return samples < 0 || rate <= 0 ? -1 : samples * 1000000 / rate;
  }

  // While a dialog or message box of the reader is open its buttons cannot
  // be pressed, and the dialog's outcome (a document chosen, say) must not
  // meet a page turned or reading started underneath it. Nor may a command
  // run inside a page load that lets events through while it scans a large
  // document; there it is dropped, as keys are.
  bool InFront() const {
    return QApplication::activeModalWidget() == &m_window && !m_window.IsScanning();
  }

  static constexpr int OPEN_RETRY_MS = 200;
  CReader& m_reader;
  CReaderDlg& m_window;
  CReadingSpeed& m_speed;
  std::function<void()> m_changed;  // called on every change of the speed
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
  ChoosePlatform();
  const int endSignals = CatchEndSignals();
  WatchEndSignals(std::chrono::milliseconds(500));
  AvoidFrozenSessionBus(std::chrono::milliseconds(1000));
  // "slogo open FILE" opens FILE and has no command line to speak.
  const std::optional<std::string> openFile = OpenFormFile(argc, argv);
  std::u16string commandLine = openFile ? std::u16string() : JoinArguments(argc, argv);
  uint8_t scratch[PAGE_SIZE];
  const bool speakCommandLine = ScanCommandText(commandLine, scratch).cmdLine != 0;
  qInstallMessageHandler(QuietQtMessages);
  // The window's updates are small (the highlight grows by one unit at a
  // time): through shared memory each one costs a round trip to the X server
  // before the next paint, sent over the connection it costs none.
  if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
  // Only the program's name goes to Qt: user text is never taken for a Qt
  // option such as -platform or -style.
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QApplication application(qtArgc, qtArgv);
  QApplication::setApplicationName("slogo");
  QApplication::setDesktopFileName("slogo");
  for (const std::string& address : AccessibilityBusAddresses()) {
    if (AvoidFrozenAccessibilityBus(address, std::chrono::milliseconds(1000))) break;
  }
  if (openFile && CMediaControls::OpenInRunningReader(*openFile)) return 0;

  std::unique_ptr<IClipPlayer> player = MakeClipPlayer();
  CQtPlatform platform(*player, std::move(commandLine), HostFoldersFromEnvironment());
  std::unique_ptr<IHotKeys> hotKeys = MakeHotKeys();
  std::unique_ptr<IDisplayEscapes> display = MakeDisplayEscapes();
  CReaderServices services{*player, platform, *hotKeys, *display};
  // Ungrabs must reach the X server before _exit.
  platform.AtEnd([&hotKeys] { hotKeys.reset(); });

  // Slogo's own settings; command-line speech keeps to SLOGO_SPEED or 1.0.
  CSettings settings(SettingsFileFromEnvironment());
  std::string problem;
  int speedPercent = SPEED_NORMAL;
  if (speakCommandLine) {
    speedPercent = CommandLineSpeed(problem);
  } else {
    problem = settings.Load();
    speedPercent = SpeedStep(settings.Get(SETTING_SPEED));
  }
  if (!problem.empty()) platform.Report(problem);
  CReadingSpeed speed(speakCommandLine ? nullptr : &settings, platform, speedPercent);

  CReader reader(services);
  CReaderDlg window(reader);
  window.SetReadingSpeed(&speed);
  const auto steady = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
  };
  CSleepTimer sleepTimer(reader, speakCommandLine ? nullptr : &settings, steady,
                         std::getenv("SLOGO_DEBUG") != nullptr);
  if (!speakCommandLine) window.SetSleepTimer(&sleepTimer);
  if (!speakCommandLine) window.SetSettings(&settings);
  platform.SetMessageOwner(&window);
  QSocketNotifier endSignalNotifier(endSignals, QSocketNotifier::Read);
  QObject::connect(&endSignalNotifier, &QSocketNotifier::activated, &window, [&reader, endSignals] {
    char byte;
    [[maybe_unused]] ssize_t n = ::read(endSignals, &byte, 1);
    EndSignalActedOn();
    reader.ExitReader();
  });

  // A logout ends the reader like Exit, so the position is kept.
  QObject::connect(&application, &QGuiApplication::commitDataRequest, &window,
                   [&reader](QSessionManager&) { reader.ExitReader(); });

  // The desktop's media controls; command-line speech is no player.
  CReaderMediaAdapter mediaReader(reader, window, speed);
  std::unique_ptr<CMediaControls> media;
  if (!speakCommandLine) {
    media = std::make_unique<CMediaControls>(mediaReader, reader);
    if (media->Register()) {
      platform.AtEnd([&media] { media->Flush(); });
    } else {
      media.reset();
    }
  }
  // The desktop kept awake while the voice plays; command-line speech is
  // too short to need it.
  std::unique_ptr<CIdleInhibitor> inhibitor;
  if (!speakCommandLine) {
    inhibitor = std::make_unique<CIdleInhibitor>(reader, QDBusConnection::sessionBus(),
                                                 QDBusConnection::systemBus());
    platform.AtEnd([&inhibitor] { inhibitor->Release(); });
  }
  // The speech time of each document opened, timed in the background; the
  // window and the media controls hear of it on this thread. Made after the
  // window, so that its worker has stopped before the window goes.
  CSpeechTimeline timeline(
      [](std::string_view name) -> int64_t {
        const CRecording* recording = FindRecording(name);
        return recording == nullptr ? 0 : recording->size - WAVE_HEADER_SIZE;
      },
      RECORDING_RATE);
  reader.SetSpeechTimeline(&timeline, [&window, &reader] {
    QMetaObject::invokeMethod(
        &window, [&reader] { reader.TellSpeechTimed(); }, Qt::QueuedConnection);
  });
  // Units of another speed take another time.
  speed.AddChangeHandler([&reader] { reader.StartTiming(); });
  ReportKeysWithoutX11(media != nullptr);
  // The file of the open form, once the start-up has run.
  if (openFile) {
    std::error_code ec;
    const std::filesystem::path file = std::filesystem::absolute(*openFile, ec);
    QTimer::singleShot(0, &window, [&window, file] { window.OpenFile(file); });
  }
  // Where the main thread is blocked and cannot see an end signal, the
  // position is saved from the watchdog's thread, as Exit saves it; until
  // the reader has started (its state restored, the window's loop running)
  // the state files are the position, and nothing is saved.
  QTimer::singleShot(0, &window, [&reader] {
    SetEndSignalSave([&reader] {
      if (reader.State().m_bLoaded == 1) reader.SaveReadingState();
    });
  });
  window.DoModal();
  // The modal run ended some other way (the window system took the window):
  // end as the handheld did, without saving.
  player->Drain();
  return 0;
}

int main(int argc, char** argv) { return theApp.InitInstance(argc, argv); }
