// The built program as a screen reader sees it: on a private Xvfb, session
// bus and accessibility bus (at-spi2-core's bus launcher and registry), its
// windows walked with pyatspi (tests/e2e/atspi_probe.py) and driven with
// xdotool's keys alone.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

#include "speech/select_unit.h"
#include "tests/e2e/device_files.h"
#include "tests/e2e/process.h"
#include "tests/session_bus.h"
#include "tests/xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::milliseconds;

// These three are absolute paths because SetUpTestSuite tests them with access(), which does not
// search PATH. The other tools are looked up by FindProgram.
const char* const PYTHON = "/usr/bin/python3";
const char* const BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher";
const char* const REGISTRY = "/usr/libexec/at-spi2-registryd";

// One object as the probe prints it.
struct CNode {
  // Depth 0 marks a top-level window. ParseTree uses that to tell which window the following
  // objects belong to, and Listing indents two spaces per level.
  int depth = 0;
  std::string role, name, description, text;
  std::set<std::string> states;
  // A line whose caret field is missing or empty leaves all three at -1, since the extraction in
  // ParseTree fails before it writes anything.
  int caret = -1, selStart = -1, selEnd = -1;  // texts only
  std::string labelledBy;                      // the labels' names, "|" between
  std::string window;                          // the name of its top-level window
};

// Undoes the probe's backslash escapes: backslash n becomes a newline, backslash t a tab, and any
// other escaped character stands for itself, so a doubled backslash gives one. This lets names and
// texts contain the tab and newline that separate fields and lines.
std::string Unescaped(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it is, which also keeps the
    // ++i below within the string.
    if (field[i] != '\\' || i + 1 == field.size()) {
      out += field[i];
      continue;
    }
    const char c = field[++i];
    out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
  }
  return out;
}

// Reads one object per line, its fields separated by tabs: depth, role, name, description, states,
// text, then optionally the caret with the selection, and the labels. The order of lines matters,
// because an object belongs to the last depth 0 line before it or to itself.
std::vector<CNode> ParseTree(const std::string& lines) {
  std::vector<CNode> nodes;
  std::istringstream in(lines);
  std::string window;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    for (size_t start = 0;;) {
      const size_t tab = line.find('\t', start);
      // The line is split first and each field unescaped afterwards; the other way round, a tab
      // inside a text would start a new field. At the last field tab is npos, and npos - start is
      // at least as long as the rest, so substr takes all that remains.
      fields.push_back(Unescaped(line.substr(start, tab - start)));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    // An empty or cut-off line is passed over, so the six fields read below exist. The two after
    // them are tested for one by one.
    if (fields.size() < 6) continue;
    CNode node;
    node.depth = std::atoi(fields[0].c_str());
    node.role = fields[1];
    node.name = fields[2];
    node.description = fields[3];
    std::istringstream states(fields[4]);
    for (std::string s; std::getline(states, s, ',');) node.states.insert(s);
    node.text = fields[5];
    if (fields.size() > 6) {
      std::istringstream(fields[6]) >> node.caret >> node.selStart >> node.selEnd;
    }
    if (fields.size() > 7) node.labelledBy = fields[7];
    // Set before it is copied into the node, so a window counts as lying in itself. That is why a
    // table row for a dialog gives the same string as window and as name.
    if (node.depth == 0) window = node.name;
    node.window = window;
    nodes.push_back(std::move(node));
  }
  return nodes;
}

// What a row of the tables below expects of one object, found by its window,
// role and name: its description (nullptr: not looked at), states it has,
// states it must not have, and its text (nullptr: not looked at).
struct CExpected {
  std::string window;
  const char* role;
  std::string name;
  const char* description;
  std::vector<std::string> has;
  std::vector<std::string> hasNot;
  // Last and defaulted, so that a row which does not care about text can stop at hasNot. An empty
  // string is a real expectation, unlike nullptr: the keypad's number field must be empty. The
  // pointer is not owned, so the string behind it has to outlive the table.
  const char* text = nullptr;
};

// At-spi2-core's accessibility bus: the bus launcher on the session bus, and
// the registry on the bus it launches, each ended with the object.
class CAccessibilityBus {
 public:
  CAccessibilityBus() = default;
  // The object owns two child processes by pid. A copy would signal and reap the same pids a
  // second time, when they may belong to something else.
  CAccessibilityBus(const CAccessibilityBus&) = delete;
  CAccessibilityBus& operator=(const CAccessibilityBus&) = delete;
  ~CAccessibilityBus() { Stop(); }

