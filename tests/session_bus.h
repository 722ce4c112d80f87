#pragma once
// A private session bus for tests: dbus-daemon with the session
// configuration, its address read from the pipe it prints it to.

#include <string>

#include "tests/announcing_daemon.h"

class CSessionBus : public CAnnouncingDaemon {
 public:
  // An empty answer means it runs; otherwise it says why it does not.
  std::string Start() {
    return StartAnnouncing(
        {"dbus-daemon", "--session", "--nofork", "--nopidfile", ""}, 4,
        [](int fd) { return "--print-address=" + std::to_string(fd); }, m_address);
  }

  // The DBUS_SESSION_BUS_ADDRESS of the running bus.
  const std::string& Address() const { return m_address; }

 private:
  std::string m_address;
};
