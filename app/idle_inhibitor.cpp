/*
 * Turns the reader's playing notices into D-Bus inhibit requests, trying the portal first and
 * falling back to the screen saver and logind once the portal has answered with an error.
 * m_bWanted holds the latest wish, and each answer is checked against it on arrival, so a hold
 * granted after a pause is given back at once. Each kind of hold ends in its own way: a Close call
 * on the portal's request object, a cookie handed back to the screen saver, a closed descriptor
 * for logind.
 */
#include "app/idle_inhibitor.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {

const QString REASON = QStringLiteral("Reading aloud");
// The portal's flags: 4 suspend, 8 idle.
constexpr uint PORTAL_SUSPEND_AND_IDLE = 4 | 8;

}  // namespace

CIdleInhibitor::CIdleInhibitor(CReader& reader, QDBusConnection session, QDBusConnection system,
                               QObject* parent)
    : QObject(parent), m_reader(reader), m_session(session), m_system(system) {
  m_reader.AddObserver(this);
}

CIdleInhibitor::~CIdleInhibitor() {
  // Unregistered first, so the reader has no pointer to this object once it is gone.
  m_reader.RemoveObserver(this);
  Release();
}

bool CIdleInhibitor::Holds() const {
  // The cookie has its own flag, so a cookie of value 0 would still count as held.
  return !m_strRequest.isEmpty() || m_bCookie || m_logind.isValid();
}

void CIdleInhibitor::PlayingChanged(bool playing) {
  // Repeated notices stop here, so the destructor's Release after an explicit one sends no second
  // round of closing calls.
  if (playing == m_bWanted) return;
  m_bWanted = playing;
  if (playing) {
    Take();
  } else {
    LetGoOfPortal();
    LetGoOfScreenSaver();
    m_logind = QDBusUnixFileDescriptor();  // closing it lets go
  }
}

void CIdleInhibitor::Release() {
  PlayingChanged(false);
  // What was sent reaches the bus before the process ends: a call answered
  // by the bus itself comes after it.
  for (QDBusConnection* bus : {&m_session, &m_system}) {
    // Each connected bus may take the full 1000 ms, so two silent buses delay the exit by about
    // two seconds.
    if (bus->isConnected()) {
      bus->call(QDBusMessage::createMethodCall(
                    QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                    QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")),
                QDBus::Block, 1000);
    }
  }
}

void CIdleInhibitor::Take() {
  // With play, pause, play before the portal answers, the second play returns here; PortalAnswered
  // then finds m_bWanted true and keeps the one request.
  if (m_nPending > 0 || Holds()) return;  // an answer is coming, or still held
  if (m_bNoPortal || !m_session.isConnected()) {
    TakeWithoutPortal();
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.portal.Desktop"),
      QStringLiteral("/org/freedesktop/portal/desktop"),
      QStringLiteral("org.freedesktop.portal.Inhibit"), QStringLiteral("Inhibit"));
  call << QString() << PORTAL_SUSPEND_AND_IDLE << QVariantMap{{QStringLiteral("reason"), REASON}};
  Ask(m_session, call, &CIdleInhibitor::PortalAnswered);
}

void CIdleInhibitor::TakeWithoutPortal() {
  if (m_session.isConnected()) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.ScreenSaver"),
        QStringLiteral("/org/freedesktop/ScreenSaver"),
        QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("Inhibit"));
    call << QStringLiteral("slogo") << REASON;
    Ask(m_session, call, &CIdleInhibitor::ScreenSaverAnswered);
  }
  // Asked as well as the screen saver, not instead of it. Two calls can thus be pending together,
  // which is why m_nPending is a count and not a flag.
  if (m_system.isConnected()) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("idle:sleep") << QStringLiteral("Slogo") << REASON
         << QStringLiteral("block");
    Ask(m_system, call, &CIdleInhibitor::LogindAnswered);
  }
}

void CIdleInhibitor::Ask(QDBusConnection& bus, QDBusMessage message,
                         void (CIdleInhibitor::*done)(QDBusPendingCallWatcher*)) {
  message.setAutoStartService(false);
  // The watcher is a child of this object, so destroying the inhibitor drops unanswered calls and
  // no handler runs on a dead object.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message), this);
  ++m_nPending;
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, done](QDBusPendingCallWatcher* w) {
            --m_nPending;
            (this->*done)(w);
            // Deleted later because the watcher is still emitting its finished signal here.
            w->deleteLater();
          });
}

void CIdleInhibitor::PortalAnswered(QDBusPendingCallWatcher* call) {
  const QDBusPendingReply<QDBusObjectPath> reply = *call;
  if (reply.isError()) {
    // No portal (or one without Inhibit): the older services, from now on.
    m_bNoPortal = true;
    // If reading paused meanwhile, only the flag is kept, and the next play goes straight to the
    // older services.
    if (m_bWanted) TakeWithoutPortal();
    return;
  }
  m_strRequest = reply.value().path();
  if (!m_bWanted) LetGoOfPortal();  // paused while it answered
}

void CIdleInhibitor::ScreenSaverAnswered(QDBusPendingCallWatcher* call) {
  const QDBusPendingReply<uint> reply = *call;
  if (reply.isError()) return;
  m_nCookie = reply.value();
  m_bCookie = true;
  if (!m_bWanted) LetGoOfScreenSaver();
}

void CIdleInhibitor::LogindAnswered(QDBusPendingCallWatcher* call) {
  const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *call;
  if (reply.isError()) return;
  if (m_bWanted) m_logind = reply.value();  // else dropped here: closed
}

void CIdleInhibitor::LetGoOfPortal() {
  if (m_strRequest.isEmpty()) return;
  QDBusMessage close = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.portal.Desktop"), m_strRequest,
      QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Close"));
  close.setAutoStartService(false);
  m_session.send(close);
  // Cleared without waiting for an answer, so Holds turns false at once and a later play can ask
  // again.
  m_strRequest.clear();
}

void CIdleInhibitor::LetGoOfScreenSaver() {
  // PlayingChanged calls both LetGoOf methods whichever service was used; this check makes the
  // call harmless when no cookie is held.
  if (!m_bCookie) return;
  QDBusMessage unInhibit = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
      QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("UnInhibit"));
  unInhibit << m_nCookie;
  unInhibit.setAutoStartService(false);
  m_session.send(unInhibit);
  m_bCookie = false;
}
