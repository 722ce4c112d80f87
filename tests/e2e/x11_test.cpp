// The built program on a private Xvfb server, driven with xdotool as a user
// would drive it: real key presses and clicks, real X11 key grabs.
//
// Each test starts slogo with a temporary device folder (SLOGO_ROOT), speech
// rendered into a file (SLOGO_WAV, so nothing waits for real time) and SDL's
// silent driver. The test itself is a second X client as well: it competes
// for the launch keys and reads the reader's page button off the screen to
// see a page turn.
//
// Every wait is a bounded poll; a program that does not answer is killed.
// With SLOGO_SCREENSHOT_DIR set, screenshots of the screen are saved there
// for a person to look at; they are never compared.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <thread>

#include "sounds/recordings.h"
#include "tests/document/book_files.h"
#include "tests/e2e/device_files.h"
#include "tests/e2e/process.h"
#include "tests/xvfb_server.h"

// Xlib's macros (None, Bool, Status, ...) break headers included after them.
#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::milliseconds;

// The launch keys that slogo takes while it runs, XF86Launch1 .. XF86LaunchF.
constexpr std::array<KeySym, 15> LAUNCH_SYMS = {
    XF86XK_Launch1, XF86XK_Launch2, XF86XK_Launch3, XF86XK_Launch4, XF86XK_Launch5,
    XF86XK_Launch6, XF86XK_Launch7, XF86XK_Launch8, XF86XK_Launch9, XF86XK_LaunchA,
    XF86XK_LaunchB, XF86XK_LaunchC, XF86XK_LaunchD, XF86XK_LaunchE, XF86XK_LaunchF,
};
constexpr std::array<unsigned, 4> LOCK_COMBOS = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

// The reader window's layout at its default size: the command bar along the
// bottom holds its seven buttons from the left, 41 pixels apart, the first
// centred 24 pixels in, all centred 23 pixels above the bottom edge.
constexpr int BAR_FIRST_X = 24;
constexpr int BAR_PITCH = 41;
constexpr int BAR_FROM_BOTTOM = 23;
constexpr int BAR_OPEN = 4;  // Previous, Play, Stop, Next, Open, Options, Exit

int g_nPeerError = 0;  // last error code of a request of the test's own connection

int OnPeerError(Display*, XErrorEvent* error) {
  g_nPeerError = error->error_code;
  return 0;
}

std::string Samples(std::initializer_list<const char*> names) {
  std::string s;
  for (const char* name : names) {
    const CRecording* r = FindRecording(name);
    EXPECT_NE(r, nullptr) << name;
    if (r)
      s.append(reinterpret_cast<const char*>(r->image) + WAVE_HEADER_SIZE,
               r->size - WAVE_HEADER_SIZE);
  }
  return s;
}

