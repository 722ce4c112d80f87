// The built program as a desktop media player: on a private session bus
// (dbus-daemon) and a private Xvfb, driven with playerctl as the media keys
// and the panel would drive it. Also what it says on standard error where
// there is no session bus, or where the launch keys cannot be taken.

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <sstream>

#include "tests/document/book_files.h"
#include "tests/e2e/device_files.h"
#include "tests/e2e/process.h"
#include "tests/session_bus.h"
#include "tests/xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::milliseconds;

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

class MediaControls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* tool : {"playerctl", "dbus-send", "dbus-monitor", "xdotool"}) {
      if (FindProgram(tool).empty()) {
        s_skipReason = std::string(tool) + " is not installed";
        return;
      }
    }
    s_skipReason = s_server.Start("800x600x24");
    if (s_skipReason.empty()) s_skipReason = s_bus.Start();
  }

  static void TearDownTestSuite() {
    s_bus.Stop();
    s_server.Stop();
  }

  void SetUp() override {
    if (!s_skipReason.empty()) GTEST_SKIP() << s_skipReason;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    m_root = fs::temp_directory_path() /
             ("slogo-mpris-" + std::to_string(::getpid()) + "-" + test->name());
    fs::remove_all(m_root);
    fs::create_directories(m_root / "My Documents");
    fs::create_directories(m_root / "runtime");
    m_wav = m_root / "speech.wav";
  }

  void TearDown() override {
    if (!m_root.empty()) fs::remove_all(m_root);
  }

  // The program's environment: the private display and bus, a device
  // folder, speech into a file; `changes` on top (an empty value removes a
  // variable).
  std::map<std::string, std::string> SlogoEnvironment(
      const std::map<std::string, std::string>& changes = {}) const {
    std::map<std::string, std::string> env = {
        {"DISPLAY", s_server.Display()},
        {"WAYLAND_DISPLAY", ""},
        {"XDG_SESSION_TYPE", ""},
        {"QT_QPA_PLATFORM", "xcb"},
        {"DBUS_SESSION_BUS_ADDRESS", s_bus.Address()},
        {"XDG_RUNTIME_DIR", (m_root / "runtime").string()},
        {"SLOGO_ROOT", m_root.string()},
        {"SLOGO_CARD", (m_root / "no card").string()},
        {"SLOGO_WAV", m_wav.string()},
        {"SLOGO_LED", ""},
        {"SDL_AUDIODRIVER", "dummy"},
        {"XDG_STATE_HOME", (m_root / "xdg state").string()},
        {"XDG_CONFIG_HOME", (m_root / "xdg config").string()}};
    for (const auto& [name, value] : changes) env[name] = value;
    return env;
  }

  std::unique_ptr<CProcess> StartSlogo(std::vector<std::string> args = {},
                                       const std::map<std::string, std::string>& changes = {}) {
    args.insert(args.begin(), SLOGO_BINARY);
    return std::make_unique<CProcess>(args, SlogoEnvironment(changes));
  }

  // A client on the private bus.
  static CRunResult Client(std::vector<std::string> args) {
    args[0] = FindProgram(args[0]);
    return RunProgram(args, {{"DBUS_SESSION_BUS_ADDRESS", s_bus.Address()}}, 5s);
  }

  // playerctl's answer to `command` for Slogo's player.
  static std::string Playerctl(const std::string& command) {
    const CRunResult r = Client({"playerctl", "--player=slogo", command});
    return Trimmed(r.stdOut);
  }

  // playerctl's answer to a command of several words ("metadata xesam:title").
  static std::string PlayerctlWords(std::vector<std::string> words) {
    words.insert(words.begin(), {"playerctl", "--player=slogo"});
    return Trimmed(Client(std::move(words)).stdOut);
  }

  static std::string Players() { return Client({"playerctl", "--list-all"}).stdOut; }

  static bool WaitForPlayer() {
    return PollUntil([] { return Players().find("slogo") != std::string::npos; }, 10s);
  }

  static bool WaitForStatus(const std::string& status) {
    return PollUntil([&] { return Playerctl("status") == status; }, 5s);
  }

  static bool WaitForWindow(pid_t pid, const std::string& display = s_server.Display()) {
    return PollUntil(
        [&] {
          return RunProgram({FindProgram("xdotool"), "search", "--onlyvisible", "--pid",
                             std::to_string(pid), "--name", "Slogo$"},
                            {{"DISPLAY", display}}, 5s)
                     .exitCode == 0;
        },
        10s);
  }

  void WriteState(std::u16string_view path, int page) const {
    WriteFile(m_root / "windows" / "slogos.usr", Utf16Le(path));
    WriteFile(m_root / "windows" / "slogoo.usr", PositionRecord(page));
  }

  std::string PositionFile() const { return ReadFile(m_root / "windows" / "slogoo.usr"); }

  static inline std::string s_skipReason;
  static inline CXvfbServer s_server;
  static inline CSessionBus s_bus;

  fs::path m_root;
  fs::path m_wav;
};

