// The built program when its surroundings fail: a sound device that cannot
// work, and a state folder that cannot take the save at exit.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>

#include "tests/e2e/process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using CClock = std::chrono::steady_clock;

constexpr uid_t NOBODY = 65534;

// Waits, at most `limit`, until `pid` catches `signal`; from then on the
// signal ends it through its own exit.
bool WaitUntilCatching(pid_t pid, int signal, std::chrono::milliseconds limit) {
  const auto end = CClock::now() + limit;
  while (CClock::now() < end) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigCgt:", 0) == 0 &&
          (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1) != 0) {
        return true;
      }
    }
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

// The user "nobody" can run the program and read the device folder.
bool NobodyCanRun(const fs::path& folder) {
  if (::seteuid(NOBODY) != 0) return false;
  const bool can = ::faccessat(AT_FDCWD, SLOGO_BINARY, X_OK, AT_EACCESS) == 0 &&
                   ::faccessat(AT_FDCWD, folder.c_str(), R_OK | X_OK, AT_EACCESS) == 0;
  if (::seteuid(0) != 0) std::abort();
  return can;
}

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("slogo-faults-" + std::to_string(::getpid()));
    fs::remove_all(m_dir);
    fs::create_directories(m_dir / "My Documents");
    // Where the program may write whoever runs it: its sound file, its home.
    fs::create_directories(m_dir / "out");
    fs::permissions(m_dir / "out", fs::perms::all);
  }
  void TearDown() override {
    if (m_bMounted) ::umount2((m_dir / "windows").c_str(), MNT_DETACH);
    fs::remove_all(m_dir);
  }

  // The headless program with speech going to a file. The platform is
  // named, so the program does not say that no window can be shown.
  std::map<std::string, std::string> Environment() {
    return {{"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"HOME", (m_dir / "out").string()},
            {"SLOGO_WAV", (m_dir / "out" / "speech.wav").string()},
            {"SLOGO_ROOT", m_dir.string()}};
  }

  fs::path m_dir;
  bool m_bMounted = false;
};

TEST_F(Faults, SigtermActsWhileAHugeDocumentIsScanned) {
  // Resumed on a 64 GiB sparse document, whose scan takes many seconds: as
  // UTF-8 ("ж", then zero bytes) it builds the page index, as all zero bytes
  // it reads to the end to rule UTF-8 out.
  const std::u16string path = u"\\My Documents\\huge.txt";
  std::string pathRecord;
  for (char16_t ch : path) {
    pathRecord += static_cast<char>(ch & 0xFF);
    pathRecord += static_cast<char>(ch >> 8);
  }
  const std::string positionRecord("\x01\x02\x00\x00\x00\x00", 6);  // page 2
  const struct {
    const char* name;
    const char* start;
  } cases[] = {{"UTF-8", "\xD0\xB6"}, {"zero bytes", ""}};
  for (const auto& c : cases) {
    const fs::path document = m_dir / "My Documents" / "huge.txt";
    std::ofstream(document, std::ios::binary) << c.start;
    std::error_code error;
    fs::resize_file(document, uintmax_t{64} << 30, error);
    if (error) GTEST_SKIP() << "no 64 GiB sparse file here: " << error.message();
    fs::create_directories(m_dir / "windows");
    std::ofstream(m_dir / "windows" / "slogos.usr", std::ios::binary) << pathRecord;
    std::ofstream(m_dir / "windows" / "slogoo.usr", std::ios::binary) << positionRecord;
    struct stat before;
    ::stat((m_dir / "windows" / "slogos.usr").c_str(), &before);

    CProcess p({SLOGO_BINARY}, Environment());
    ASSERT_TRUE(WaitUntilCatching(p.Pid(), SIGTERM, 10s)) << c.name;
    std::this_thread::sleep_for(500ms);  // well into the scan
    const auto sent = CClock::now();
    ::kill(p.Pid(), SIGTERM);
    const CRunResult result = p.Wait(5s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(CClock::now() - sent);
    EXPECT_FALSE(result.timedOut) << c.name << ": SIGTERM waited for the scan";
    EXPECT_EQ(result.exitCode, 0) << c.name << "\n" << result.stdErr;
    // Ended through the exit, which saved the same pair anew.
    EXPECT_EQ(ReadAll(m_dir / "windows" / "slogos.usr"), pathRecord) << c.name;
    EXPECT_EQ(ReadAll(m_dir / "windows" / "slogoo.usr"), positionRecord) << c.name;
    struct stat after;
    ::stat((m_dir / "windows" / "slogos.usr").c_str(), &after);
    EXPECT_NE(after.st_ino, before.st_ino) << c.name << ": not saved at the exit";
    std::cout << "[ info     ] " << c.name << ": ended " << took.count() << " ms after SIGTERM\n";
    fs::remove(document);
  }
}

TEST_F(Faults, SigtermWhileABooksTextIsStoredLeavesNoTemporaryFile) {
  // Resumed on a large book: its text is extracted on a worker thread and
  // written to the cache under a temporary name, and SIGTERM comes then.
  std::string paragraphs;
  for (int i = 0; paragraphs.size() < (size_t{80} << 20); ++i) {
    paragraphs += "<p>Абзац " + std::to_string(i) + ": мама мыла раму, что его город.</p>\n";
  }
  std::ofstream(m_dir / "My Documents" / "big.fb2", std::ios::binary)
      << "<FictionBook><body>" << paragraphs << "</body></FictionBook>";
  paragraphs = std::string();
  const std::u16string path = u"\\My Documents\\big.fb2";
  std::string pathRecord;
  for (char16_t ch : path) {
    pathRecord += static_cast<char>(ch & 0xFF);
    pathRecord += static_cast<char>(ch >> 8);
  }
  fs::create_directories(m_dir / "windows");
  std::ofstream(m_dir / "windows" / "slogos.usr", std::ios::binary) << pathRecord;
  std::ofstream(m_dir / "windows" / "slogoo.usr", std::ios::binary)
      << std::string("\x01\x00\x00\x00\x00\x00", 6);
  const fs::path books = m_dir / "out" / "cache" / "slogo" / "books";
  auto temporaries = [&] {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(books, error), end; !error && it != end; it.increment(error)) {
      if (it->path().filename().string().find(".txt.") != std::string::npos) {
        names.push_back(it->path().filename().string());
      }
    }
    return names;
  };
  auto env = Environment();
  env["XDG_CACHE_HOME"] = (m_dir / "out" / "cache").string();
  CProcess p({SLOGO_BINARY}, env);
  const auto end = CClock::now() + 60s;
  while (temporaries().empty() && CClock::now() < end) std::this_thread::sleep_for(1ms);
  ASSERT_FALSE(temporaries().empty()) << "the text was never being written";
  ::kill(p.Pid(), SIGTERM);
  const CRunResult result = p.Wait(10s);
  EXPECT_EQ(result.exitCode, 0) << result.stdErr;
  const std::vector<std::string> left = temporaries();
  EXPECT_TRUE(left.empty()) << "left: " << left[0];
}

