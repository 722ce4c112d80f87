// The idle and suspend inhibitor on private buses (dbus-daemon), with the
// desktop's services played by small ones the test registers there: the
// portal, the screen saver and logind. The reader core drives it as the
// window's commands would.

#include "app/idle_inhibitor.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QElapsedTimer>
#include <QVariantMap>
#include <algorithm>
#include <memory>

#include "document/settings.h"
#include "reader/sleep_timer.h"
#include "tests/reader/reader_fixture.h"
#include "tests/session_bus.h"

namespace {

using namespace std::chrono_literals;

std::vector<std::string> g_calls;  // what the services were asked, in order

class CPortalRequest : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Request")
 public Q_SLOTS:
  void Close() { g_calls.push_back("portal Close"); }
};

class CPortal : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Inhibit")
 public:
  explicit CPortal(QDBusConnection bus) : m_bus(bus) {}
 public Q_SLOTS:
  QDBusObjectPath Inhibit(const QString&, uint flags, const QVariantMap& options) {
    g_calls.push_back("portal Inhibit " + std::to_string(flags) + " " +
                      options.value("reason").toString().toStdString());
    const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1").arg(++m_n);
    m_requests.push_back(std::make_unique<CPortalRequest>());
    m_bus.registerObject(path, m_requests.back().get(), QDBusConnection::ExportAllSlots);
    return QDBusObjectPath(path);
  }

 private:
  QDBusConnection m_bus;
  int m_n = 0;
  std::vector<std::unique_ptr<CPortalRequest>> m_requests;
};

class CScreenSaver : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
 public Q_SLOTS:
  uint Inhibit(const QString& app, const QString&) {
    g_calls.push_back("screensaver Inhibit " + app.toStdString());
    return ++m_nCookie;
  }
  void UnInhibit(uint cookie) {
    g_calls.push_back("screensaver UnInhibit " + std::to_string(cookie));
  }

 private:
  uint m_nCookie = 40;
};

// logind hands out the read end of a pipe; the inhibitor lets go by closing
// it, which the write end kept here sees.
class CLogind : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
 public:
  ~CLogind() override {
    for (int fd : m_writeEnds) ::close(fd);
  }
  // How many of the descriptors handed out are still open somewhere: the
  // write end of a pipe whose read end is closed everywhere polls as an error.
  int Held() const {
    int held = 0;
    for (int fd : m_writeEnds) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 0) >= 0 && !(p.revents & POLLERR)) ++held;
    }
    return held;
  }

 public Q_SLOTS:
  QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString&,
                                  const QString& mode) {
    g_calls.push_back("logind Inhibit " + what.toStdString() + " " + who.toStdString() + " " +
                      mode.toStdString());
    int fds[2];
    if (::pipe(fds) != 0) return {};
    m_writeEnds.push_back(fds[1]);
    QDBusUnixFileDescriptor readEnd(fds[0]);  // a duplicate
    ::close(fds[0]);
    return readEnd;
  }

 private:
  std::vector<int> m_writeEnds;
};

class IdleInhibitor : public CReaderFixture {
 protected:
  static void SetUpTestSuite() {
    if (QCoreApplication::instance() == nullptr) {
      static int argc = 1;
      static char name[] = "idle_inhibitor_test";
      static char* argv[] = {name, nullptr};
      new QCoreApplication(argc, argv);
    }
    s_why = s_session.Start();
    if (s_why.empty()) s_why = s_system.Start();
  }
  static void TearDownTestSuite() {
    s_session.Stop();
    s_system.Stop();
  }

  void SetUp() override {
    if (!s_why.empty()) GTEST_SKIP() << "no private bus: " << s_why;
    g_calls.clear();
    static int n = 0;
    const QString tag = QString::number(++n);
    m_sessionName = "slogo-session-" + tag;
    m_systemName = "slogo-system-" + tag;
    m_servicesName = "services-" + tag;
    m_logindName = "logind-" + tag;
    std::string text;
    while (text.size() < 2 * PAGE_SIZE) text += Cp1251("мама мыла раму ");
    WriteFile(u"\\My Documents\\a.txt", text);
    Start();
    OpenDirectly(u"\\My Documents\\a.txt");
  }
  void TearDown() override {
    m_inhibitor.reset();
    for (const QString& name : {m_sessionName, m_systemName, m_servicesName, m_logindName}) {
      QDBusConnection::disconnectFromBus(name);
    }
  }

  QDBusConnection Bus(const CSessionBus& bus, const QString& name) {
    return QDBusConnection::connectToBus(QString::fromStdString(bus.Address()), name);
  }

  // The services that are there, each on its bus under its usual name.
  void Register(bool portal, bool screenSaver, bool logind) {
    QDBusConnection services = Bus(s_session, m_servicesName);
    if (portal) {
      m_portal = std::make_unique<CPortal>(services);
      services.registerObject("/org/freedesktop/portal/desktop", m_portal.get(),
                              QDBusConnection::ExportAllSlots);
      ASSERT_TRUE(services.registerService("org.freedesktop.portal.Desktop"));
    }
    if (screenSaver) {
      services.registerObject("/org/freedesktop/ScreenSaver", &m_screenSaver,
                              QDBusConnection::ExportAllSlots);
      ASSERT_TRUE(services.registerService("org.freedesktop.ScreenSaver"));
    }
    if (logind) {
      QDBusConnection system = Bus(s_system, m_logindName);
      system.registerObject("/org/freedesktop/login1", &m_logind, QDBusConnection::ExportAllSlots);
      ASSERT_TRUE(system.registerService("org.freedesktop.login1"));
    }
  }