TEST_F(MediaControls, PlayNextPauseAndQuitAsTheCommandBarDoes) {
  WriteFile(m_root / "My Documents" / "a.txt", Document(u"Мама мыла раму. ", 3));
  WriteState(u"\\My Documents\\a.txt", 0);
  auto slogo = StartSlogo();
  ASSERT_TRUE(WaitForPlayer()) << "no player on the bus: " << Players();

  EXPECT_EQ(Playerctl("status"), "Paused") << "a document is open, not read";
  const std::string metadata = Client({"playerctl", "--player=slogo", "metadata"}).stdOut;
  EXPECT_NE(metadata.find("xesam:title               a.txt"), std::string::npos) << metadata;
  EXPECT_NE(metadata.find("Page 0 of 3"), std::string::npos) << metadata;
  EXPECT_NE(metadata.find("'/org/slogo/page/0'"), std::string::npos) << metadata;

  // A client that follows the status hears of every change.
  CProcess follower({FindProgram("playerctl"), "--player=slogo", "--follow", "status"},
                    {{"DBUS_SESSION_BUS_ADDRESS", s_bus.Address()}});
  ASSERT_TRUE(PollUntil([&] { return fs::file_size(follower.OutFile()) > 0; }, 5s));

  Playerctl("play");
  EXPECT_TRUE(WaitForStatus("Playing")) << Playerctl("status");
  EXPECT_TRUE(PollUntil([&] { return !WaveSamples(m_wav).empty(); }, 5s)) << "nothing voiced";

  Playerctl("next");
  EXPECT_TRUE(
      PollUntil([] { return Playerctl("metadata").find("Page 1 of 3") != std::string::npos; }, 5s))
      << Playerctl("metadata");
  EXPECT_EQ(Playerctl("status"), "Playing") << "turning the page stopped the reading";

  Playerctl("pause");
  EXPECT_TRUE(WaitForStatus("Paused")) << Playerctl("status");
  // Paused means silent: nothing more reaches the file.
  const size_t voiced = WaveSamples(m_wav).size();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(WaveSamples(m_wav).size(), voiced) << "still voicing after pause";

  const CRunResult quit =
      Client({"dbus-send", "--session", "--print-reply", "--dest=org.mpris.MediaPlayer2.slogo",
              "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Quit"});
  EXPECT_EQ(quit.exitCode, 0) << "Quit was not answered: " << quit.stdErr;
  const CRunResult r = slogo->Wait(5s);
  EXPECT_FALSE(r.timedOut) << "still running after Quit";
  EXPECT_EQ(r.exitCode, 0) << r.stdErr;
  EXPECT_EQ(Hex(PositionFile()), Hex(PositionRecord(1))) << "the position was not saved";
  EXPECT_TRUE(SlogoLines(r.stdErr).empty()) << r.stdErr;

  const std::string followed = follower.Wait(2s).stdOut;
  EXPECT_NE(followed.find("Paused\nPlaying\nPaused"), std::string::npos) << followed;
}

