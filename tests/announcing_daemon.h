#pragma once
// A server for tests that says it is ready by writing one line to a pipe
// whose descriptor it is given on its command line (Xvfb's -displayfd,
// dbus-daemon's --print-address), ended with SIGTERM with the object.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tests/spawn.h"

extern char** environ;

class CAnnouncingDaemon {
 public:
  CAnnouncingDaemon() = default;
  CAnnouncingDaemon(const CAnnouncingDaemon&) = delete;
  CAnnouncingDaemon& operator=(const CAnnouncingDaemon&) = delete;
  ~CAnnouncingDaemon() { Stop(); }

  // The daemon's process, 0 when it does not run.
  pid_t Pid() const { return m_pid; }

  void Stop() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      ::waitpid(m_pid, nullptr, 0);
      m_pid = 0;
    }
  }

 protected:
  // Starts the program of `argv`, whose argument at `fdArg` is made by
  // `named` from the descriptor of the pipe's write end, and waits at most
  // 10 s for the first line it writes there. An empty answer means it runs
  // and `line` holds that line (without its newline); otherwise it says why
  // it does not.
  std::string StartAnnouncing(std::vector<std::string> argv, size_t fdArg,
                              const std::function<std::string(int)>& named, std::string& line) {
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe";
    argv[fdArg] = named(fds[1]);
    const pid_t pid = SpawnProgram(argv, environ, "", "", fds[0]);
    ::close(fds[1]);
    if (pid < 0) {
      ::close(fds[0]);
      return argv[0] + " is not installed";
    }
    m_pid = pid;
    std::string text;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end && text.find('\n') == std::string::npos) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[256];
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    if (text.find('\n') == std::string::npos) return argv[0] + " did not start";
    line = text.substr(0, text.find('\n'));
    return "";
  }

 private:
  pid_t m_pid = 0;
};