class X11EndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_xdotool = FindProgram("xdotool");
    if (s_xdotool.empty()) {
      s_skipReason = "xdotool is not installed";
      return;
    }
    s_skipReason = s_server.Start("800x600x24");
    s_display = s_server.Display();
    if (!s_skipReason.empty()) return;
    s_peer = XOpenDisplay(s_display.c_str());
    if (s_peer == nullptr) s_skipReason = "cannot connect to Xvfb";
    XSetErrorHandler(&OnPeerError);
  }

  static void TearDownTestSuite() {
    if (s_peer != nullptr) XCloseDisplay(s_peer);
    s_peer = nullptr;
    s_server.Stop();
  }

  void SetUp() override {
    if (!s_skipReason.empty()) GTEST_SKIP() << s_skipReason;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    m_root = fs::temp_directory_path() /
             ("slogo-x11-" + std::to_string(::getpid()) + "-" + test->name());
    fs::remove_all(m_root);
    fs::create_directories(m_root / "My Documents");
    m_wav = m_root / "speech.wav";
  }

  void TearDown() override {
    if (!m_root.empty()) fs::remove_all(m_root);
  }

  std::map<std::string, std::string> SlogoEnvironment() const {
    return {{"DISPLAY", s_display},
            {"WAYLAND_DISPLAY", ""},
            {"QT_QPA_PLATFORM", "xcb"},
            {"SLOGO_ROOT", m_root.string()},
            {"SLOGO_CARD", (m_root / "no card").string()},
            {"SLOGO_WAV", m_wav.string()},
            {"SLOGO_LED", ""},
            {"SDL_AUDIODRIVER", "dummy"},
            {"XDG_STATE_HOME", (m_root / "xdg state").string()},
            {"XDG_CONFIG_HOME", (m_root / "xdg config").string()}};
  }

  std::unique_ptr<CProcess> StartSlogo(std::vector<std::string> args = {},
                                       const std::map<std::string, std::string>& extra = {}) const {
    args.insert(args.begin(), SLOGO_BINARY);
    std::map<std::string, std::string> environment = SlogoEnvironment();
    for (const auto& [name, value] : extra) environment[name] = value;
    return std::make_unique<CProcess>(args, environment);
  }

  static CRunResult Xdotool(std::vector<std::string> args, milliseconds limit = 5s) {
    args.insert(args.begin(), s_xdotool);
    return RunProgram(args, {{"DISPLAY", s_display}}, limit);
  }

  // The first visible window of `pid` whose name matches the regular
  // expression `name` (xdotool matches without regard to letter case), or 0.
  static Window FindWindow(pid_t pid, const std::string& name) {
    const CRunResult r =
        Xdotool({"search", "--all", "--onlyvisible", "--pid", std::to_string(pid), "--name", name});
    return r.exitCode == 0 ? Window(std::strtoul(r.stdOut.c_str(), nullptr, 10)) : 0;
  }

  static Window WaitForWindow(pid_t pid, const std::string& name, milliseconds limit = 10s) {
    Window window = 0;
    PollUntil([&] { return (window = FindWindow(pid, name)) != 0; }, limit);
    return window;
  }

  static bool WaitUntilGone(pid_t pid, const std::string& name, milliseconds limit = 5s) {
    return PollUntil([&] { return FindWindow(pid, name) == 0; }, limit);
  }

  // Gives `window` the keyboard focus; there is no window manager to do it.
  static void Focus(Window window) {
    const CRunResult r = Xdotool({"windowfocus", "--sync", std::to_string(window)});
    EXPECT_EQ(r.exitCode, 0) << "windowfocus " << window << ": " << r.stdErr;
  }

  // Presses and releases each key in turn (X keysym names).
  static void Key(std::vector<std::string> keys) {
    keys.insert(keys.begin(), {"key", "--delay", "30"});
    const CRunResult r = Xdotool(keys);
    EXPECT_EQ(r.exitCode, 0) << r.stdErr;
  }

  static void Click(Window window, int x, int y) {
    const CRunResult r = Xdotool({"mousemove", "--window", std::to_string(window),
                                  std::to_string(x), std::to_string(y), "click", "1"});
    EXPECT_EQ(r.exitCode, 0) << r.stdErr;
  }

  static KeyCode Code(KeySym sym) { return XKeysymToKeycode(s_peer, sym); }

  // Whether the test's own connection can grab `code` with `mods` on the
  // root; a grab it gets is let go at once.
  static bool PeerCanGrab(KeyCode code, unsigned mods) {
    const Window root = DefaultRootWindow(s_peer);
    g_nPeerError = 0;
    XGrabKey(s_peer, code, mods, root, False, GrabModeAsync, GrabModeAsync);
    XSync(s_peer, False);
    if (g_nPeerError == 0) {
      XUngrabKey(s_peer, code, mods, root);
      XSync(s_peer, False);
      return true;
    }
    EXPECT_EQ(g_nPeerError, BadAccess) << "keycode " << int(code) << " mods " << mods;
    return false;
  }

  // The pixels of the reader's page button, which shows the page index: a
  // patch of the window's top right corner, inside the button.
  static std::string PageButtonPixels(Window window) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(s_peer, window, &attributes) == 0) return "";
    const int x = attributes.width * 85 / 100;
    const int width = attributes.width - 4 - x;
    XImage* image = XGetImage(s_peer, window, x, 4, unsigned(width), 18, AllPlanes, ZPixmap);
    if (image == nullptr) return "";
    std::string pixels(image->data, size_t(image->bytes_per_line) * size_t(image->height));
    XDestroyImage(image);
    return pixels;
  }

  // The page button once the window has been painted: not all one colour,
  // and the same twice in a row.
  static std::string PaintedPageButton(Window window) {
    std::string pixels;
    std::string previous;
    PollUntil(
        [&] {
          previous = std::exchange(pixels, PageButtonPixels(window));
          const bool oneColour = pixels.size() < 8 ||
                                 pixels.find_first_not_of(pixels.substr(0, 4)) == std::string::npos;
          return !oneColour && pixels == previous;
        },
        5s);
    return pixels;
  }

  // Waits until the page button shows something that `accept` takes.
  static std::string WaitForPageButton(Window window,
                                       const std::function<bool(const std::string&)>& accept) {
    std::string pixels;
    PollUntil([&] { return accept(pixels = PageButtonPixels(window)); }, 5s);
    return pixels;
  }

  // Saves the whole screen for a person to look at, when asked to.
  static void Screenshot(const std::string& name) {
    const char* dir = std::getenv("SLOGO_SCREENSHOT_DIR");
    const std::string import = FindProgram("import");
    if (dir == nullptr || *dir == 0 || import.empty()) return;
    fs::create_directories(dir);
    RunProgram({import, "-window", "root", (fs::path(dir) / (name + ".png")).string()},
               {{"DISPLAY", s_display}}, 10s);
  }

  void WriteState(std::u16string_view path, int page) const {
    WriteFile(m_root / "windows" / "slogos.usr", Utf16Le(path));
    WriteFile(m_root / "windows" / "slogoo.usr", PositionRecord(page));
  }

  // Starts slogo resuming a document of `pages` pages on page 0; returns its
  // window, focused, or 0 when none came up.
  Window StartOnDocument(int pages, std::unique_ptr<CProcess>& slogo) const {
    WriteFile(m_root / "My Documents" / "a.txt", Document(u"Мама мыла раму. ", pages));
    WriteState(u"\\My Documents\\a.txt", 0);
    slogo = StartSlogo();
    const Window reader = WaitForWindow(slogo->Pid(), "Slogo$");
    if (reader != 0) Focus(reader);
    return reader;
  }

  // Dates both state files a day back and returns that time; a file written
  // afterwards is newer.
  fs::file_time_type AgeStateFiles() const {
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(m_root / "windows" / "slogos.usr", old);
    fs::last_write_time(m_root / "windows" / "slogoo.usr", old);
    return old;
  }

  bool Rewritten(fs::file_time_type old) const {
    return fs::last_write_time(m_root / "windows" / "slogos.usr") > old &&
           fs::last_write_time(m_root / "windows" / "slogoo.usr") > old;
  }

  std::string PathFile() const { return ReadFile(m_root / "windows" / "slogos.usr"); }
  std::string PositionFile() const { return ReadFile(m_root / "windows" / "slogoo.usr"); }

  // Ends slogo with the exit key and expects it gone with exit code 0.
  static void ExitWithLaunch4(CProcess& slogo, const char* what) {
    Key({"XF86Launch4"});
    const CRunResult r = slogo.Wait(5s);
    EXPECT_FALSE(r.timedOut) << what << ": still running after XF86Launch4";
    EXPECT_EQ(r.exitCode, 0) << what << "\n" << r.stdErr;
  }

  static inline std::string s_skipReason;
  static inline std::string s_xdotool;
  static inline std::string s_display;
  static inline CXvfbServer s_server;
  static inline Display* s_peer = nullptr;

  fs::path m_root;
  fs::path m_wav;
};