  // An empty answer means both run; otherwise it says why they do not.
  // Its socket goes into `runtimeDir`.
  std::string Start(const std::string& sessionBus, const std::string& display,
                    const fs::path& runtimeDir) {
    std::vector<std::string> env = {"DBUS_SESSION_BUS_ADDRESS=" + sessionBus, "DISPLAY=" + display,
                                    "XDG_RUNTIME_DIR=" + runtimeDir.string(), "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    // The pointers lead into the strings of env, so env must stay unchanged and alive until both
    // programs have been spawned. The null after them ends the array, as exec expects.
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    m_launcher = SpawnProgram({BUS_LAUNCHER, "--launch-immediately"}, envp.data());
    // This and the later early returns leave running whatever has been started. Stop() ends it,
    // called by the suite's tear-down or by the destructor.
    if (m_launcher < 0) return "cannot start the bus launcher";
    // The launcher owns org.a11y.Bus once its bus runs. Asked before that,
    // GetAddress would have the session bus start a launcher of its own.
    const auto owned = [&](const std::string& bus, const std::string& name) {
      // NameHasOwner is answered by the bus itself and activates nothing, so it can be asked
      // repeatedly. A call that fails prints no "true" and counts as not yet owned, which makes
      // PollUntil try again.
      return RunProgram({FindProgram("dbus-send"), "--bus=" + bus, "--print-reply=literal",
                         "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus.NameHasOwner", "string:" + name},
                        {}, 5s)
                 .stdOut.find("true") != std::string::npos;
    };
    if (!PollUntil([&] { return owned(sessionBus, "org.a11y.Bus"); }, 10s)) {
      return "the bus launcher did not start";
    }
    const CRunResult reply =
        RunProgram({FindProgram("dbus-send"), "--bus=" + sessionBus, "--print-reply=literal",
                    "--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress"},
                   {}, 5s);
    if (reply.exitCode != 0) return "the bus launcher does not answer: " + reply.stdErr;
    // The literal reply is indented and ends in a newline. Both ends are trimmed, because the
    // address is put straight after --bus= in the query for the registry below.
    m_address = reply.stdOut.substr(reply.stdOut.find_first_not_of(' '));
    while (!m_address.empty() && (m_address.back() == '\n' || m_address.back() == ' ')) {
      m_address.pop_back();
    }
    if (m_address.empty()) return "the bus launcher gives no address";
    // Started here, not activated by the bus, so that it ends with the test.
    m_registry = SpawnProgram({REGISTRY}, envp.data());
    if (m_registry < 0) return "cannot start the registry";
    // The registry takes its name on the accessibility bus, so this asks m_address; the session
    // bus would not know it.
    if (!PollUntil([&] { return owned(m_address, "org.a11y.atspi.Registry"); }, 10s)) {
      return "the registry did not start";
    }
    return "";
  }

  // The bus's own dbus-daemon, which the launcher started; 0 if not found.
  pid_t BusPid() const {
    // With the error code given, a launcher that has gone yields an empty directory walk and the
    // answer 0 instead of an exception.
    std::error_code error;
    // The kernel lists a child under the thread that started it, so the children of all the
    // launcher's threads are read, not just those of its main thread.
    for (const auto& task :
         fs::directory_iterator("/proc/" + std::to_string(m_launcher) + "/task", error)) {
      std::istringstream children(ReadFile(task.path() / "children"));
      for (pid_t child = 0; children >> child;) {
        // The comm file ends in a newline, which is part of the comparison. The name has 11
        // characters and so is not cut by the kernel's limit of 15.
        if (ReadFile("/proc/" + std::to_string(child) + "/comm") == "dbus-daemon\n") return child;
      }
    }
    return 0;
  }

  // Ends both children and waits for each, so that no zombie is left behind. The pids are zeroed
  // afterwards, so the destructor's call after the suite's own tear-down does nothing.
  void Stop() {
    // The registry is a client of the bus that the launcher runs, so it goes first.
    for (pid_t* pid : {&m_registry, &m_launcher}) {
      // Zero means never started and a negative value a failed spawn. Neither may reach kill(),
      // which takes 0 for the caller's own process group and negative numbers for other groups or
      // for everything it may signal.
      if (*pid > 0) {
        ::kill(*pid, SIGTERM);
        ::waitpid(*pid, nullptr, 0);
        *pid = 0;
      }
    }
  }

 private:
  pid_t m_launcher = 0;
  pid_t m_registry = 0;
  // Needed by Start alone. Slogo and the probe are not given this address: they get the session
  // bus and find the accessibility bus through it.
  std::string m_address;
};

// One display, session bus and accessibility bus serve the whole suite, while each test has its
// own root directory and starts its own slogo. A test that disturbs the shared part must put it
// back, as the one with the frozen bus does.
class Accessibility : public ::testing::Test {
 protected:
  // Tells two outcomes apart. A tool that is not installed returns early with a reason, and the
  // tests are skipped; a tool that is installed but does not start also sets s_startFault, and
  // they fail.
  static void SetUpTestSuite() {
    for (const char* tool : {PYTHON, BUS_LAUNCHER, REGISTRY}) {
      if (::access(tool, X_OK) != 0) {
        s_skipReason = std::string(tool) + " is not installed";
        return;
      }
    }
    for (const char* tool : {"xdotool", "dbus-send", "dbus-daemon", "Xvfb"}) {
      if (FindProgram(tool).empty()) {
        s_skipReason = std::string(tool) + " is not installed";
        return;
      }
    }
    // Importing the module with the same interpreter that later runs the probe is what shows the
    // probe can load it; a package lookup would not.
    if (RunProgram({PYTHON, "-c", "import pyatspi"}, {}, 10s).exitCode != 0) {
      s_skipReason = "pyatspi is not installed (python3-pyatspi)";
      return;
    }
    s_skipReason = s_server.Start("800x600x24");
    // Each Start answers with an empty string on success, so a step is taken only while no reason
    // has been recorded, and the first failure is the one reported.
    if (s_skipReason.empty()) s_skipReason = s_bus.Start();
    // The process id keeps two runs at the same time out of each other's directory.
    s_runtime = fs::temp_directory_path() / ("slogo-a11y-" + std::to_string(::getpid()));
    fs::create_directories(s_runtime);
    // The launcher gets this directory as XDG_RUNTIME_DIR, which by convention is open to its
    // owner alone.
    fs::permissions(s_runtime, fs::perms::owner_all);
    if (s_skipReason.empty()) {
      s_skipReason = s_a11y.Start(s_bus.Address(), s_server.Display(), s_runtime);
    }
    // Each of them is installed, so that one does not run is a fault here.
    if (!s_skipReason.empty()) s_startFault = true;
  }

  static void TearDownTestSuite() {
    // Reverse of the starting order: the accessibility bus depends on both the session bus and the
    // display.
    s_a11y.Stop();
    s_bus.Stop();
    s_server.Stop();
    // Still empty when a missing tool ended the set-up early, before the directory was chosen.
    if (!s_runtime.empty()) fs::remove_all(s_runtime);
  }

  void SetUp() override {
    // The fault is tested first because it fills s_skipReason as well; in the other order a broken
    // start would pass for a skipped test. After a fatal failure here the test body does not run,
    // but TearDown does.
    if (s_startFault) FAIL() << s_skipReason;
    if (!s_skipReason.empty()) GTEST_SKIP() << s_skipReason;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    m_root = fs::temp_directory_path() /
             ("slogo-a11y-" + std::to_string(::getpid()) + "-" + test->name());
    // Clears what an earlier run with the same process id may have left, since a kept place or an
    // old recording would change what the tests see.
    fs::remove_all(m_root);
    fs::create_directories(m_root / "My Documents");
    fs::create_directories(m_root / "runtime");
    // Slogo is told to write its sound here through SLOGO_WAV. The tests count the samples in it
    // to learn whether anything has been spoken.
    m_wav = m_root / "speech.wav";
  }

  void TearDown() override {
    // Empty if SetUp failed or skipped before it chose the directory.
    if (!m_root.empty()) fs::remove_all(m_root);
  }