TEST_F(Faults, SoundDeviceThatCannotWorkSpeaksSilentlyAndEnds) {
  // A driver that does not exist is the command-line test's case.
  struct Case {
    const char* name;
    std::string diskFile;  // SDL's disk driver writes the sound here
    const char* warning;   // how the one line starts
  };
  const Case cases[] = {
      {"disk driver into a missing folder", (m_dir / "no-such-folder" / "sound.raw").string(),
       "slogo: no sound device ("},
      {"disk driver onto a full device", "/dev/full", "slogo: sound device lost ("},
      // Its open would wait for a reader for ever: it is given up after a
      // bound, off the reader's thread.
      {"disk driver into a pipe that nobody reads", (m_dir / "out" / "fifo").string(),
       "slogo: no sound device ("},
  };
  ASSERT_EQ(::mkfifo((m_dir / "out" / "fifo").c_str(), 0666), 0);
  for (const Case& c : cases) {
    std::map<std::string, std::string> env = Environment();
    env["SLOGO_WAV"] = "";
    env["SDL_AUDIODRIVER"] = "disk";
    env["SDL_DISKAUDIOFILE"] = c.diskFile;
    const auto start = CClock::now();
    CProcess p({SLOGO_BINARY, "-", "мама"}, env);
    const CRunResult result = p.Wait(20s);  // the speech lasts under a second
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(CClock::now() - start);
    EXPECT_FALSE(result.timedOut) << c.name;
    EXPECT_EQ(result.exitCode, 0) << c.name << "\n" << result.stdErr;
    const auto lines = SlogoLines(result.stdErr);
    ASSERT_EQ(lines.size(), 1u) << c.name << "\n" << result.stdErr;
    EXPECT_EQ(lines[0].rfind(c.warning, 0), 0u) << c.name << ": " << lines[0];
    std::cout << "[ info     ] " << c.name << ": ended after " << took.count() << " ms\n";
  }
}