// Rate is the reading speed: set with dbus-send, read back, brought onto the
// range and its steps, announced, and kept in the settings file.
TEST_F(MediaControls, RateIsTheReadingSpeed) {
  WriteFile(m_root / "My Documents" / "a.txt", Document(u"Мама мыла раму. ", 3));
  WriteState(u"\\My Documents\\a.txt", 0);
  auto slogo = StartSlogo();
  ASSERT_TRUE(WaitForPlayer()) << "no player on the bus: " << Players();
  const auto get = [](const char* name) {
    return Client({"dbus-send", "--session", "--print-reply", "--dest=org.mpris.MediaPlayer2.slogo",
                   "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties.Get",
                   "string:org.mpris.MediaPlayer2.Player", std::string("string:") + name})
        .stdOut;
  };
  const auto set = [](const std::string& rate) {
    return Client({"dbus-send", "--session", "--print-reply", "--dest=org.mpris.MediaPlayer2.slogo",
                   "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties.Set",
                   "string:org.mpris.MediaPlayer2.Player", "string:Rate", "variant:double:" + rate})
        .exitCode;
  };
  EXPECT_NE(get("MinimumRate").find("double 0.75"), std::string::npos) << get("MinimumRate");
  EXPECT_NE(get("MaximumRate").find("double 2.5"), std::string::npos) << get("MaximumRate");
  EXPECT_NE(get("Rate").find("double 1\n"), std::string::npos) << get("Rate");

  CProcess follower({FindProgram("dbus-monitor"), "--session",
                     "type='signal',interface='org.freedesktop.DBus.Properties'"},
                    {{"DBUS_SESSION_BUS_ADDRESS", s_bus.Address()}});
  std::this_thread::sleep_for(300ms);
  const struct {
    const char* set;
    const char* read;
  } rates[] = {{"1.5", "double 1.5\n"}, {"1.52", "double 1.5\n"}, {"9", "double 2.5\n"},
               {"0", "double 2.5\n"},   {"-1", "double 2.5\n"},   {"0.1", "double 0.75\n"},
               {"2", "double 2\n"}};
  for (const auto& r : rates) {
    EXPECT_EQ(set(r.set), 0) << r.set;
    EXPECT_NE(get("Rate").find(r.read), std::string::npos) << r.set << ": " << get("Rate");
  }
  EXPECT_TRUE(PollUntil(
      [&] { return ReadFile(follower.OutFile()).find("\"Rate\"") != std::string::npos; }, 5s))
      << "no PropertiesChanged for Rate";

  ::kill(slogo->Pid(), SIGTERM);
  const CRunResult r = slogo->Wait(5s);
  EXPECT_EQ(r.exitCode, 0) << r.stdErr;
  EXPECT_TRUE(SlogoLines(r.stdErr).empty()) << r.stdErr;
  EXPECT_EQ(ReadFile(m_root / "xdg config" / "slogo" / "settings"), "speed=2\n");
}

