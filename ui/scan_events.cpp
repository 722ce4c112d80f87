/*
 * Runs the event loop from inside a scan, through a progress callback that keeps an
 * application-wide event filter in place just for that pass.
 */
#include "ui/scan_events.h"

#include <QCoreApplication>
#include <QEvent>

CScanEvents::CScanEvents(const QObject* readTimer, QObject* parent)
    : QObject(parent), m_readTimer(readTimer) {}

bool CScanEvents::LetEventsThrough() {
  // A handler run by processEvents may call back in here; returning at once prevents a nested
  // pass. An unstarted timer is not valid, so the first call runs events without waiting.
  if (m_bInside || (m_sinceEvents.isValid() && m_sinceEvents.elapsed() < SCAN_EVENTS_MS)) {
    return true;
  }
  m_bInside = true;
  // Installed last, so it sees each event before the reader's key map does.
  QCoreApplication::instance()->installEventFilter(this);
  QCoreApplication::processEvents();
  QCoreApplication::instance()->removeEventFilter(this);
  m_bInside = false;
  // Counted from the end of the pass, so slow handlers do not use up the interval.
  m_sinceEvents.start();
  return true;
}

bool CScanEvents::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::ContextMenu:
      return true;
    case QEvent::Timer:
      // A QTimer receives its own timer event, so other timers still fire.
      return watched == m_readTimer;
    default:
      return false;
  }
}