TEST_F(X11EndToEnd, LaunchKeysAreHeldWhileRunningAndLaunch4Exits) {
  const KeyCode launch1 = Code(XF86XK_Launch1);
  const KeyCode launch4 = Code(XF86XK_Launch4);
  ASSERT_NE(launch1, 0) << "the server's keymap lacks XF86Launch1";
  ASSERT_NE(launch4, 0) << "the server's keymap lacks XF86Launch4";
  WriteFile(m_root / "My Documents" / "a.txt", Document(u"Мама мыла раму. ", 3));
  WriteState(u"\\My Documents\\a.txt", 0);
  const auto old = AgeStateFiles();

  auto slogo = StartSlogo();
  const Window reader = WaitForWindow(slogo->Pid(), "Slogo$");
  ASSERT_NE(reader, 0u) << "no reader window";
  // The keys are taken during start-up, before the window is shown.
  for (KeySym sym : LAUNCH_SYMS) {
    if (Code(sym) == 0) continue;  // no key of this keymap makes it
    EXPECT_FALSE(PeerCanGrab(Code(sym), 0)) << XKeysymToString(sym) << " is free while slogo runs";
  }
  for (unsigned mods : LOCK_COMBOS) {
    EXPECT_FALSE(PeerCanGrab(launch1, mods)) << "XF86Launch1 with lock modifiers " << mods;
    EXPECT_FALSE(PeerCanGrab(launch4, mods)) << "XF86Launch4 with lock modifiers " << mods;
  }

  ExitWithLaunch4(*slogo, "resumed reader");
  EXPECT_TRUE(Rewritten(old)) << "the state was not saved";
  EXPECT_EQ(Hex(PathFile()), Hex(Utf16Le(u"\\My Documents\\a.txt")));
  EXPECT_EQ(Hex(PositionFile()), Hex(PositionRecord(0)));
  for (KeyCode code : {launch1, launch4}) {
    EXPECT_TRUE(PollUntil([&] { return PeerCanGrab(code, 0); }, 3s))
        << "keycode " << int(code) << " still held after slogo ended";
  }
}