// A book as the panel shows it: its title, authors, series and cover, its
// speech time and the place in it; a position set there is where reading
// goes on, to the unit.
TEST_F(MediaControls, BookFactsLengthPositionAndSetPosition) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "picture";  // base64 below
  std::string text;
  for (int i = 0; i < 8; ++i) text += "Мама мыла раму. ";
  WriteFile(m_root / "My Documents" / "b.fb2",
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
            "<FictionBook xmlns:l=\"http://www.w3.org/1999/xlink\"><description><title-info>"
            "<author><first-name>Иван</first-name><last-name>Петров</last-name></author>"
            "<author><nickname>Аноним</nickname></author><book-title>Книга</book-title>"
            "<coverpage><image l:href=\"#c.png\"/></coverpage><sequence name=\"Цикл\"/>"
            "</title-info></description><body><section><title><p>Первая</p></title><p>" +
                text + "</p></section><section><title><p>Вторая</p></title><p>" + text +
                "</p></section></body><binary id=\"c.png\" content-type=\"image/png\">"
                "iVBORw0KGgpwaWN0dXJl</binary></FictionBook>");
  WriteState(u"\\My Documents\\b.fb2", 0);
  auto slogo = StartSlogo({}, {{"XDG_CACHE_HOME", (m_root / "cache").string()}});
  ASSERT_TRUE(WaitForPlayer()) << "no player on the bus: " << Players();
  ASSERT_TRUE(PollUntil(
      [] {
        return !PlayerctlWords({"metadata", "mpris:length"}).empty();
      },
      10s))
      << Playerctl("metadata");

  EXPECT_EQ(PlayerctlWords({"metadata", "xesam:title"}), "Книга");
  EXPECT_EQ(PlayerctlWords({"metadata", "xesam:artist"}), "Иван Петров, Аноним");
  EXPECT_EQ(PlayerctlWords({"metadata", "xesam:album"}), "Цикл");
  const std::string art = PlayerctlWords({"metadata", "mpris:artUrl"});
  ASSERT_TRUE(art.starts_with("file:///")) << art;
  EXPECT_EQ(ReadFile(art.substr(7)), png) << art;
  const int64_t length = std::stoll(PlayerctlWords({"metadata", "mpris:length"}));
  EXPECT_GT(length, 1000000);
  EXPECT_EQ(Playerctl("position"), "0.000000");

  // To 1.5 s: the start of the unit voiced there.
  PlayerctlWords({"position", "1.5"});
  double position = 0;
  ASSERT_TRUE(PollUntil(
      [&] {
        position = std::stod(Playerctl("position"));
        return position > 0;
      },
      5s));
  EXPECT_LE(position, 1.5);
  EXPECT_GT(position, 1.0) << "more than a unit before the place asked for";

  // Seek a second forward, then two back: each time to a unit's start near
  // the place asked for.
  for (const char* offset : {"1+", "2-"}) {
    const double before = position;
    const double wanted = before + (offset[1] == '+' ? 1.0 : -2.0);
    PlayerctlWords({"position", offset});
    ASSERT_TRUE(PollUntil(
        [&] {
          position = std::stod(Playerctl("position"));
          return position != before;
        },
        5s))
        << offset;
    EXPECT_LE(position, wanted + 1e-6) << offset;
    EXPECT_GT(position, wanted - 0.5) << offset;
  }

  // Read from there to the end: exactly the rest of the length is voiced.
  Playerctl("play");
  ASSERT_TRUE(WaitForStatus("Playing"));
  ASSERT_TRUE(PollUntil([] { return Playerctl("status") == "Paused"; }, 60s)) << "never ended";
  const double voiced = static_cast<double>(WaveSamples(m_wav).size()) / 22050;
  EXPECT_NEAR(voiced, length / 1e6 - position, 1e-4);
  ::kill(slogo->Pid(), SIGTERM);
  EXPECT_EQ(slogo->Wait(5s).exitCode, 0);
}

TEST_F(MediaControls, CommandsThatTheBarHasDisabledDoNothing) {
  // No document: nothing to play, no page to turn.
  auto slogo = StartSlogo();
  ASSERT_TRUE(WaitForPlayer()) << "no player on the bus: " << Players();
  EXPECT_EQ(Playerctl("status"), "Stopped");
  for (const char* command : {"play", "play-pause", "next", "previous"}) Playerctl(command);
  EXPECT_EQ(Playerctl("status"), "Stopped");
  const std::string props =
      Client({"dbus-send", "--session", "--print-reply", "--dest=org.mpris.MediaPlayer2.slogo",
              "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties.GetAll",
              "string:org.mpris.MediaPlayer2.Player"})
          .stdOut;
  for (const char* name : {"CanPlay", "CanPause", "CanGoNext", "CanGoPrevious"}) {
    const size_t at = props.find(std::string("\"") + name + "\"");
    ASSERT_NE(at, std::string::npos) << name << "\n" << props;
    EXPECT_NE(props.find("boolean false", at), std::string::npos) << name;
    EXPECT_LT(props.find("boolean false", at), props.find("dict entry", at)) << name << " is true";
  }
  ::kill(slogo->Pid(), SIGTERM);
  const CRunResult r = slogo->Wait(5s);
  EXPECT_EQ(r.exitCode, 0) << r.stdErr;
  EXPECT_EQ(WaveSamples(m_wav).size(), 0u) << "something was voiced";
  EXPECT_FALSE(fs::exists(m_root / "windows")) << "a state was saved with no document open";
}