  void MakeInhibitor() {
    m_inhibitor = std::make_unique<CIdleInhibitor>(*m_reader, Bus(s_session, m_sessionName),
                                                   Bus(s_system, m_systemName));
  }

  // Runs the event loop until `done` or 5 s.
  static bool Until(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 5000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      ::usleep(2000);
    }
    return done();
  }
  static void Settle() {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  static std::string Calls() {
    std::string s;
    for (const std::string& c : g_calls) s += c + "\n";
    return s;
  }

  static inline std::string s_why;
  static inline CSessionBus s_session;
  static inline CSessionBus s_system;
  QString m_sessionName, m_systemName, m_servicesName, m_logindName;
  std::unique_ptr<CPortal> m_portal;
  CScreenSaver m_screenSaver;
  CLogind m_logind;
  std::unique_ptr<CIdleInhibitor> m_inhibitor;
};

// With a portal, it alone is asked: taken on Play, let go on pause, at the
// end of the text, when the sleep timer runs out and at exit.
TEST_F(IdleInhibitor, PortalTakenWhilePlaying) {
  Register(true, true, true);
  MakeInhibitor();
  const auto play = [&] {
    m_reader->StartReading();
    EXPECT_TRUE(Until([&] { return m_inhibitor->Holds(); })) << Calls();
  };
  const auto released = [&](const char* when) {
    if (m_inhibitor) EXPECT_FALSE(m_inhibitor->Holds()) << when;
    EXPECT_TRUE(Until([&] { return !g_calls.empty() && g_calls.back() == "portal Close"; }))
        << when << "\n"
        << Calls();
  };
  play();
  EXPECT_EQ(Calls(), "portal Inhibit 12 Reading aloud\n");
  m_reader->StopReading();
  released("pause");

  play();
  TickWhileRunning();  // to the end of the text
  released("end of the text");

  std::chrono::milliseconds now{0};
  CSleepTimer timer(
      *m_reader, nullptr, [&] { return now; }, false);
  timer.SetLength(SLEEP_END_OF_PAGE);
  TestState(*m_reader).m_nPage = 0;
  m_reader->LoadPage();
  play();
  TickWhileRunning();
  EXPECT_EQ(m_reader->State().m_nPage, 1);
  released("sleep timer");

  play();
  m_inhibitor.reset();  // the exit
  released("exit");
  EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), "portal Inhibit 12 Reading aloud"), 4);
  EXPECT_EQ(Calls().find("screensaver"), std::string::npos) << Calls();
  EXPECT_EQ(Calls().find("logind"), std::string::npos) << Calls();
}

// Without a portal: the screen saver and logind, both taken and let go.
TEST_F(IdleInhibitor, ScreenSaverAndLogindWithoutAPortal) {
  Register(false, true, true);
  MakeInhibitor();
  for (int round = 0; round < 2; ++round) {
    m_reader->StartReading();
    ASSERT_TRUE(Until([&] { return m_logind.Held() == 1 && m_inhibitor->Holds(); })) << Calls();
    m_reader->StopReading();
    EXPECT_TRUE(Until([&] { return m_logind.Held() == 0; })) << "logind's descriptor kept";
  }
  Settle();
  // The two buses answer in either order.
  std::vector<std::string> calls = g_calls;
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls,
            (std::vector<std::string>{"logind Inhibit idle:sleep Slogo block",
                                      "logind Inhibit idle:sleep Slogo block",
                                      "screensaver Inhibit slogo", "screensaver Inhibit slogo",
                                      "screensaver UnInhibit 41", "screensaver UnInhibit 42"}))
      << Calls();
}

// A pause that comes before the answer: what is answered is let go at once.
TEST_F(IdleInhibitor, PauseBeforeTheAnswer) {
  Register(true, false, false);
  MakeInhibitor();
  m_reader->StartReading();
  m_reader->StopReading();
  EXPECT_TRUE(Until([&] { return g_calls.size() == 2; })) << Calls();
  EXPECT_EQ(Calls(), "portal Inhibit 12 Reading aloud\nportal Close\n");
  EXPECT_FALSE(m_inhibitor->Holds());
}

// Nothing there: nothing held, nothing said, and the reading goes on.
TEST_F(IdleInhibitor, NoServiceReadsAsBefore) {
  MakeInhibitor();
  m_reader->StartReading();
  Settle();
  EXPECT_FALSE(m_inhibitor->Holds());
  EXPECT_EQ(m_reader->State().m_bPlaying, 1);
  TickWhileRunning();
  EXPECT_GT(m_player.m_played.size(), 2u * PAGE_SIZE / 3);
  EXPECT_TRUE(m_platform.m_reports.empty());
  EXPECT_TRUE(m_platform.m_boxes.empty());
}

}  // namespace

#include "idle_inhibitor_test.moc"