  std::map<std::string, std::string> Environment() const {
    // Slogo and the probe both get this environment, so they meet on the same private buses.
    // WAYLAND_DISPLAY and AT_SPI_BUS_ADDRESS are blanked so that values from the desktop the tests
    // are run from do not lead them elsewhere. QT_LINUX_ACCESSIBILITY_ALWAYS_ON has Qt publish its
    // objects although no screen reader has announced itself.
    return {{"DISPLAY", s_server.Display()},
            {"WAYLAND_DISPLAY", ""},
            {"XDG_SESSION_TYPE", ""},
            {"QT_QPA_PLATFORM", "xcb"},
            {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"},
            {"AT_SPI_BUS_ADDRESS", ""},
            {"DBUS_SESSION_BUS_ADDRESS", s_bus.Address()},
            {"XDG_RUNTIME_DIR", (m_root / "runtime").string()},
            {"SLOGO_ROOT", m_root.string()},
            {"SLOGO_CARD", (m_root / "no card").string()},
            {"SLOGO_WAV", m_wav.string()},
            {"SLOGO_LED", ""},
            {"SDL_AUDIODRIVER", "dummy"},
            {"XDG_STATE_HOME", (m_root / "xdg state").string()},
            {"XDG_CONFIG_HOME", (m_root / "xdg config").string()}};
  }

  // The process is running when this returns, but its window comes later, so the tests call
  // FocusWindow before they send a key.
  std::unique_ptr<CProcess> StartSlogo() const {
    return std::make_unique<CProcess>(std::vector<std::string>{SLOGO_BINARY}, Environment());
  }

  std::unique_ptr<CProcess> StartProbe(std::vector<std::string> args) const {
    args.insert(args.begin(), {PYTHON, ATSPI_PROBE});
    return std::make_unique<CProcess>(args, Environment());
  }

  // Every object of slogo's windows as a screen reader finds them now.
  std::vector<CNode> Tree() const {
    // Each call runs a new probe and gives a snapshot. Nodes taken before a key was pressed know
    // nothing of the window it opened, so the tests take the tree again after each step.
    auto probe = StartProbe({"tree"});
    const CRunResult r = probe->Wait(30s);
    // A fatal assertion cannot be used in a function that returns a value. The test therefore goes
    // on after a failed probe, and callers have to expect an empty list before they use front().
    EXPECT_EQ(r.exitCode, 0) << "the probe: " << r.stdErr;
    return ParseTree(r.stdOut);
  }

  static CRunResult Xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), FindProgram("xdotool"));
    // The limit also covers windowfocus --sync, which would otherwise wait for good on a focus
    // change that never comes.
    return RunProgram(args, {{"DISPLAY", s_server.Display()}}, 5s);
  }

  static unsigned long FindWindow(pid_t pid, const std::string& name) {
    // With --all a window must match both the pid and the name; xdotool otherwise accepts either.
    // The name is a regular expression, so the callers anchor it: "^Files$" does not match a
    // longer title.
    const CRunResult r =
        Xdotool({"search", "--all", "--onlyvisible", "--pid", std::to_string(pid), "--name", name});
    // A search that finds nothing exits with an error and becomes 0. Of several matches the first
    // is taken, because strtoul stops at the newline after it.
    return r.exitCode == 0 ? std::strtoul(r.stdOut.c_str(), nullptr, 10) : 0;
  }

  // Waits for the window of `pid` named by the expression `name` and gives
  // it the keyboard focus, which a window manager would give a new window:
  // there is none here. 0 when none came.
  static unsigned long FocusWindow(pid_t pid, const std::string& name) {
    unsigned long window = 0;
    // The lambda assigns to the outer variable, so the id that ended the polling is still there
    // for the focus call.
    PollUntil([&] { return (window = FindWindow(pid, name)) != 0; }, 10s);
    if (window != 0) {
      const CRunResult r = Xdotool({"windowfocus", "--sync", std::to_string(window)});
      EXPECT_EQ(r.exitCode, 0) << r.stdErr;
    }
    return window;
  }

  // Also true for a window that never opened, so the tests first see it open with FocusWindow and
  // then wait for it to go.
  static bool WaitUntilGone(pid_t pid, const std::string& name) {
    return PollUntil([&] { return FindWindow(pid, name) == 0; }, 5s);
  }

  // The keys go to whichever window has the focus, so FocusWindow must have been called for the
  // right one. They are sent in the order given, with a pause between them so that slogo can act
  // on each.
  static void Key(std::vector<std::string> keys) {
    keys.insert(keys.begin(), {"key", "--delay", "40"});
    const CRunResult r = Xdotool(keys);
    EXPECT_EQ(r.exitCode, 0) << r.stdErr;
  }

  // Lays down the document and page that slogo starts from, so it has to run before StartSlogo.
  // The tests that save a place compare these same files with the same encodings afterwards.
  void WriteState(std::u16string_view path, int page) const {
    WriteFile(m_root / "windows" / "slogos.usr", Utf16Le(path));
    WriteFile(m_root / "windows" / "slogoo.usr", PositionRecord(page));
  }

  static inline std::string s_skipReason;
  static inline bool s_startFault = false;
  static inline CXvfbServer s_server;
  static inline CSessionBus s_bus;
  static inline CAccessibilityBus s_a11y;
  static inline fs::path s_runtime;

  fs::path m_root;
  fs::path m_wav;
};

const CNode* Find(const std::vector<CNode>& nodes, const std::string& window,
                  const std::string& role, const std::string& name) {
  // The first exact match wins. The pointer leads into the caller's vector and is good only while
  // that vector lives unchanged.
  for (const CNode& node : nodes) {
    if (node.window == window && node.role == role && node.name == name) return &node;
  }
  return nullptr;
}

std::string Listing(const std::vector<CNode>& nodes) {
  std::string out;
  for (const CNode& node : nodes) {
    // Objects that are not showing are left out, to keep a failure message down to what is on the
    // screen.
    if (!node.states.count("showing")) continue;
    out += std::string(size_t(node.depth) * 2, ' ') + node.role + " '" + node.name + "' '" +
           node.description + "'\n";
  }
  return out;
}