TEST_F(MediaControls, CommandLineSpeechIsNoPlayer) {
  std::string text = "-";
  for (int i = 0; i < 300; ++i) text += "ж";  // longer than 4 s at one unit per 15 ms tick
  auto slogo = StartSlogo({text});
  ASSERT_TRUE(WaitForWindow(slogo->Pid())) << "no window during speech";
  EXPECT_EQ(Players().find("slogo"), std::string::npos) << Players();
  ::kill(slogo->Pid(), SIGTERM);
  EXPECT_FALSE(slogo->Wait(5s).timedOut);
}

// Standard error in sessions of each kind: nothing where there is no bus,
// one line where the launch keys cannot be taken.
TEST_F(MediaControls, WhatEachSessionSaysOnStandardError) {
  struct CCase {
    const char* name;
    std::map<std::string, std::string> env;
    bool player;           // a player appears on the private bus
    const char* expected;  // the one line of standard error, or none
  };
  const std::vector<CCase> cases = {
      {"X11, no session bus", {{"DBUS_SESSION_BUS_ADDRESS", ""}}, false, nullptr},
      {"X11, bus address that answers nothing",
       {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}},
       false,
       nullptr},
      {"XWayland, with the bus",
       {{"WAYLAND_DISPLAY", "wayland-0"}},
       true,
       "slogo: not an X11 session, so the launch keys cannot be taken; the media keys work"},
      {"XWayland, no bus",
       {{"XDG_SESSION_TYPE", "wayland"}, {"DBUS_SESSION_BUS_ADDRESS", ""}},
       false,
       "slogo: not an X11 session, so the launch keys cannot be taken"},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(m_root / "My Documents" / "a.txt", Document(u"Мама мыла раму. ", 2));
    WriteState(u"\\My Documents\\a.txt", 1);
    auto slogo = StartSlogo({}, c.env);
    ASSERT_TRUE(WaitForWindow(slogo->Pid())) << "no window";
    if (c.player) {
      EXPECT_TRUE(WaitForPlayer()) << Players();
    } else {
      EXPECT_EQ(Players().find("slogo"), std::string::npos) << Players();
    }
    ::kill(slogo->Pid(), SIGTERM);
    const CRunResult r = slogo->Wait(5s);
    EXPECT_EQ(r.exitCode, 0) << r.stdErr;
    EXPECT_EQ(Hex(PositionFile()), Hex(PositionRecord(1))) << "the position was not saved";
    const std::vector<std::string> lines = SlogoLines(r.stdErr);
    if (c.expected == nullptr) {
      EXPECT_EQ(r.stdErr, "");
    } else {
      ASSERT_EQ(lines.size(), 1u) << r.stdErr;
      EXPECT_EQ(lines[0], c.expected);
    }
  }
}

// --- Documents opened from the desktop ----------------------------------