// The listening controls from the keyboard: Options shows the speed and the
// sleep timer under literal reading (a screenshot with SLOGO_SCREENSHOT_DIR);
// ] and S in the reader change them, and the settings file keeps them.
TEST_F(X11EndToEnd, ListeningControlsFromTheKeyboard) {
  std::unique_ptr<CProcess> slogo;
  const Window reader = StartOnDocument(3, slogo);
  ASSERT_NE(reader, 0u) << "no reader window";
  Key({"bracketright", "bracketright", "s"});
  Key({"ctrl+comma"});
  const Window options = WaitForWindow(slogo->Pid(), "^Options$");
  ASSERT_NE(options, 0u) << "Ctrl+Comma did not open Options";
  Screenshot("options");
  Key({"Escape"});
  EXPECT_TRUE(WaitUntilGone(slogo->Pid(), "^Options$"));
  Focus(reader);
  ExitWithLaunch4(*slogo, "after the listening keys");
  EXPECT_EQ(ReadFile(m_root / "xdg config" / "slogo" / "settings"), "sleep_timer=10\nspeed=1.1\n");
}

TEST_F(X11EndToEnd, ArrowKeysTurnPagesWithinTheDocument) {
  std::unique_ptr<CProcess> slogo;
  const Window reader = StartOnDocument(3, slogo);
  ASSERT_NE(reader, 0u) << "no reader window";
  const std::string page0 = PaintedPageButton(reader);
  Screenshot("reader");

  Key({"Right"});
  const std::string page1 =
      WaitForPageButton(reader, [&](const std::string& p) { return p != page0; });
  EXPECT_TRUE(page1 != page0) << "Right did not turn the page";
  Key({"Right"});
  const std::string page2 =
      WaitForPageButton(reader, [&](const std::string& p) { return p != page0 && p != page1; });
  EXPECT_TRUE(page2 != page0 && page2 != page1) << "Right did not turn to the last page";
  // On the last page Right does nothing, so one Left comes back to page 1.
  Key({"Right", "Left"});
  const std::string back =
      WaitForPageButton(reader, [&](const std::string& p) { return p == page1; });
  EXPECT_TRUE(back == page1) << "Right then Left from the last page did not show page 1";

  ExitWithLaunch4(*slogo, "after paging");
  EXPECT_EQ(Hex(PositionFile()), Hex(PositionRecord(1)));
  EXPECT_EQ(WaveSamples(m_wav).size(), 0u) << "paging voiced something";
}