void ExpectTable(const std::vector<CNode>& nodes, const std::vector<CExpected>& table) {
  for (const CExpected& row : table) {
    SCOPED_TRACE(row.window + ": " + row.role + " '" + row.name + "'");
    const CNode* node = Find(nodes, row.window, row.role, row.name);
    if (node == nullptr) {
      // A missing object is recorded and the next row looked at, so one run reports all the rows
      // that fail. The listing shows what was there instead.
      ADD_FAILURE() << "not found among:\n" << Listing(nodes);
      continue;
    }
    if (row.description != nullptr) {
      EXPECT_EQ(node->description, row.description);
    }
    for (const std::string& state : row.has) EXPECT_TRUE(node->states.count(state)) << state;
    for (const std::string& state : row.hasNot) EXPECT_FALSE(node->states.count(state)) << state;
    if (row.text != nullptr) {
      EXPECT_EQ(node->text, row.text);
    }
  }
}

// No control a screen reader can reach is left without a name.
void ExpectAllNamed(const std::vector<CNode>& nodes) {
  static const std::set<std::string> CONTROLS = {"push button", "check box",    "text",   "tree",
                                                 "table cell",  "progress bar", "dialog", "alert",
                                                 "tool bar",    "label"};
  for (const CNode& node : nodes) {
    // Hidden objects and roles outside the list are passed over. Combo boxes are among the latter;
    // the options are checked for their names and labels separately.
    if (!CONTROLS.count(node.role) || !node.states.count("showing")) continue;
    EXPECT_FALSE(node.name.empty())
        << "a " << node.role << " without a name in " << node.window << ":\n"
        << Listing(nodes);
  }
}

