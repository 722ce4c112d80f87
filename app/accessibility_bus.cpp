/*
 * Tries an environment variable first and, only when it is unset or empty, a query on the session
 * bus and then a read of a root window property. Each lookup reports failure as an empty string,
 * which the public function filters out, so the result keeps lookup order, session bus first.
 * Nothing is cached: each call asks again.
 */
#include "app/accessibility_bus.h"

#include <QtGui/qguiapplication_platform.h>

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>

// Xlib's macros (None, Bool, Status, ...) break headers included after them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// The address the session bus's accessibility service gives, if it runs.
std::string SessionServiceAddress() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return {};
  constexpr int BOUND_MS = 1000;
  // The bus daemon answers NameHasOwner itself, so this question does not activate org.a11y.Bus,
  // as calling GetAddress directly could.
  const QDBusMessage running =
      bus.call(QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner")
                   << QStringLiteral("org.a11y.Bus"),
               QDBus::Block, BOUND_MS);
  if (running.type() != QDBusMessage::ReplyMessage || running.arguments().value(0) != true) {
    return {};
  }
  const QDBusMessage address = bus.call(
      QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"),
      QDBus::Block, BOUND_MS);
  if (address.type() != QDBusMessage::ReplyMessage) return {};
  return address.arguments().value(0).toString().toStdString();
}

// The AT_SPI_BUS string on the X11 display's root window, as the bridge
// reads it (at most 512 bytes).
std::string RootWindowAddress() {
  if (qGuiApp == nullptr || QGuiApplication::platformName() != QLatin1String("xcb")) return {};
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  Display* display = x11 != nullptr ? x11->display() : nullptr;
  if (display == nullptr) return {};
  // True asks for an existing atom only: if no client has interned the name, no window can have
  // the property.
  const Atom name = XInternAtom(display, "AT_SPI_BUS", True);
  if (name == None) return {};
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* value = nullptr;
  std::string address;
  // The length is in 32-bit units: 128 * 4 = 512 bytes.
  if (XGetWindowProperty(display, DefaultRootWindow(display), name, 0, 128, False, XA_STRING, &type,
                         &format, &count, &after, &value) == Success &&
      value != nullptr && type == XA_STRING && format == 8) {
    address.assign(reinterpret_cast<const char*>(value), count);
  }
  // Freed outside the check above, since Xlib can allocate a buffer even when the type or format
  // is not the wanted one.
  if (value != nullptr) XFree(value);
  return address;
}

}  // namespace

std::vector<std::string> AccessibilityBusAddresses() {
  const QByteArray set = qgetenv("AT_SPI_BUS_ADDRESS");
  if (!set.isEmpty()) return {set.toStdString()};
  std::vector<std::string> addresses;
  // Both lookups run even if the first succeeds, and the same address from both is listed twice.
  for (std::string address : {SessionServiceAddress(), RootWindowAddress()}) {
    if (!address.empty()) addresses.push_back(std::move(address));
  }
  return addresses;
}