// Standard error is a pipe that nobody reads (some launchers start programs
// so): the one line about the sound device must not end the program.
TEST_F(Faults, StandardErrorThatNobodyReadsIsNoFault) {
  std::map<std::string, std::string> env = Environment();
  env["SLOGO_WAV"] = "";
  env["SDL_AUDIODRIVER"] = "disk";
  env["SDL_DISKAUDIOFILE"] = (m_dir / "no-such-folder" / "sound.raw").string();
  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string kv = *e;
    if (env.count(kv.substr(0, kv.find('='))) == 0) envStrings.push_back(kv);
  }
  for (const auto& [k, v] : env) {
    if (!v.empty()) envStrings.push_back(k + "=" + v);
  }
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string binary = SLOGO_BINARY, dash = "-", word = "мама";
  char* argv[] = {binary.data(), dash.data(), word.data(), nullptr};

  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  ::close(pipeFds[0]);  // nobody will ever read it
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  pid_t pid = -1;
  // The test's own SIGPIPE disposition must not be what the child inherits.
  struct sigaction dfl {
  }, old{};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, &old);
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data());
  ::sigaction(SIGPIPE, &old, nullptr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  ASSERT_EQ(spawned, 0);

  int status = 0;
  const auto end = CClock::now() + 20s;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (CClock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      FAIL() << "still running after 20 s";
    }
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(Faults, StateFolderThatCannotTakeTheSaveAtExit) {
  const std::string pathRecord = [] {
    std::string bytes;
    for (char16_t ch : std::u16string(u"\\My Documents\\a.txt")) {
      bytes += static_cast<char>(ch & 0xFF);
      bytes += static_cast<char>(ch >> 8);
    }
    return bytes;
  }();
  const std::string positionRecord("\x01\x02\x00\x00\x00\x00", 6);  // page 2
  std::ofstream(m_dir / "My Documents" / "a.txt") << std::string(380 * 5, 'a');

  struct Case {
    const char* name;
    bool full;           // a full tmpfs; otherwise a folder the program may not write
    const char* reason;  // in the one line
  };
  const Case cases[] = {
      {"read-only", false, "Permission denied"},
      {"full", true, "No space left on device"},
  };
  for (const Case& c : cases) {
    const fs::path state = m_dir / "windows";
    if (m_bMounted) ::umount2(state.c_str(), MNT_DETACH);
    m_bMounted = false;
    fs::remove_all(state);
    fs::create_directories(state);
    std::vector<std::string> argv = {SLOGO_BINARY};
    if (c.full) {
      m_bMounted = ::mount("tmpfs", state.c_str(), "tmpfs", 0, "size=8k,mode=0755") == 0;
      if (!m_bMounted) {
        std::cout << "[ skipped  ] " << c.name << ": no tmpfs (" << std::strerror(errno) << ")\n";
        continue;
      }
    } else if (::geteuid() == 0) {
      // root writes anywhere: the program runs as nobody, for whom the
      // folder (root's, mode 0755) is read-only.
      const std::string setpriv = FindProgram("setpriv");
      if (setpriv.empty() || !NobodyCanRun(m_dir)) {
        std::cout << "[ skipped  ] " << c.name << ": cannot run the program as nobody\n";
        continue;
      }
      argv = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", SLOGO_BINARY};
    }
    std::ofstream(state / "slogos.usr", std::ios::binary) << pathRecord;
    std::ofstream(state / "slogoo.usr", std::ios::binary) << positionRecord;
    if (m_bMounted) {
      std::ofstream filler(state / "filler", std::ios::binary);
      const std::string block(4096, 'f');
      while (filler.write(block.data(), block.size())) {
      }
    }
    if (!c.full && argv.size() == 1) {
      fs::permissions(state, fs::perms::owner_write, fs::perm_options::remove);
    }
    struct stat before[2];
    ::stat((state / "slogos.usr").c_str(), &before[0]);
    ::stat((state / "slogoo.usr").c_str(), &before[1]);

    // Resumed on a/page 2; SIGTERM ends it through the exit, which saves.
    CProcess p(argv, Environment());
    ASSERT_TRUE(WaitUntilCatching(p.Pid(), SIGTERM, 10s)) << c.name;
    ::kill(p.Pid(), SIGTERM);
    const CRunResult result = p.Wait(20s);
    fs::permissions(state, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_FALSE(result.timedOut) << c.name;
    EXPECT_EQ(result.exitCode, 0) << c.name << "\n" << result.stdErr;

    // One clear line naming the file and the reason.
    const auto lines = SlogoLines(result.stdErr);
    ASSERT_EQ(lines.size(), 1u) << c.name << "\n" << result.stdErr;
    EXPECT_NE(lines[0].find((state / "slogo").string()), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
    std::cout << "[ info     ] " << c.name << ": " << lines[0] << "\n";

    // The old pair, as it was: not even replaced by a copy.
    EXPECT_EQ(ReadAll(state / "slogos.usr"), pathRecord) << c.name;
    EXPECT_EQ(ReadAll(state / "slogoo.usr"), positionRecord) << c.name;
    struct stat after[2];
    ::stat((state / "slogos.usr").c_str(), &after[0]);
    ::stat((state / "slogoo.usr").c_str(), &after[1]);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(after[i].st_ino, before[i].st_ino) << c.name << ", file " << i;
      EXPECT_EQ(after[i].st_mtim.tv_nsec, before[i].st_mtim.tv_nsec) << c.name << ", file " << i;
    }
    // And nothing of the failed save beside it.
    for (const char* name : {"slogos.usr.new", "slogoo.usr.new"}) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(state / name)))
          << c.name << ": " << name << " left";
    }
  }
}

}  // namespace
