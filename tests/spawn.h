#pragma once
// Starts a program for a test or a benchmark, with no shell between.

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <string>
#include <vector>

// Starts `argv` (looked up in PATH when argv[0] holds no '/') with the
// environment `envp`, standard input from /dev/null and standard output and
// error to the files named (created or emptied; /dev/null when empty), with
// `closeInChild` closed in the child when it is a descriptor. Returns the
// child's pid, or -1 when it cannot be started.
inline pid_t SpawnProgram(const std::vector<std::string>& argv, char* const* envp,
                          const std::string& out = "", const std::string& err = "",
                          int closeInChild = -1) {
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (auto& s : copy) args.push_back(s.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (closeInChild >= 0) posix_spawn_file_actions_addclose(&actions, closeInChild);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.empty() ? "/dev/null" : out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.empty() ? "/dev/null" : err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}
