#pragma once
// Runs the built program as a user would, with its own environment, and
// waits for it with a time limit.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/spawn.h"

extern char** environ;

struct CRunResult {
  int exitCode = -1;  // -1: killed after the time limit, or by a signal
  bool timedOut = false;
  std::string stdOut;
  std::string stdErr;
};

// The full path of `name` found on PATH, empty when it is not there.
inline std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  for (size_t start = 0; start <= folders.size();) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string candidate = folders.substr(start, end - start) + "/" + name;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// The lines of `text` (a program's standard error) that slogo wrote itself,
// not the libraries beneath it.
inline std::vector<std::string> SlogoLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("slogo: ", 0) == 0) lines.push_back(line);
  }
  return lines;
}

class CProcess {
 public:
  // Starts `argv` with the current environment changed by `env` (an empty
  // value removes the variable); `argv[0]` is a full path. Standard output
  // and standard error go to files.
  CProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    const std::string stem =
        "slogo-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(++s_n);
    m_errFile = std::filesystem::temp_directory_path() / (stem + ".err");
    m_outFile = std::filesystem::temp_directory_path() / (stem + ".out");
    std::map<std::string, std::string> all;
    for (char** e = environ; *e; ++e) {
      const std::string kv = *e;
      const auto eq = kv.find('=');
      if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) {
      if (v.empty()) {
        all.erase(k);
      } else {
        all[k] = v;
      }
    }
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : all) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    m_pid = SpawnProgram(argv, envp.data(), m_outFile, m_errFile);
  }
  ~CProcess() {
    if (m_pid > 0 && !m_done) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    std::filesystem::remove(m_errFile);
    std::filesystem::remove(m_outFile);
  }

  pid_t Pid() const { return m_pid; }
  // Where standard output goes, to be read while the program runs.
  const std::filesystem::path& OutFile() const { return m_outFile; }

  // Waits at most `limit`; kills the program if it is still running then.
  CRunResult Wait(std::chrono::milliseconds limit) {
    CRunResult result;
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (m_pid > 0) {
      const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
      if (r == m_pid) {
        m_done = true;
        if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
        break;
      }
      if (std::chrono::steady_clock::now() > end) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
        m_done = true;
        result.timedOut = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    result.stdOut = ReadAll(m_outFile);
    result.stdErr = ReadAll(m_errFile);
    return result;
  }

 private:
  static std::string ReadAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  static inline int s_n = 0;
  pid_t m_pid = -1;
  bool m_done = false;
  std::filesystem::path m_errFile;
  std::filesystem::path m_outFile;
};

// Runs `argv` to its end, killed after `limit`.
inline CRunResult RunProgram(const std::vector<std::string>& argv,
                             const std::map<std::string, std::string>& env,
                             std::chrono::milliseconds limit) {
  CProcess process(argv, env);
  return process.Wait(limit);
}
