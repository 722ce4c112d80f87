#pragma once
// CIdleInhibitor: while the voice plays (not while paused or stopped), the
// desktop is asked not to go idle and the machine not to suspend. Where a
// desktop portal runs, through org.freedesktop.portal.Inhibit (idle and
// suspend); otherwise through org.freedesktop.ScreenSaver.Inhibit on the
// session bus and logind's Inhibit("idle:sleep") on the system bus, each
// where it is there. Let go on pause, stop, the sleep timer's end and exit.
// Where none of them is there nothing is said and reading goes on.
//
// Every call is asynchronous: a slow or frozen bus never holds up reading.
// No service is started for it: only one already running is asked.

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

#include "reader/reader.h"
#include "reader/reader_observer.h"

class QDBusPendingCallWatcher;

class CIdleInhibitor final : public QObject, public IReaderObserver {
  Q_OBJECT

 public:
  // Listens to `reader` (which outlives it) on the two buses given; a bus
  // that is not connected is left alone.
  CIdleInhibitor(CReader& reader, QDBusConnection session, QDBusConnection system,
                 QObject* parent = nullptr);
  ~CIdleInhibitor() override;  // lets go, and waits until that has been sent

  // Lets go of what is held and flushes it to the buses (at exit).
  void Release();

  // What is held now, for the tests: the portal's request, the screen
  // saver's cookie, logind's descriptor.
  bool Holds() const;

  // --- IReaderObserver ---
  void PlayingChanged(bool playing) override;

 private:
  void Take();
  void TakeWithoutPortal();
  // Sends `message` without starting its service; `done` with the watcher
  // when the answer comes.
  void Ask(QDBusConnection& bus, QDBusMessage message,
           void (CIdleInhibitor::*done)(QDBusPendingCallWatcher*));
  void PortalAnswered(QDBusPendingCallWatcher* call);
  void ScreenSaverAnswered(QDBusPendingCallWatcher* call);
  void LogindAnswered(QDBusPendingCallWatcher* call);
  void LetGoOfPortal();
  void LetGoOfScreenSaver();

  CReader& m_reader;
  QDBusConnection m_session;
  QDBusConnection m_system;
  bool m_bWanted = false;    // reading: held, or being asked for
  bool m_bNoPortal = false;  // the portal did not answer once: not asked again
  int m_nPending = 0;        // calls not answered yet
  QString m_strRequest;      // the portal's request object, empty: none
  uint m_nCookie = 0;        // the screen saver's, 0: none
  bool m_bCookie = false;
  QDBusUnixFileDescriptor m_logind;  // invalid: none
};
