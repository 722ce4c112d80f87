#pragma once
// Every core of the machine kept busy while a test runs: `stress-ng --cpu N`
// with one worker per core, as a compile or a browser would on a desktop.
// The load is in a process group of its own, killed and reaped with the
// object; it never outlives the test: the kernel kills it when the test's
// process dies (PR_SET_PDEATHSIG), and stress-ng stops by itself after its
// own time limit in any case.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/process.h"

class CCpuLoad {
 public:
  // Starts the load for at most `limit`; Why() says why it did not start.
  explicit CCpuLoad(std::chrono::seconds limit, unsigned nWorkers = 0) {
    const std::string program = FindProgram("stress-ng");
    if (program.empty()) {
      m_why = "stress-ng is not installed";
      return;
    }
    if (nWorkers == 0) nWorkers = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::string> argv = {program,
                                     "--cpu",
                                     std::to_string(nWorkers),
                                     "--timeout",
                                     std::to_string(limit.count()) + "s",
                                     "--quiet"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
      m_why = "fork failed";
      return;
    }
    if (pid == 0) {
      // Only calls that are safe after fork in a threaded process.
      ::setpgid(0, 0);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);  // the test died already
      const int null = ::open("/dev/null", O_RDWR);
      if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
      }
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    // Both sides set the group, so that it exists before the first kill.
    ::setpgid(pid, pid);
    m_pid = pid;
    // The workers start within a moment; a load that ended at once (a bad
    // option, no memory) is no load.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_pid = -1;
      m_why = "stress-ng ended at once (status " + std::to_string(status) + ")";
    }
  }
  ~CCpuLoad() {
    if (m_pid <= 0) return;
    // Asked to end, stress-ng stops its workers and reaps them; killed
    // outright, it would leave them to whoever adopts them.
    ::kill(-m_pid, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (::waitpid(m_pid, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        ::kill(-m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  CCpuLoad(const CCpuLoad&) = delete;
  CCpuLoad& operator=(const CCpuLoad&) = delete;

  // Empty while the load runs.
  const std::string& Why() const { return m_why; }
  bool Running() const { return m_pid > 0; }

 private:
  pid_t m_pid = -1;
  std::string m_why;
};
