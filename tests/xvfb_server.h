#pragma once
// A private X server for tests: Xvfb on a display number of its own choosing
// (-displayfd), listening on no TCP port, ended with the object. It does not
// reset when its last client leaves (-noreset): a reset refuses the clients
// that connect meanwhile, so a test that starts one program after another
// would sometimes see the next one fail to open the display.

#include <string>

#include "tests/announcing_daemon.h"

class CXvfbServer : public CAnnouncingDaemon {
 public:
  // Starts the server with one screen of `geometry` (such as "800x600x24").
  // An empty answer means it runs; otherwise it says why it does not.
  std::string Start(const std::string& geometry) {
    // The server writes its display number and a newline once it accepts
    // connections.
    std::string number;
    const std::string why = StartAnnouncing(
        {"Xvfb", "-displayfd", "", "-nolisten", "tcp", "-noreset", "-screen", "0", geometry}, 2,
        [](int fd) { return std::to_string(fd); }, number);
    if (why.empty()) m_display = ":" + number;
    return why;
  }

  // The DISPLAY value of the running server, such as ":3".
  const std::string& Display() const { return m_display; }

 private:
  std::string m_display;
};