// The X server repeats a held key; every repeat is a key-down that turns a
// page.
TEST_F(X11EndToEnd, HeldRightKeyTurnsAPageForEveryRepeat) {
  std::unique_ptr<CProcess> slogo;
  const Window reader = StartOnDocument(200, slogo);
  ASSERT_NE(reader, 0u) << "no reader window";
  PaintedPageButton(reader);  // shown and painted: the keys reach it

  EXPECT_EQ(Xdotool({"keydown", "Right"}).exitCode, 0);
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(Xdotool({"keyup", "Right"}).exitCode, 0);

  ExitWithLaunch4(*slogo, "after holding Right");
  const std::string position = PositionFile();
  ASSERT_EQ(position.size(), 6u);
  int32_t page = 0;
  std::memcpy(&page, position.data() + 1, 4);
  EXPECT_GE(page, 10) << "pages turned by Right held for 2 s";
  std::cout << "[ info     ] Right held for 2 s turned " << page << " pages\n";
}

TEST_F(X11EndToEnd, Launch1WithoutDpmsShowsTheErrorBoxAndReadingGoesOn) {
  WriteFile(m_root / "My Documents" / "a.txt", Document(u"Мама мыла раму. ", 3));
  WriteState(u"\\My Documents\\a.txt", 0);
  auto slogo = StartSlogo();
  const Window reader = WaitForWindow(slogo->Pid(), "Slogo$");
  ASSERT_NE(reader, 0u) << "no reader window";
  const std::string page0 = PaintedPageButton(reader);

  Key({"XF86Launch1"});
  const Window box = WaitForWindow(slogo->Pid(), "^Error 512b$");
  ASSERT_NE(box, 0u) << "no \"Error 512b\" box after XF86Launch1";
  Screenshot("error-512b");
  Focus(box);
  Key({"Return"});  // its OK button
  EXPECT_TRUE(WaitUntilGone(slogo->Pid(), "^Error 512b$")) << "Return did not close the box";

  Focus(reader);
  Key({"Right"});
  EXPECT_TRUE(WaitForPageButton(reader, [&](const std::string& p) { return p != page0; }) != page0)
      << "the reader no longer turns pages";
  ExitWithLaunch4(*slogo, "after the box");
  EXPECT_EQ(Hex(PositionFile()), Hex(PositionRecord(1)));
  // The Return that closed the box did not start reading with its release.
  EXPECT_EQ(WaveSamples(m_wav).size(), 0u) << "reading started";
}

