#pragma once
// A private X server for tests: Xvfb on a display number of its own choosing
// (-displayfd), listening on no TCP port, ended with the object.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/spawn.h"

extern char** environ;

class CXvfbServer {
 public:
  CXvfbServer() = default;
  CXvfbServer(const CXvfbServer&) = delete;
  CXvfbServer& operator=(const CXvfbServer&) = delete;
  ~CXvfbServer() { Stop(); }

  // Starts the server with one screen of `geometry` (such as "800x600x24").
  // An empty answer means it runs; otherwise it says why it does not.
  std::string Start(const std::string& geometry) {
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe";
    const std::string fdArg = std::to_string(fds[1]);
    const pid_t pid = SpawnProgram(
        {"Xvfb", "-displayfd", fdArg, "-nolisten", "tcp", "-screen", "0", geometry}, environ, "",
        "", fds[0]);
    ::close(fds[1]);
    if (pid < 0) {
      ::close(fds[0]);
      return "Xvfb is not installed";
    }
    m_pid = pid;
    // The server writes its display number and a newline once it accepts
    // connections.
    std::string number;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end && number.find('\n') == std::string::npos) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[16];
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) return "Xvfb did not start";
    m_display = ":" + number.substr(0, number.find('\n'));
    return "";
  }

  void Stop() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      ::waitpid(m_pid, nullptr, 0);
      m_pid = 0;
    }
  }

  // The DISPLAY value of the running server, such as ":3".
  const std::string& Display() const { return m_display; }

 private:
  pid_t m_pid = 0;
  std::string m_display;
};