// The desktop entry installed in a private XDG_DATA_HOME as the default for
// the types it lists, run by xdg-open on names with dashes and spaces: the
// first opens a Slogo, the others open in it; nothing is spoken.
TEST_F(MediaControls, XdgOpenOpensEachDocumentInTheRunningReader) {
  if (FindProgram("xdg-open").empty() || FindProgram("mimetype").empty()) {
    GTEST_SKIP() << "xdg-open or mimetype is not installed";
  }
  const fs::path data = m_root / "xdg data";
  const fs::path config = m_root / "xdg config";
  std::string entry = ReadFile(SLOGO_DESKTOP_ENTRY);
  const std::string exec = "Exec=slogo ";
  ASSERT_NE(entry.find(exec), std::string::npos) << entry;
  entry.replace(entry.find(exec), exec.size(), "Exec=" + std::string(SLOGO_BINARY) + " ");
  WriteFile(data / "applications" / "slogo.desktop", entry);
  std::string defaults = "[Default Applications]\n";
  const std::string types = entry.substr(entry.find("MimeType=") + 9);
  for (size_t at = 0, end; (end = types.find(';', at)) != std::string::npos; at = end + 1) {
    defaults += types.substr(at, end - at) + "=slogo.desktop\n";
  }
  WriteFile(config / "mimeapps.list", defaults);

  // Outside the device folder, as a download would be.
  const fs::path elsewhere =
      fs::temp_directory_path() / ("slogo-anywhere-" + std::to_string(::getpid()));
  fs::create_directories(elsewhere);
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"Старый-учитель 1.txt", Document(u"Мама мыла раму. ", 3)},
      {"-книга 2.fb2",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?><FictionBook "
       "xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\"><body><section><p>Жили-были дед и "
       "баба.</p></section></body></FictionBook>"},
      {"три - книги.epub", ZipOf({{"mimetype", "application/epub+zip"},
                                  {"META-INF/container.xml", EpubContainer("content.opf")},
                                  {"content.opf", EpubPackage({{"a", "a.xhtml"}}, {"a"})},
                                  {"a.xhtml", Xhtml("<p>Три книги.</p>")}})},
  };
  std::vector<fs::path> files;
  for (const Case& c : cases) {
    files.push_back(elsewhere / c.name);
    WriteFile(files.back(), c.bytes);
  }

  const std::map<std::string, std::string> env =
      SlogoEnvironment({{"XDG_DATA_HOME", data.string()},
                        {"XDG_CONFIG_HOME", config.string()},
                        {"XDG_CURRENT_DESKTOP", ""},
                        {"DE", ""}});
  std::vector<std::unique_ptr<CProcess>> openers;
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].filename().string());
    openers.push_back(std::make_unique<CProcess>(
        std::vector<std::string>{FindProgram("xdg-open"), files[i].string()}, env));
    if (i == 0) {
      ASSERT_TRUE(WaitForPlayer()) << "no player on the bus: " << Players();
    }
    const std::string title = "xesam:title               " + files[i].filename().string();
    EXPECT_TRUE(
        PollUntil([&] { return Playerctl("metadata").find(title) != std::string::npos; }, 10s))
        << Playerctl("metadata");
    if (i > 0) {
      // Handed over: the opener is gone, and one Slogo is on the bus.
      const CRunResult r = openers[i]->Wait(10s);
      EXPECT_FALSE(r.timedOut);
      EXPECT_EQ(r.exitCode, 0) << r.stdErr;
      EXPECT_EQ(Players(), "slogo\n");
    }
    EXPECT_EQ(Playerctl("status"), "Paused") << "a document is open, not read";
  }
  const CRunResult quit =
      Client({"dbus-send", "--session", "--print-reply", "--dest=org.mpris.MediaPlayer2.slogo",
              "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Quit"});
  EXPECT_EQ(quit.exitCode, 0) << quit.stdErr;
  const CRunResult first = openers[0]->Wait(10s);
  EXPECT_FALSE(first.timedOut);
  EXPECT_EQ(first.exitCode, 0) << first.stdErr;
  EXPECT_EQ(WaveSamples(m_wav).size(), 0u) << "something was spoken";
  // The last one is what the next start resumes.
  EXPECT_EQ(Hex(ReadFile(m_root / "windows" / "slogos.usr")),
            Hex(Utf16Le(fs::path(files[2]).u16string())));
  fs::remove_all(elsewhere);
}

// A file the running Slogo cannot open is its box, not a second Slogo: the
// opener is answered before the box is shown, and ends.
TEST_F(MediaControls, OpenOfABrokenBookHandsOverItsBox) {
  auto slogo = StartSlogo();
  ASSERT_TRUE(WaitForPlayer()) << Players();
  const fs::path broken = m_root / "broken.epub";
  WriteFile(broken, "not a zip");
  auto opener = StartSlogo({"open", broken.string()});
  const CRunResult r = opener->Wait(3s);
  EXPECT_FALSE(r.timedOut) << "the opener waited for the box to be dismissed";
  EXPECT_EQ(r.exitCode, 0) << r.stdErr;
  EXPECT_TRUE(PollUntil(
      [&] {
        return RunProgram({FindProgram("xdotool"), "search", "--onlyvisible", "--pid",
                           std::to_string(slogo->Pid()), "--name", "^Error 1024b$"},
                          {{"DISPLAY", s_server.Display()}}, 5s)
                   .exitCode == 0;
      },
      10s))
      << "no box in the running Slogo";
  EXPECT_EQ(Players(), "slogo\n");
}

