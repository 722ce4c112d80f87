// Hot keys and display power against a private Xvfb server.
//
// The suite starts its own Xvfb (the server picks a free display number and
// tells it through -displayfd), runs a QGuiApplication on the xcb platform
// on it, and plays a second X client with a raw Xlib connection: it competes
// for the grabs, edits the keymap and types keys through XTEST.

#include <QtGui/qguiapplication_platform.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "device/display_escapes.h"
#include "device/hot_keys.h"
#include "tests/xvfb_server.h"

// Xlib's macros (None, Bool, Status, ...) break headers included after them.
#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

extern char** environ;

namespace {

constexpr int FIRST_KEY = 193;
constexpr std::array<KeySym, 15> LAUNCH_SYMS = {
    XF86XK_Launch1, XF86XK_Launch2, XF86XK_Launch3, XF86XK_Launch4, XF86XK_Launch5,
    XF86XK_Launch6, XF86XK_Launch7, XF86XK_Launch8, XF86XK_Launch9, XF86XK_LaunchA,
    XF86XK_LaunchB, XF86XK_LaunchC, XF86XK_LaunchD, XF86XK_LaunchE, XF86XK_LaunchF,
};
constexpr std::array<unsigned, 4> LOCK_COMBOS = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

int g_nPeerError = 0;  // last error code of a peer request

int OnPeerError(Display*, XErrorEvent* error) {
  g_nPeerError = error->error_code;
  return 0;
}

class X11Device : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_skipReason = s_server.Start("640x480x24");
    s_display = s_server.Display();
    if (!s_skipReason.empty()) return;
    setenv("DISPLAY", s_display.c_str(), 1);
    static int argc = 3;
    static char arg0[] = "device_test", arg1[] = "-platform", arg2[] = "xcb";
    static char* argv[] = {arg0, arg1, arg2, nullptr};
    s_app = new QGuiApplication(argc, argv);
    s_peer = XOpenDisplay(s_display.c_str());
    // After Qt's own handler is in place: errors of any connection land here
    // and never end the process.
    s_previousHandler = XSetErrorHandler(&OnPeerError);
  }

  static void TearDownTestSuite() {
    if (s_peer != nullptr) XCloseDisplay(s_peer);
    s_peer = nullptr;
    if (s_app != nullptr) XSetErrorHandler(s_previousHandler);
    delete s_app;
    s_app = nullptr;
    s_server.Stop();
  }

  void SetUp() override {
    if (!s_skipReason.empty()) GTEST_SKIP() << s_skipReason;
    ASSERT_NE(s_peer, nullptr);
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  }

  // Whether the peer can grab `code` with `mods` on the root; a grab it gets
  // is let go at once.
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
    EXPECT_EQ(g_nPeerError, BadAccess);
    return false;
  }

  // Lets our own connection's requests reach the server before the peer acts.
  static void SyncOurs() {
    XSync(qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->display(), False);
  }

  // Runs the event loop until `done` or `ms` milliseconds have passed.
  template <typename Done>
  static void ProcessEventsUntil(Done done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }

  static void PeerKey(KeyCode code, bool bDown) {
    XTestFakeKeyEvent(s_peer, code, bDown ? True : False, CurrentTime);
    XSync(s_peer, False);
  }

  // Gives `sym` to a keycode that carries no keysym at all.
  static KeyCode MapOntoSpareKeycode(KeySym sym) {
    int nMin = 0;
    int nMax = 0;
    XDisplayKeycodes(s_peer, &nMin, &nMax);
    int nPer = 0;
    KeySym* map = XGetKeyboardMapping(s_peer, static_cast<KeyCode>(nMin), nMax - nMin + 1, &nPer);
    KeyCode spare = 0;
    for (int code = nMax; code >= nMin && spare == 0; --code) {
      bool bEmpty = true;
      for (int col = 0; col < nPer; ++col)
        bEmpty = bEmpty && map[(code - nMin) * nPer + col] == NoSymbol;
      if (bEmpty) spare = static_cast<KeyCode>(code);
    }
    XFree(map);
    if (spare != 0) {
      XChangeKeyboardMapping(s_peer, spare, 1, &sym, 1);
      XSync(s_peer, False);
    }
    return spare;
  }

  static inline std::string s_skipReason;
  static inline std::string s_display;
  static inline CXvfbServer s_server;
  static inline QGuiApplication* s_app = nullptr;
  static inline Display* s_peer = nullptr;
  static inline XErrorHandler s_previousHandler = nullptr;
};