// Turns each UTF-16 unit into UTF-8 by itself and joins no surrogate pairs, so the text must keep
// to characters below U+10000, as the test sentence does. The Cyrillic М, U+041C, takes the middle
// branch: 0xC0 | 0x10 gives 0xD0, and 0x80 | 0x1C gives 0x9C.
std::string Utf8(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) {
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The reader window: "Slogo", after the document's title when one is open.
const char* const READER_WINDOW = "Slogo$";

const std::u16string_view SENTENCE = u"Мама мыла раму. ";

// The text of page `page` of Document(SENTENCE, ...), as shown.
std::string PageText(int page) {
  // A page holds as many characters of the sentence as PAGE_SIZE_BYTES counts. The sentence is 16
  // characters long, so the loop overshoots the end of the page by 15 at most, and substr cuts
  // that off.
  std::u16string text;
  while (text.size() < size_t(PAGE_SIZE_BYTES * (page + 1))) text += SENTENCE;
  // Cut first, converted afterwards: in UTF-8 each Cyrillic letter takes two bytes, and the page
  // borders would fall in the wrong places.
  return Utf8(std::u16string_view(text).substr(size_t(PAGE_SIZE_BYTES * page), PAGE_SIZE_BYTES));
}

TEST_F(Accessibility, EveryControlIsNamedAndDescribed) {
  WriteFile(m_root / "My Documents" / "a.txt", Document(SENTENCE, 3));
  WriteFile(m_root / "My Documents" / "b.txt", Document(SENTENCE, 2));
  // The first run starts on page 0, Right takes it to page 1 and Ctrl+Q saves that. The second run
  // then has to show page 1 of 3, and the chooser has to describe a.txt by the same page.
  WriteState(u"\\My Documents\\a.txt", 0);
  {
    SCOPED_TRACE("a first run keeps a place in a.txt on page 1");
    auto slogo = StartSlogo();
    ASSERT_NE(FocusWindow(slogo->Pid(), READER_WINDOW), 0u) << "no reader window";
    Key({"Right", "ctrl+q"});
    // Waiting for the end matters beyond the exit code: the second slogo must not start before the
    // first has saved its place.
    EXPECT_EQ(slogo->Wait(10s).exitCode, 0);
  }
  auto slogo = StartSlogo();
  const unsigned long reader = FocusWindow(slogo->Pid(), READER_WINDOW);
  ASSERT_NE(reader, 0u) << "no reader window";

  const std::vector<CNode> nodes = Tree();
  ASSERT_FALSE(nodes.empty());
  // The title includes the document's, so the rows take it from the tree rather than spell it out.
  const std::string w = nodes.front().window;  // the reader's, the first
  // The min keeps the subtraction from wrapping when the title is shorter than five characters.
  // Such a title then fails the comparison instead of throwing.
  EXPECT_EQ(w.substr(w.size() - std::min(w.size(), size_t(5))), "Slogo") << w;
  // Nothing is being read yet, so Stop must have neither of these states while Play is enabled.
  const std::vector<std::string> off = {"enabled", "sensitive"};
  // Kept in a variable because the row below stores just the pointer from c_str().
  const std::string page1 = PageText(1);
  std::vector<CExpected> table = {
      {w, "dialog", w, "", {"showing"}, {}},
      {w, "progress bar", "Position in the document", "Page 1 of 3", {"showing"}, {}},
      {w,
       "push button",
       "Page 1 of 3",
       "Opens the keypad to go to a page; key Ctrl+G",
       {"enabled", "showing"},
       {}},
      {w,
       "text",
       "Page text",
       "The page as shown; what has been read is selected",
       {"multi line", "read only", "focusable", "focused", "showing"},
       {"editable", "single line"},
       page1.c_str()},
      {w, "tool bar", "Commands", nullptr, {"showing"}, {}},
      {w,
       "push button",
       "Previous page",
       "Turns back one page; keys Left, Page Up",
       {"enabled"},
       {}},
      {w,
       "push button",
       "Play",
       "Reads the page aloud from the highlight; keys Enter, Space",
       {"enabled"},
       {}},
      {w,
       "push button",
       "Stop",
       "Pauses the reading, keeping the place; keys Enter, Space",
       {},
       off},
      {w,
       "push button",
       "Next page",
       "Turns to the next page; keys Right, Page Down; Home: page 0",
       {"enabled"},
       {}},
      {w,
       "push button",
       "Open",
       "Chooses a document from My Documents; keys Ctrl+D; Ctrl+O: a file from any folder",
       {"enabled"},
       {}},
      {w,
       "push button",
       "Options",
       "Literal reading, speed and sleep timer; keys Ctrl+Comma",
       {"enabled"},
       {}},
      {w, "push button", "Exit", "Saves the place and ends Slogo; keys Ctrl+Q", {"enabled"}, {}},
  };
  {
    SCOPED_TRACE("the reader window");
    ExpectTable(nodes, table);
    ExpectAllNamed(nodes);
  }
  {
    SCOPED_TRACE("the chooser, its root opened");
    Key({"ctrl+d"});
    ASSERT_NE(FocusWindow(slogo->Pid(), "^Files$"), 0u) << "Ctrl+D did not open the chooser";
    // Opens the root row. Before that a.txt and b.txt are not listed, and "My Documents" would
    // lack the "expanded" state expected below.
    Key({"Right"});
    const std::vector<CNode> nodes = Tree();
    // The description of b.txt is an empty string and not nullptr: a document without a kept place
    // must really be described by nothing.
    ExpectTable(nodes, {
                           {"Files", "dialog", "Files", nullptr, {"active", "showing"}, {}},
                           {"Files",
                            "tree",
                            "Documents",
                            "Enter opens the document; a document in bold has a kept place",
                            {"focusable", "showing"},
                            {}},
                           {"Files",
                            "table cell",
                            "My Documents",
                            "Your documents folder",
                            {"expanded", "focused"},
                            {}},
                           {"Files",
                            "table cell",
                            "a.txt",
                            "Reading stopped on page 1",
                            {"selectable", "showing"},
                            {}},
                           {"Files", "table cell", "b.txt", "", {"selectable", "showing"}, {}},
                           {"Files",
                            "push button",
                            "Close",
                            "Closes the list; key Escape",
                            {"focusable", "showing"},
                            {}},
                       });
    ExpectAllNamed(nodes);
    Key({"Escape"});
    EXPECT_TRUE(WaitUntilGone(slogo->Pid(), "^Files$")) << "Escape did not close the chooser";
  }
  {
    SCOPED_TRACE("the keypad");
    // With no window manager, nothing hands the focus back when a dialog closes. Without this call
    // the next key might reach no window at all; the later blocks begin the same way.
    FocusWindow(slogo->Pid(), READER_WINDOW);
    Key({"ctrl+g"});
    ASSERT_NE(FocusWindow(slogo->Pid(), "^Go to page$"), 0u) << "Ctrl+G did not open the keypad";
    const std::vector<CNode> nodes = Tree();
    std::vector<CExpected> keypad = {
        {"Go to page", "dialog", "Go to page", nullptr, {"showing"}, {}},
        {"Go to page", "push button", "OK", "Goes to the page typed; key Enter", {"focused"}, {}},
        {"Go to page", "push button", "Cancel", "Key Escape", {"focusable"}, {}},
        {"Go to page",
         "text",
         "Page number",
         "Counted from 0; type the digits",
         {"read only", "focusable"},
         {},
         ""},
    };
    // The digits differ in their names alone, so their rows are added in a loop. Their
    // descriptions are not looked at.
    for (const char* digit : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}) {
      keypad.push_back({"Go to page", "push button", digit, nullptr, {"focusable", "showing"}, {}});
    }
    ExpectTable(nodes, keypad);
    ExpectAllNamed(nodes);
    Key({"Escape"});
    EXPECT_TRUE(WaitUntilGone(slogo->Pid(), "^Go to page$")) << "Escape did not close the keypad";
  }
  {
    SCOPED_TRACE("the options");
    FocusWindow(slogo->Pid(), READER_WINDOW);
    Key({"ctrl+comma"});
    ASSERT_NE(FocusWindow(slogo->Pid(), "^Options$"), 0u) << "Ctrl+Comma did not open Options";
    const std::vector<CNode> nodes = Tree();
    ExpectTable(nodes, {
                           {"Options", "dialog", "Options", nullptr, {"showing"}, {}},
                           {"Options",
                            "check box",
                            "Буквальное чтение",
                            "Reads every word as written; key Space",
                            {"focused"},
                            {"checked"}},
                           {"Options", "label", "Slogo ver1.13", nullptr, {"showing"}, {}},
                           {"Options",
                            "combo box",
                            "1.0\u00d7",  // a combo box is named by its choice
                            "Times the normal pace, the pitch kept; keys [ and ]",
                            {"focusable"},
                            {}},
                           {"Options",
                            "combo box",
                            "Выкл",
                            "Reading stops after this, faded; key S",
                            {"focusable"},
                            {}},
                           {"Options",
                            "push button",
                            "OK",
                            "Keeps the change; key Enter, Escape drops it",
                            {"focusable"},
                            {}},
                       });
    // What a screen reader says before the choice: the label beside it.
    for (const auto& [choice, label] :
         {std::pair{"1.0\u00d7", "Скорость"}, std::pair{"Выкл", "Таймер сна"}}) {
      const CNode* box = Find(nodes, "Options", "combo box", choice);
      // A combo box that was not found compares as an empty label and fails here, without a null
      // pointer being followed.
      EXPECT_EQ(box != nullptr ? box->labelledBy : "", label) << choice;
    }
    ExpectAllNamed(nodes);
    Key({"Escape"});
    EXPECT_TRUE(WaitUntilGone(slogo->Pid(), "^Options$")) << "Escape did not close Options";
  }
  {
    SCOPED_TRACE("a message box: the display toggle where the display has no power saving");
    FocusWindow(slogo->Pid(), READER_WINDOW);
    Key({"XF86Launch1"});
    ASSERT_NE(FocusWindow(slogo->Pid(), "^Error 512b$"), 0u) << "no box";
    const std::vector<CNode> nodes = Tree();
    // Searched by depth and name rather than with Find, because either of two roles is accepted
    // for the box and Find wants one exactly.
    const auto box = std::find_if(nodes.begin(), nodes.end(), [](const CNode& node) {
      return node.depth == 0 && node.name == "Error 512b";
    });
    ASSERT_NE(box, nodes.end()) << Listing(nodes);
    EXPECT_TRUE(box->role == "alert" || box->role == "dialog") << box->role;
    EXPECT_TRUE(std::any_of(nodes.begin(), nodes.end(), [](const CNode& node) {
      return node.window == "Error 512b" && node.role == "label" &&
             node.name == "This Pocket PC does not support DisplayOff";
    })) << Listing(nodes);
    EXPECT_NE(Find(nodes, "Error 512b", "push button", "OK"), nullptr) << Listing(nodes);
    ExpectAllNamed(nodes);
    Key({"Return"});
    EXPECT_TRUE(WaitUntilGone(slogo->Pid(), "^Error 512b$"));
  }
  FocusWindow(slogo->Pid(), READER_WINDOW);
  Key({"ctrl+q"});
  EXPECT_EQ(slogo->Wait(10s).exitCode, 0) << "Ctrl+Q did not end slogo";
}