// The desktop opening the document that is open again keeps its place.
TEST_F(MediaControls, OpenOfTheOpenDocumentKeepsItsPlace) {
  WriteFile(m_root / "My Documents" / "a.txt", Document(u"Мама мыла раму. ", 3));
  WriteState(u"\\My Documents\\a.txt", 2);
  auto slogo = StartSlogo();
  ASSERT_TRUE(WaitForPlayer()) << Players();
  ASSERT_EQ(PlayerctlWords({"metadata", "xesam:comment"}), "Page 2 of 3");
  auto opener = StartSlogo({"open", (m_root / "My Documents" / "a.txt").string()});
  const CRunResult r = opener->Wait(5s);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.stdErr;
  std::this_thread::sleep_for(500ms);  // an open, had there been one, is done
  EXPECT_EQ(PlayerctlWords({"metadata", "xesam:comment"}), "Page 2 of 3");
}

TEST_F(MediaControls, QuitWhileReadingAlwaysEndsAndTheLastPageCannotGoNext) {
  WriteFile(m_root / "My Documents" / "a.txt", Document(u"Мама мыла раму. ", 3));
  for (int run = 0; run < 8; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    WriteState(u"\\My Documents\\a.txt", 2);
    fs::remove(m_wav);
    auto slogo = StartSlogo();
    ASSERT_TRUE(WaitForPlayer()) << Players();
    // On the last page Next turns nothing: CanGoNext is false.
    EXPECT_EQ(
        Trimmed(Client({"playerctl", "--player=slogo", "metadata", "--format", "{{mpris:trackid}}"})
                    .stdOut),
        "'/org/slogo/page/2'");
    const std::string props =
        Client({"dbus-send", "--session", "--print-reply", "--dest=org.mpris.MediaPlayer2.slogo",
                "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties.Get",
                "string:org.mpris.MediaPlayer2.Player", "string:CanGoNext"})
            .stdOut;
    EXPECT_NE(props.find("boolean false"), std::string::npos) << props;
    Playerctl("play");
    ASSERT_TRUE(WaitForStatus("Playing"));
    std::this_thread::sleep_for(milliseconds(100 + 37 * run));  // at a different moment each time
    const auto sent = std::chrono::steady_clock::now();
    const CRunResult quit =
        Client({"dbus-send", "--session", "--print-reply", "--dest=org.mpris.MediaPlayer2.slogo",
                "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Quit"});
    EXPECT_EQ(quit.exitCode, 0) << quit.stdErr;
    const CRunResult r = slogo->Wait(5s);
    const auto took =
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - sent);
    EXPECT_FALSE(r.timedOut) << "still running 5 s after Quit";
    EXPECT_EQ(r.exitCode, 0) << r.stdErr;
    std::cout << "[ info     ] ended " << took.count() << " ms after Quit\n";
  }
}

TEST_F(MediaControls, FrozenBusHoldsUpNeitherTheStartNorTheEnd) {
  // A real bus, stopped: it takes connections and never answers.
  CSessionBus frozen;
  ASSERT_EQ(frozen.Start(), "");
  ASSERT_EQ(::kill(frozen.Pid(), SIGSTOP), 0);
  struct CThaw {
    pid_t pid;
    ~CThaw() { ::kill(pid, SIGCONT); }
  } thaw{frozen.Pid()};
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    const char* line;  // said on standard error, or none
  };
  const Case cases[] = {
      // Start-up does not wait on it: the window comes, without media controls.
      {"the session bus",
       {{"DBUS_SESSION_BUS_ADDRESS", frozen.Address()}},
       "slogo: the session bus does not answer, so there are no media controls and no screen "
       "reader this time"},
      // The accessibility bus, which the toolkit would wait on as the window
      // is made: left alone the same way.
      {"the accessibility bus",
       {{"AT_SPI_BUS_ADDRESS", frozen.Address()}, {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}},
       "slogo: the accessibility bus does not answer, so there is no screen reader this time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(m_root / "My Documents" / "a.txt", Document(u"Мама мыла раму. ", 3));
    WriteState(u"\\My Documents\\a.txt", 1);
    fs::remove(m_root / "windows" / "slogoo.usr");
    WriteFile(m_root / "windows" / "slogoo.usr", PositionRecord(1));
    struct stat before;
    ::stat((m_root / "windows" / "slogoo.usr").c_str(), &before);
    auto slogo = StartSlogo({}, c.env);
    if (c.line != nullptr) {
      EXPECT_TRUE(WaitForWindow(slogo->Pid())) << "start-up waits on the frozen bus";
    } else {
      std::this_thread::sleep_for(2s);  // well into the start-up, wherever it waits
    }
    ::kill(slogo->Pid(), SIGTERM);
    const CRunResult r = slogo->Wait(5s);
    EXPECT_FALSE(r.timedOut) << "SIGTERM was not acted on";
    EXPECT_EQ(r.exitCode, 0) << r.stdErr;
    EXPECT_EQ(Hex(PositionFile()), Hex(PositionRecord(1)));
    struct stat after;
    ::stat((m_root / "windows" / "slogoo.usr").c_str(), &after);
    if (c.line != nullptr) {
      EXPECT_NE(after.st_ino, before.st_ino) << "the position was not saved at the end";
    }
    const std::vector<std::string> lines = SlogoLines(r.stdErr);
    if (c.line != nullptr) {
      EXPECT_EQ(lines, std::vector<std::string>{c.line}) << r.stdErr;
    } else {
      EXPECT_TRUE(lines.empty()) << r.stdErr;
    }
  }
}