TEST_F(X11Device, KeysWithAKeycodeAreGrabbedUntilReleased) {
  auto keys = MakeHotKeys();
  std::vector<KeyCode> codes(LAUNCH_SYMS.size());
  for (size_t i = 0; i < LAUNCH_SYMS.size(); ++i) {
    codes[i] = XKeysymToKeycode(s_peer, LAUNCH_SYMS[i]);
    const int key = FIRST_KEY + static_cast<int>(i);
    EXPECT_EQ(keys->RegisterHotKey(key, key), codes[i] != 0)
        << XKeysymToString(LAUNCH_SYMS[i]) << " on keycode " << int(codes[i]);
  }

  // Keysyms the keymap lacks can be taken once a key makes them.
  for (size_t i = 0; i < LAUNCH_SYMS.size(); ++i) {
    if (codes[i] != 0) continue;
    codes[i] = MapOntoSpareKeycode(LAUNCH_SYMS[i]);
    ASSERT_NE(codes[i], 0) << "no spare keycode for " << XKeysymToString(LAUNCH_SYMS[i]);
    const int key = FIRST_KEY + static_cast<int>(i);
    EXPECT_TRUE(keys->RegisterHotKey(key, key))
        << XKeysymToString(LAUNCH_SYMS[i]) << " after mapping";
  }

  SyncOurs();
  for (size_t i = 0; i < codes.size(); ++i) {
    EXPECT_FALSE(PeerCanGrab(codes[i], 0)) << XKeysymToString(LAUNCH_SYMS[i]) << " held by us";
  }
  for (unsigned mods : LOCK_COMBOS) {
    EXPECT_FALSE(PeerCanGrab(codes[0], mods)) << "XF86Launch1 with lock modifiers " << mods;
  }

  for (int key = FIRST_KEY; key < FIRST_KEY + 15; ++key)
    EXPECT_TRUE(keys->UnregisterHotKey(key)) << key;
  EXPECT_FALSE(keys->UnregisterHotKey(FIRST_KEY)) << "second release";
  SyncOurs();
  for (size_t i = 0; i < codes.size(); ++i) {
    for (unsigned mods : LOCK_COMBOS) {
      EXPECT_TRUE(PeerCanGrab(codes[i], mods))
          << XKeysymToString(LAUNCH_SYMS[i]) << " mods " << mods;
    }
  }
}

TEST_F(X11Device, KeyHeldByAnotherClientIsRefusedWithoutLeftovers) {
  const KeyCode code = XKeysymToKeycode(s_peer, XF86XK_Launch2);
  ASSERT_NE(code, 0);
  const Window root = DefaultRootWindow(s_peer);
  // The peer holds only the CapsLock combination, so our grab fails part way.
  XGrabKey(s_peer, code, LockMask, root, False, GrabModeAsync, GrabModeAsync);
  XSync(s_peer, False);

  auto keys = MakeHotKeys();
  EXPECT_FALSE(keys->RegisterHotKey(194, 194));
  EXPECT_FALSE(keys->UnregisterHotKey(194)) << "a refused key is not registered";
  SyncOurs();
  for (unsigned mods : {0u, unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) {
    EXPECT_TRUE(PeerCanGrab(code, mods)) << "our partial grab was left behind, mods " << mods;
  }

  XUngrabKey(s_peer, code, LockMask, root);
  XSync(s_peer, False);
  EXPECT_TRUE(keys->RegisterHotKey(194, 194)) << "free again";
}

TEST_F(X11Device, ReleaseReachesTheKeyUpHandlerOnce) {
  const KeyCode code = XKeysymToKeycode(s_peer, XF86XK_Launch4);
  ASSERT_NE(code, 0);
  auto keys = MakeHotKeys();
  std::vector<int> keyUps;
  keys->SetKeyUpHandler([&](int key) { keyUps.push_back(key); });
  ASSERT_TRUE(keys->RegisterHotKey(196, 196));
  ASSERT_TRUE(keys->RegisterHotKey(193, 193));
  SyncOurs();

  PeerKey(code, true);
  PeerKey(code, false);
  ProcessEventsUntil([&] { return !keyUps.empty(); }, 3000);
  ProcessEventsUntil([] { return false; }, 300);  // a second key-up would arrive by now
  EXPECT_EQ(keyUps, std::vector<int>{196}) << "tap";

  // Held past the server's auto-repeat delay (660 ms on Xvfb): still one.
  keyUps.clear();
  PeerKey(code, true);
  ProcessEventsUntil([] { return false; }, 1200);
  PeerKey(code, false);
  ProcessEventsUntil([&] { return !keyUps.empty(); }, 3000);
  ProcessEventsUntil([] { return false; }, 300);
  EXPECT_EQ(keyUps, std::vector<int>{196}) << "held";
}

TEST_F(X11Device, DisplayPowerIsUnsupportedWithoutDpms) {
  auto display = MakeDisplayEscapes();
  EXPECT_EQ(display->QuerySetPowerSupport(), 0);
  CVideoPowerManagement record;
  display->GetPowerManagement(record);
  EXPECT_EQ(record.PowerState, 0u) << "not filled in";
  record.PowerState = VIDEO_POWER_OFF;
  display->SetPowerManagement(record);
}

}  // namespace