// One event the probe heard.
struct CEvent {
  std::string kind;  // "caret" or "selection"
  int offset = 0;    // the caret's, or the selection's end
  double time = 0;   // seconds of the monotonic clock
};

// Takes "caret OFFSET TIME" and "selection START END TIME". From "selection 0 12 3.5" the offset
// becomes 12 and the time 3.5; the start is read to step over it. Other lines, such as the "ready"
// that opens the output, are dropped.
std::vector<CEvent> ParseEvents(const std::string& lines) {
  std::vector<CEvent> events;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    CEvent event;
    fields >> event.kind;
    int start = 0;
    if (event.kind == "caret") {
      fields >> event.offset >> event.time;
    } else if (event.kind == "selection") {
      fields >> start >> event.offset >> event.time;
    } else {
      continue;
    }
    events.push_back(event);
  }
  return events;
}

double Now() {
  // On Linux the steady clock is the monotonic clock, so the result can be compared directly with
  // the times the probe prints.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Where each unit of `page` starts, as the reading engine walks it.
std::vector<int> UnitStarts(const std::string& page) {
  std::vector<int> starts;
  const auto* bytes = reinterpret_cast<const uint8_t*>(page.data());
  // SelectUnit takes the index of the last byte, not a length. An empty page gives -1, and the
  // loop does not run.
  const int last = static_cast<int>(page.size()) - 1;
  // The step is the number of bytes the program's own SelectUnit consumed, so the expected starts
  // follow its rules and are not worked out a second time here.
  for (int cursor = 0; cursor <= last; cursor += SelectUnit(bytes, cursor, last).consumed) {
    starts.push_back(cursor);
  }
  return starts;
}

TEST_F(Accessibility, TheReadingIsFollowedUnitByUnitAndNothingMovesWhilePaused) {
  const std::string document = Document(SENTENCE, 3);
  WriteFile(m_root / "My Documents" / "a.txt", document);
  WriteState(u"\\My Documents\\a.txt", 0);
  auto slogo = StartSlogo();
  ASSERT_NE(FocusWindow(slogo->Pid(), READER_WINDOW), 0u) << "no reader window";
  ASSERT_FALSE(Tree().empty());  // the window is on the bus

  auto probe = StartProbe({"events", "5"});
  // The keys must wait for this line. Events sent before the probe listens would be lost, the
  // first units among them.
  ASSERT_TRUE(PollUntil([&] { return ReadFile(probe->OutFile()).find("ready") == 0; }, 10s))
      << "the probe does not listen";
  Key({"Return"});
  std::this_thread::sleep_for(1500ms);
  Key({"Return"});
  // Taken once the pausing key has been sent. The probe listens on after that and ends by itself,
  // so a move during the silence would be in its output with a later time.
  const double stopped = Now();
  const CRunResult heard = probe->Wait(20s);
  ASSERT_EQ(heard.exitCode, 0) << heard.stdErr;
  const std::vector<CEvent> events = ParseEvents(heard.stdOut);

  // The starts are byte offsets and the carets character offsets. They can be compared because the
  // document stores one byte for each character of the sentence.
  const std::vector<int> starts = UnitStarts(document.substr(0, PAGE_SIZE_BYTES));
  std::vector<int> carets;
  int selections = 0;
  for (const CEvent& event : events) {
    // Those sent before the pause may arrive a little after it on a busy machine.
    EXPECT_LT(event.time, stopped + 1.0) << event.kind << " " << event.offset << " while paused";
    if (event.kind == "caret") carets.push_back(event.offset);
    if (event.kind == "selection") ++selections;
  }
  // Keeps the checks below from passing on next to nothing, and makes carets.back() valid further
  // down. It has to be fatal for that reason.
  ASSERT_GE(carets.size(), 10u) << heard.stdOut;
  // In order, each at the start of a unit, never two for one unit. Units may
  // go by unreported (a highlight that falls behind the sound catches up).
  const std::set<int> unitStarts(starts.begin(), starts.end());
  for (size_t i = 0; i < carets.size(); ++i) {
    EXPECT_TRUE(unitStarts.count(carets[i])) << carets[i] << " is no unit's start";
    if (i > 0) {
      // Strictly greater covers both the order and the absence of a second event for one unit.
      EXPECT_GT(carets[i], carets[i - 1]) << "event " << i;
    }
  }
  // The caret and the selection are two views of one move, each told once.
  EXPECT_LE(size_t(selections), carets.size()) << "more selection events than units";

  // The last one is where reading stopped: the end of the selection left.
  const std::vector<CNode> nodes = Tree();
  // The guard is for a probe that found nothing, where front() would be undefined. Find then gives
  // nullptr and the assertion below stops the test.
  const CNode* text = Find(nodes, nodes.empty() ? "" : nodes.front().window, "text", "Page text");
  ASSERT_NE(text, nullptr) << Listing(nodes);
  // The selection covers what has been read since the top of the page, so it starts at 0 and ends
  // at the caret.
  EXPECT_EQ(text->selStart, 0);
  EXPECT_EQ(text->selEnd, carets.back());
  EXPECT_EQ(text->caret, carets.back());
  // The index of the last caret among the starts is the number of units before it: with starts 0,
  // 5 and 10 and a last caret of 10 it is 2. It is printed beside the number of events and not
  // asserted, since units may go by unreported.
  const auto voiced = std::find(starts.begin(), starts.end(), carets.back()) - starts.begin();
  std::cout << "[ info     ] " << carets.size() << " caret and " << selections
            << " selection events for " << voiced << " units voiced\n";
  Key({"ctrl+q"});
  EXPECT_EQ(slogo->Wait(10s).exitCode, 0);
}

// The objects that took the focus while `keys` were pressed, as "ROLE NAME".
std::vector<std::string> FocusWhile(const std::function<void()>& keys,
                                    const std::function<std::unique_ptr<CProcess>()>& probe) {
  // The listener is started and ready before the first key. It comes in as a callback because
  // StartProbe belongs to the fixture and this function does not.
  auto listener = probe();
  std::vector<std::string> focused;
  if (!PollUntil([&] { return ReadFile(listener->OutFile()).find("ready") == 0; }, 10s)) {
    ADD_FAILURE() << "the probe does not listen";
    return focused;
  }
  keys();
  // Waits for the probe to end by itself, so the whole output is read, including events that came
  // late.
  std::istringstream in(listener->Wait(20s).stdOut);
  for (std::string line; std::getline(in, line);) {
    // rfind with position 0 tests the start of the line alone. The prefix is six characters long,
    // so "focus push button OK" gives "push button OK".
    if (line.rfind("focus ", 0) == 0) focused.push_back(Unescaped(line.substr(6)));
  }
  return focused;
}

TEST_F(Accessibility, EverythingByKeysAloneAndThePlaceIsSaved) {
  WriteFile(m_root / "My Documents" / "a.txt", Document(SENTENCE, 3));
  WriteFile(m_root / "My Documents" / "b.txt", Document(SENTENCE, 5));
  WriteFile(m_root / "My Documents" / "broken.fb2", "no book");
  auto slogo = StartSlogo();
  const pid_t pid = slogo->Pid();
  ASSERT_NE(FocusWindow(pid, READER_WINDOW), 0u) << "no reader window";
  const auto reader = [&](const std::string& role, const std::string& name) {
    const std::vector<CNode> nodes = Tree();
    const CNode* node = nodes.empty() ? nullptr : Find(nodes, nodes.front().window, role, name);
    // Returned by value because the node lies in the local vector, which ends here. An object that
    // is not found gives an empty node, whose name and states match nothing the callers wait for.
    return node != nullptr ? *node : CNode{};
  };
  const auto pageButton = [&](const std::string& name) {
    // The button's name carries the page and the page count, so waiting for the name is waiting
    // for the page turn or the opened document to show.
    return PollUntil([&] { return reader("push button", name).name == name; }, 5s);
  };

  // A document that cannot be opened: its box read out by caption and text,
  // closed with Enter, which starts nothing.
  Key({"ctrl+d"});
  ASSERT_NE(FocusWindow(pid, "^Files$"), 0u) << "Ctrl+D did not open the chooser";
  // Right opens the root; the three Downs then pass a.txt and b.txt and stop on broken.fb2.
  Key({"Right", "Down", "Down", "Down", "Return"});
  ASSERT_NE(FocusWindow(pid, "^Error 1024b$"), 0u) << "no box for broken.fb2";
  {
    const std::vector<CNode> nodes = Tree();
    EXPECT_TRUE(std::any_of(nodes.begin(), nodes.end(),
                            [](const CNode& node) {
                              return node.window == "Error 1024b" && node.role == "label" &&
                                     node.name.find("broken.fb2") != std::string::npos;
                            }))
        << "the box's text does not name the file:\n"
        << Listing(nodes);
    ExpectAllNamed(nodes);
  }
  Key({"Return"});
  ASSERT_TRUE(WaitUntilGone(pid, "^Error 1024b$")) << "Enter did not close the box";
  EXPECT_EQ(WaveSamples(m_wav).size(), 0u) << "the Enter that closed the box started reading";

  // The chooser: Ctrl+D, the root opened, b.txt, Enter.
  FocusWindow(pid, READER_WINDOW);
  Key({"ctrl+d"});
  ASSERT_NE(FocusWindow(pid, "^Files$"), 0u) << "Ctrl+D did not open the chooser";
  // One Down fewer than before, which stops on b.txt.
  Key({"Right", "Down", "Down", "Return"});
  ASSERT_TRUE(WaitUntilGone(pid, "^Files$")) << "Enter did not open b.txt";
  FocusWindow(pid, READER_WINDOW);
  // Pages are counted from 0, so the five pages run from 0 to 4 and "Page 4 of 5", reached below,
  // is the last.
  ASSERT_TRUE(pageButton("Page 0 of 5")) << "b.txt is not open";
  EXPECT_EQ(WaveSamples(m_wav).size(), 0u) << "the Enter that chose started reading";

  // Enter plays and pauses.
  Key({"Return"});
  EXPECT_TRUE(PollUntil([&] { return !WaveSamples(m_wav).empty(); }, 5s)) << "Enter did not play";
  EXPECT_TRUE(PollUntil([&] { return reader("push button", "Stop").states.count("enabled"); }, 5s));
  Key({"Return"});
  EXPECT_TRUE(PollUntil([&] { return reader("push button", "Play").states.count("enabled"); }, 5s))
      << "Enter did not pause";
  // Counted after Play is enabled again, when the pause has taken effect. The same number serves
  // once more after the keypad, to show that its Enter started no reading.
  const size_t paused = WaveSamples(m_wav).size();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(WaveSamples(m_wav).size(), paused) << "it goes on speaking while paused";

  // Right and Left turn pages.
  Key({"Right", "Right"});
  // Two presses lead from page 0 to page 2, and the Left after them back to page 1, where the
  // keypad is opened.
  EXPECT_TRUE(pageButton("Page 2 of 5")) << "Right did not turn pages";
  Key({"Left"});
  EXPECT_TRUE(pageButton("Page 1 of 5")) << "Left did not turn back";

  // The keypad: Tab goes the way its keys lie; Escape drops the number, Enter
  // goes to it.
  Key({"ctrl+g"});
  ASSERT_NE(FocusWindow(pid, "^Go to page$"), 0u) << "Ctrl+G did not open the keypad";
  const std::vector<std::string> tabs = FocusWhile(
      [] {
        // There are thirteen stops: OK, Cancel, the number field and ten digits. The thirteenth
        // Tab therefore comes back to OK, which shows that the round is closed.
        std::vector<std::string> keys(13, "Tab");
        Key(keys);
        // Gives the last focus change time to reach the probe before the wait for its output
        // begins; the Options round below does the same.
        std::this_thread::sleep_for(500ms);
      },
      [&] {
        return StartProbe({"focus", "3"});
      });
  // From OK, where the keypad opens, on round the rows from the number field.
  const std::vector<std::string> layout = {
      "push button Cancel", "text Page number", "push button 6", "push button 7", "push button 8",
      "push button 9",      "push button 2",    "push button 3", "push button 4", "push button 5",
      "push button 0",      "push button 1",    "push button OK"};
  EXPECT_EQ(tabs, layout) << "Tab from OK, thirteen times";
  Key({"3", "Escape"});
  ASSERT_TRUE(WaitUntilGone(pid, "^Go to page$")) << "Escape did not close the keypad";
  FocusWindow(pid, READER_WINDOW);
  // Page 1 was open before the keypad, so a 3 that had been accepted would show here as page 3.
  EXPECT_TRUE(pageButton("Page 1 of 5")) << "Escape went to the page typed";
  Key({"ctrl+g"});
  ASSERT_NE(FocusWindow(pid, "^Go to page$"), 0u);
  Key({"4", "Return"});
  ASSERT_TRUE(WaitUntilGone(pid, "^Go to page$")) << "Enter did not close the keypad";
  FocusWindow(pid, READER_WINDOW);
  EXPECT_TRUE(pageButton("Page 4 of 5")) << "Enter did not go to page 4";
  EXPECT_EQ(WaveSamples(m_wav).size(), paused) << "the keypad's Enter started reading";

  // Options: Space switches literal reading, Escape drops it, Enter keeps it.
  const auto literal = [&](const char* keys) {
    FocusWindow(pid, READER_WINDOW);
    Key({"ctrl+comma"});
    EXPECT_NE(FocusWindow(pid, "^Options$"), 0u) << "Ctrl+Comma did not open Options";
    const std::vector<CNode> nodes = Tree();
    const CNode* box = Find(nodes, "Options", "check box", "Буквальное чтение");
    // Read before Space is pressed, so the lambda returns what the call before it left behind, not
    // the result of its own keys.
    const bool checked = box != nullptr && box->states.count("checked") > 0;
    Key({"space", keys});
    EXPECT_TRUE(WaitUntilGone(pid, "^Options$")) << keys << " did not close Options";
    return checked;
  };
  // Each call is judged by the next one. The first finds the box unchecked and drops its change,
  // so the second finds it unchecked too and keeps its change, and the third finds it checked.
  EXPECT_FALSE(literal("Escape"));
  EXPECT_FALSE(literal("Return")) << "Escape kept the change";
  EXPECT_TRUE(literal("Escape")) << "Enter dropped the change";
  {
    SCOPED_TRACE("Tab in Options goes down the dialog and round");
    FocusWindow(pid, READER_WINDOW);
    Key({"ctrl+comma"});
    ASSERT_NE(FocusWindow(pid, "^Options$"), 0u);
    const std::vector<std::string> tabs = FocusWhile(
        [] {
          // The check box has the focus when Options opens. Four Tabs pass the two combo boxes and
          // OK and come back to it.
          Key({"Tab", "Tab", "Tab", "Tab"});
          std::this_thread::sleep_for(500ms);
        },
        [&] {
          return StartProbe({"focus", "3"});
        });
    // A combo box is named by its value; its label comes as a relation.
    EXPECT_EQ(tabs, (std::vector<std::string>{"combo box 1.0×", "combo box Выкл", "push button OK",
                                              "check box Буквальное чтение"}));
    Key({"Escape"});
    EXPECT_TRUE(WaitUntilGone(pid, "^Options$"));
  }

  // Ctrl+Q ends it with the place saved.
  FocusWindow(pid, READER_WINDOW);
  Key({"ctrl+q"});
  const CRunResult end = slogo->Wait(10s);
  EXPECT_EQ(end.exitCode, 0) << "Ctrl+Q did not end slogo\n" << end.stdErr;
  // Compared as hex so that a mismatch in these binary files can be read in the failure message.
  EXPECT_EQ(Hex(ReadFile(m_root / "windows" / "slogos.usr")),
            Hex(Utf16Le(u"\\My Documents\\b.txt")));
  // Page 4 is where the keypad's Enter went. The page tried with Escape must not have left a
  // trace.
  EXPECT_EQ(Hex(ReadFile(m_root / "windows" / "slogoo.usr")), Hex(PositionRecord(4)));
}

TEST_F(Accessibility, AFrozenAccessibilityBusHoldsUpNeitherTheStartNorTheEnd) {
  // The real bus, stopped: it takes connections and never answers.
  const pid_t bus = s_a11y.BusPid();
  ASSERT_GT(bus, 0) << "the launcher's bus was not found";
  ASSERT_EQ(::kill(bus, SIGSTOP), 0);
  // Resumes the bus however the test ends, a failed ASSERT included, since the other tests and the
  // tear-down share it. It is declared before slogo and so destroyed after it, which keeps the bus
  // frozen for as long as slogo is there.
  struct CThaw {
    pid_t pid;
    ~CThaw() { ::kill(pid, SIGCONT); }
  } thaw{bus};
  WriteFile(m_root / "My Documents" / "a.txt", Document(SENTENCE, 3));
  WriteState(u"\\My Documents\\a.txt", 1);
  const auto started = std::chrono::steady_clock::now();
  auto slogo = StartSlogo();
  // The ten seconds inside FocusWindow are the limit for the start-up.
  EXPECT_NE(FocusWindow(slogo->Pid(), READER_WINDOW), 0u) << "start-up waits on the frozen bus";
  const auto shown = std::chrono::steady_clock::now() - started;
  // SIGTERM follows directly, and the page saved must already include this turn: from page 1,
  // written above, to page 2, expected below.
  Key({"Right"});
  ::kill(slogo->Pid(), SIGTERM);
  const CRunResult r = slogo->Wait(5s);
  // Checked apart from the exit code, so that a slogo which hangs at its end is told from one that
  // ends with an error.
  EXPECT_FALSE(r.timedOut) << "SIGTERM was not acted on";
  EXPECT_EQ(r.exitCode, 0) << r.stdErr;
  EXPECT_EQ(Hex(ReadFile(m_root / "windows" / "slogoo.usr")), Hex(PositionRecord(2)));
  // The whole list is compared, so the warning must come exactly once and with no other line of
  // slogo's beside it.
  EXPECT_EQ(SlogoLines(r.stdErr),
            std::vector<std::string>{"slogo: the accessibility bus does not answer, so there is "
                                     "no screen reader this time"})
      << r.stdErr;
  // For information only: the time includes the search for the window and the focus call, and no
  // limit is set on it here.
  std::cout << "[ info     ] the window came "
            << std::chrono::duration_cast<milliseconds>(shown).count()
            << " ms after the start, the bus frozen\n";
}

}  // namespace