TEST_F(X11EndToEnd, CommandLineSpeechUnderX11) {
  {
    SCOPED_TRACE("-мама");
    auto slogo = StartSlogo({"-мама"});
    const CRunResult r = slogo->Wait(10s);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.stdErr;
    const std::string expected = Samples({"NA", "QMA", "M", "A"});
    const std::string samples = WaveSamples(m_wav);
    EXPECT_EQ(samples.size(), expected.size());
    EXPECT_TRUE(samples == expected);
  }
  {
    SCOPED_TRACE("XF86Launch4 during a long text");
    fs::remove(m_wav);
    std::string text = "-";
    for (int i = 0; i < 300; ++i) text += "ж";
    auto slogo = StartSlogo({text});
    ASSERT_NE(WaitForWindow(slogo->Pid(), "Slogo$"), 0u) << "no window during speech";
    // 300 units take more than 4 s at one unit per 15 ms tick.
    ExitWithLaunch4(*slogo, "command-line speech");
    const std::string zh = Samples({"ZH"});
    std::string whole = Samples({"NA"});
    for (int i = 0; i < 300; ++i) whole += zh;
    const std::string samples = WaveSamples(m_wav);
    EXPECT_LT(samples.size(), whole.size()) << "the whole text was voiced";
    EXPECT_TRUE(whole.compare(0, samples.size(), samples) == 0) << "not the start of the text";
  }
  EXPECT_FALSE(fs::exists(m_root / "windows")) << "command-line speech wrote a state file";
}

TEST_F(X11EndToEnd, DocumentChosenInTheChooserIsResumedAtTheNextStart) {
  fs::create_directories(m_root / "My Documents" / "Books");
  WriteFile(m_root / "My Documents" / "a.txt", Document(u"Мама мыла раму. ", 3));
  WriteFile(m_root / "My Documents" / "b.txt", Document(u"Папа читал книгу. ", 3));
  const std::string chosenPath = Utf16Le(u"\\My Documents\\b.txt");
  {
    SCOPED_TRACE("first run: choose b.txt, turn to page 1");
    auto slogo = StartSlogo();
    const Window reader = WaitForWindow(slogo->Pid(), "Slogo$");
    ASSERT_NE(reader, 0u) << "no reader window";
    XWindowAttributes attributes{};
    ASSERT_NE(XGetWindowAttributes(s_peer, reader, &attributes), 0);
    const int openX = BAR_FIRST_X + BAR_OPEN * BAR_PITCH;
    const int openY = attributes.height - BAR_FROM_BOTTOM;
    PaintedPageButton(reader);
    Click(reader, openX, openY);
    const Window chooser = WaitForWindow(slogo->Pid(), "^Files$");
    ASSERT_NE(chooser, 0u) << "no chooser after a click on Open at " << openX << ", " << openY;

    // The tree: My Documents > Books, a.txt, b.txt; then the card's root.
    // Right opens the first root, Down walks to b.txt, Enter chooses it.
    Focus(chooser);
    Key({"Right", "Down", "Down", "Down"});
    Screenshot("chooser");
    Key({"Return"});
    EXPECT_TRUE(WaitUntilGone(slogo->Pid(), "^Files$")) << "Enter did not choose b.txt";

    Focus(reader);
    Key({"Right"});
    ExitWithLaunch4(*slogo, "first run");
    EXPECT_EQ(Hex(PathFile()), Hex(chosenPath));
    EXPECT_EQ(Hex(PositionFile()), Hex(PositionRecord(1)));
    EXPECT_EQ(WaveSamples(m_wav).size(), 0u) << "the Enter that chose started reading";
  }
  {
    SCOPED_TRACE("second run: exit at once");
    const auto old = AgeStateFiles();
    auto slogo = StartSlogo();
    const Window reader = WaitForWindow(slogo->Pid(), "Slogo$");
    ASSERT_NE(reader, 0u) << "no reader window";
    PaintedPageButton(reader);
    Screenshot("resumed");
    ExitWithLaunch4(*slogo, "second run");
    // Only a run with a document open saves, so this one resumed b.txt.
    EXPECT_TRUE(Rewritten(old)) << "nothing was resumed";
    EXPECT_EQ(Hex(PathFile()), Hex(chosenPath));
    EXPECT_EQ(Hex(PositionFile()), Hex(PositionRecord(1)));
  }
}