// The accessibility bus named only on the X11 root window (AT_SPI_BUS, where
// a session started as another user finds it), stopped: the start does not
// wait on it, and SIGTERM ends the reader with its page saved.
TEST_F(MediaControls, AFrozenAccessibilityBusOnTheRootWindowHoldsUpNeitherTheStartNorTheEnd) {
  if (FindProgram("xprop").empty()) GTEST_SKIP() << "xprop is not installed";
  CXvfbServer display;  // of its own: the property stays on its root window
  ASSERT_EQ(display.Start("800x600x24"), "");
  CSessionBus frozen;
  ASSERT_EQ(frozen.Start(), "");
  // The server resets, and forgets the property, when its last client
  // leaves: one stays, watching the property.
  const std::map<std::string, std::string> env = {{"DISPLAY", display.Display()}};
  CProcess watcher({FindProgram("xprop"), "-root", "-spy", "AT_SPI_BUS"}, env);
  ASSERT_TRUE(PollUntil([&] { return fs::file_size(watcher.OutFile()) > 0; }, 5s));
  RunProgram({FindProgram("xprop"), "-root", "-f", "AT_SPI_BUS", "8s", "-set", "AT_SPI_BUS",
              frozen.Address()},
             env, 5s);
  ASSERT_NE(RunProgram({FindProgram("xprop"), "-root", "AT_SPI_BUS"}, env, 5s)
                .stdOut.find(frozen.Address()),
            std::string::npos);
  ASSERT_EQ(::kill(frozen.Pid(), SIGSTOP), 0);
  struct CThaw {
    pid_t pid;
    ~CThaw() { ::kill(pid, SIGCONT); }
  } thaw{frozen.Pid()};
  WriteFile(m_root / "My Documents" / "a.txt", Document(u"Мама мыла раму. ", 3));
  WriteState(u"\\My Documents\\a.txt", 1);
  auto slogo =
      StartSlogo({}, {{"DISPLAY", display.Display()}, {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}});
  EXPECT_TRUE(WaitForWindow(slogo->Pid(), display.Display())) << "start-up waits on the bus";
  ASSERT_TRUE(WaitForPlayer()) << Players();
  Playerctl("next");
  EXPECT_TRUE(
      PollUntil([] { return Playerctl("metadata").find("Page 2 of 3") != std::string::npos; }, 5s))
      << Playerctl("metadata");
  ::kill(slogo->Pid(), SIGTERM);
  const CRunResult r = slogo->Wait(5s);
  EXPECT_FALSE(r.timedOut) << "SIGTERM was not acted on";
  EXPECT_EQ(r.exitCode, 0) << r.stdErr;
  EXPECT_EQ(Hex(PositionFile()), Hex(PositionRecord(2)));
  EXPECT_EQ(SlogoLines(r.stdErr),
            std::vector<std::string>{"slogo: the accessibility bus does not answer, so there is "
                                     "no screen reader this time"})
      << r.stdErr;
}

}  // namespace