// UTF-8 of Russian text (basic Cyrillic, Ё and ё, ASCII).
std::string Utf8(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) {
    if (c < 0x80) {
      out += char(c);
    } else {
      out += char(0xC0 | c >> 6);
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

TEST_F(X11EndToEnd, BooksAreListedReadTurnedAndResumedAsTheirText) {
  // Two pages of paragraphs: a book of them, and a UTF-8 document of the
  // text the book gives, to be voiced alike.
  std::string paragraphs, text;
  for (int i = 0; i < 12; ++i) {
    const std::string p = Utf8(u"Мама мыла раму, папа читал книгу.");
    paragraphs += "<p>" + p + "</p>\n";
    text += p + "\r\n";
  }
  const std::string fictionBook =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<FictionBook><body>" + paragraphs +
      "</body></FictionBook>";
  const std::string epub = ZipOf({{"mimetype", "application/epub+zip"},
                                  {"META-INF/container.xml", EpubContainer("content.opf")},
                                  {"content.opf", EpubPackage({{"a", "a.xhtml"}}, {"a"})},
                                  {"a.xhtml", Xhtml(paragraphs)}});
  struct {
    const char* name;  // listed after a.txt, and after b.fb2 for the EPUB
    std::string bytes;
    int downs;         // Down presses from the first root to the book
    std::string text;  // what the book gives
  } const books[] = {
      {"b.fb2", fictionBook, 2, text},
      {"c.EPUB", epub, 3, text + "\r\n"},
  };
  const std::map<std::string, std::string> cacheHome = {
      {"XDG_CACHE_HOME", (m_root / "cache").string()}};

  // Voices the open document from page 1 for a while: the samples.
  const auto voice = [&](CProcess& slogo, Window reader) {
    Focus(reader);
    Key({"Return"});
    std::this_thread::sleep_for(1500ms);
    Key({"Return"});
    ExitWithLaunch4(slogo, "after reading");
    return WaveSamples(m_wav);
  };

  for (const auto& book : books) {
    SCOPED_TRACE(book.name);
    fs::remove_all(m_root / "windows");
    fs::remove(m_wav);
    WriteFile(m_root / "My Documents" / "a.txt", "\xEF\xBB\xBF" + book.text);
    WriteFile(m_root / "My Documents" / "b.fb2", fictionBook);
    WriteFile(m_root / "My Documents" / "c.EPUB", epub);
    std::string bookSamples;
    {
      SCOPED_TRACE("choose the book, turn to page 1, read");
      auto slogo = StartSlogo({}, cacheHome);
      const Window reader = WaitForWindow(slogo->Pid(), "Slogo$");
      ASSERT_NE(reader, 0u) << "no reader window";
      XWindowAttributes attributes{};
      ASSERT_NE(XGetWindowAttributes(s_peer, reader, &attributes), 0);
      const std::string page0 = PaintedPageButton(reader);
      Click(reader, BAR_FIRST_X + BAR_OPEN * BAR_PITCH, attributes.height - BAR_FROM_BOTTOM);
      const Window chooser = WaitForWindow(slogo->Pid(), "^Files$");
      ASSERT_NE(chooser, 0u) << "no chooser";
      Focus(chooser);
      Key({"Right"});
      for (int i = 0; i < book.downs; ++i) Key({"Down"});
      Key({"Return"});
      ASSERT_TRUE(WaitUntilGone(slogo->Pid(), "^Files$")) << "Enter did not choose the book";
      EXPECT_EQ(FindWindow(slogo->Pid(), "^Error"), 0u) << "the book did not open";
      Focus(reader);
      Key({"Right"});
      EXPECT_TRUE(WaitForPageButton(reader, [&](const std::string& p) { return p != page0; }) !=
                  page0)
          << "Right did not turn the page";
      bookSamples = voice(*slogo, reader);
      EXPECT_EQ(Hex(PathFile()),
                Hex(Utf16Le(u"\\My Documents\\" +
                            std::u16string(book.name, book.name + std::strlen(book.name)))));
      EXPECT_EQ(Hex(PositionFile()), Hex(PositionRecord(1)));
    }
    {
      SCOPED_TRACE("resume the book");
      const auto old = AgeStateFiles();
      auto slogo = StartSlogo({}, cacheHome);
      ASSERT_NE(WaitForWindow(slogo->Pid(), "Slogo$"), 0u) << "no reader window";
      EXPECT_EQ(FindWindow(slogo->Pid(), "^Error"), 0u) << "the book did not resume";
      ExitWithLaunch4(*slogo, "resumed");
      EXPECT_TRUE(Rewritten(old)) << "nothing was resumed";
      EXPECT_EQ(Hex(PositionFile()), Hex(PositionRecord(1)));
    }
    {
      SCOPED_TRACE("the same text as a UTF-8 document");
      fs::remove(m_wav);
      WriteState(u"\\My Documents\\a.txt", 1);
      auto slogo = StartSlogo({}, cacheHome);
      const Window reader = WaitForWindow(slogo->Pid(), "Slogo$");
      ASSERT_NE(reader, 0u) << "no reader window";
      PaintedPageButton(reader);
      const std::string txtSamples = voice(*slogo, reader);
      ASSERT_FALSE(bookSamples.empty()) << "the book was not voiced";
      ASSERT_FALSE(txtSamples.empty()) << "the document was not voiced";
      // Stopped after about the same time: the shorter is the start of the longer.
      const size_t common = std::min(bookSamples.size(), txtSamples.size());
      EXPECT_TRUE(bookSamples.compare(0, common, txtSamples, 0, common) == 0)
          << "the book was voiced unlike its text";
    }
  }
}

TEST_F(X11EndToEnd, WindowClosedWhileAHugeDocumentOpensEndsAndSaves) {
  // 64 GiB, sparse: "ж", then zero bytes. Opening it scans for about 20 s.
  const fs::path huge = m_root / "My Documents" / "huge.txt";
  WriteFile(huge, "\xD0\xB6");
  std::error_code error;
  fs::resize_file(huge, uintmax_t{64} << 30, error);
  if (error) GTEST_SKIP() << "no 64 GiB sparse file here: " << error.message();

  auto slogo = StartSlogo();
  const Window reader = WaitForWindow(slogo->Pid(), "Slogo$");
  ASSERT_NE(reader, 0u) << "no reader window";
  XWindowAttributes attributes{};
  ASSERT_NE(XGetWindowAttributes(s_peer, reader, &attributes), 0);
  PaintedPageButton(reader);
  Click(reader, BAR_FIRST_X + BAR_OPEN * BAR_PITCH, attributes.height - BAR_FROM_BOTTOM);
  const Window chooser = WaitForWindow(slogo->Pid(), "^Files$");
  ASSERT_NE(chooser, 0u) << "no chooser";
  Focus(chooser);
  Key({"Right", "Down", "Return"});
  ASSERT_TRUE(WaitUntilGone(slogo->Pid(), "^Files$")) << "Enter did not choose huge.txt";
  std::this_thread::sleep_for(300ms);  // into the scan

  // The close button's request, as a window manager sends it.
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = reader;
  close.xclient.message_type = XInternAtom(s_peer, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(s_peer, "WM_DELETE_WINDOW", False));
  close.xclient.data.l[1] = CurrentTime;
  XSendEvent(s_peer, reader, False, NoEventMask, &close);
  XFlush(s_peer);
  const CRunResult r = slogo->Wait(5s);
  EXPECT_FALSE(r.timedOut) << "the close waited for the scan";
  EXPECT_EQ(r.exitCode, 0) << r.stdErr;
  EXPECT_EQ(Hex(PathFile()), Hex(Utf16Le(u"\\My Documents\\huge.txt")));
  EXPECT_EQ(Hex(PositionFile()), Hex(PositionRecord(0)));
  fs::remove(huge);
}

}  // namespace
