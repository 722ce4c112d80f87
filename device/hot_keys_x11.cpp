// Hot keys as passive key grabs on the X11 root window.
//
// Each registered key code 193 + i owns the keysym XF86Launch1 .. XF86LaunchF.
// The keysym is looked up in the server's keymap at registration, every
// keycode that carries it is grabbed, once for each combination of the lock
// modifiers (CapsLock, NumLock), so that a lit lock light does not hide the
// key. Grabbed key events are reported on the root window, which has no Qt
// window, so Qt drops them; a native event filter catches the releases first.

#include <QtGui/qguiapplication_platform.h>

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QGuiApplication>
#include <QObject>
#include <array>
#include <map>
#include <vector>

#include "device/absent_device.h"
#include "device/hot_keys.h"

// Xlib's macros (None, Bool, Status, ...) break headers included after them.
#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

namespace {

constexpr int HOT_KEY_FIRST = 193;  // 0xC1
constexpr int HOT_KEY_COUNT = 15;   // 193 .. 207

// Key code 193 + i owns HOT_KEY_SYMS[i].
constexpr std::array<KeySym, HOT_KEY_COUNT> HOT_KEY_SYMS = {
    XF86XK_Launch1, XF86XK_Launch2, XF86XK_Launch3, XF86XK_Launch4, XF86XK_Launch5,
    XF86XK_Launch6, XF86XK_Launch7, XF86XK_Launch8, XF86XK_Launch9, XF86XK_LaunchA,
    XF86XK_LaunchB, XF86XK_LaunchC, XF86XK_LaunchD, XF86XK_LaunchE, XF86XK_LaunchF,
};

// Records the errors of our grab requests while a grab is being checked.
// Xlib has one error handler per process; it is replaced only for the span of
// one XSync on the user-interface thread, and errors that are not ours go on
// to the handler that was there before (Qt's, which ignores them).
class CGrabErrorTrap {
 public:
  explicit CGrabErrorTrap(Display* display) : m_display(display) {
    XSync(m_display, False);  // earlier requests' errors are not ours
    s_pTrap = this;
    m_previous = XSetErrorHandler(&CGrabErrorTrap::OnError);
  }
  ~CGrabErrorTrap() {
    XSync(m_display, False);
    XSetErrorHandler(m_previous);
    s_pTrap = nullptr;
  }
  CGrabErrorTrap(const CGrabErrorTrap&) = delete;
  CGrabErrorTrap& operator=(const CGrabErrorTrap&) = delete;

  // True when an error arrived for our requests since construction.
  bool Failed() {
    XSync(m_display, False);
    return m_bFailed;
  }

 private:
  static int OnError(Display* display, XErrorEvent* error) {
    CGrabErrorTrap* trap = s_pTrap;
    if (trap != nullptr && display == trap->m_display) {
      trap->m_bFailed = true;
      return 0;
    }
    return trap != nullptr && trap->m_previous != nullptr ? trap->m_previous(display, error) : 0;
  }

  static inline CGrabErrorTrap* s_pTrap = nullptr;
  Display* m_display;
  XErrorHandler m_previous = nullptr;
  bool m_bFailed = false;
};

// Every keycode whose mapping carries `sym` in any column. The keymap is
// fetched from the server on each call: Xlib's cached copy is never refreshed
// here, because Qt reads the events (MappingNotify among them) through xcb.
std::vector<KeyCode> KeycodesOf(Display* display, KeySym sym) {
  int nMin = 0;
  int nMax = 0;
  XDisplayKeycodes(display, &nMin, &nMax);
  int nPerCode = 0;
  KeySym* map =
      XGetKeyboardMapping(display, static_cast<KeyCode>(nMin), nMax - nMin + 1, &nPerCode);
  std::vector<KeyCode> codes;
  if (map == nullptr) return codes;
  for (int code = nMin; code <= nMax; ++code) {
    for (int col = 0; col < nPerCode; ++col) {
      if (map[(code - nMin) * nPerCode + col] == sym) {
        codes.push_back(static_cast<KeyCode>(code));
        break;
      }
    }
  }
  XFree(map);
  return codes;
}

// The modifier bit that NumLock sets; Mod2 on nearly every keymap.
unsigned NumLockMask(Display* display) {
  unsigned mask = Mod2Mask;
  XModifierKeymap* mods = XGetModifierMapping(display);
  if (mods == nullptr) return mask;
  const KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
  for (int mod = 0; numLock != 0 && mod < 8; ++mod) {
    for (int i = 0; i < mods->max_keypermod; ++i) {
      if (mods->modifiermap[mod * mods->max_keypermod + i] == numLock) mask = 1u << mod;
    }
  }
  XFreeModifiermap(mods);
  return mask;
}

class CX11HotKeys final : public IHotKeys, public QAbstractNativeEventFilter {
 public:
  explicit CX11HotKeys(Display* display) : m_display(display), m_root(DefaultRootWindow(display)) {
    const unsigned numLock = NumLockMask(display);
    m_lockCombos = {0u, static_cast<unsigned>(LockMask), numLock, LockMask | numLock};
    // A held key would otherwise repeat as release/press pairs, and every
    // repeated release would reach the key-up handler. With this set (for our
    // connection only) a held key repeats presses and gives one release.
    Bool bSupported = False;
    XkbSetDetectableAutoRepeat(display, True, &bSupported);
    qGuiApp->installNativeEventFilter(this);
  }

  ~CX11HotKeys() override {
    // Without the application object the connection is closed, and the grabs
    // went with it.
    if (qGuiApp == nullptr) return;
    qGuiApp->removeNativeEventFilter(this);
    while (!m_keys.empty()) UnregisterHotKey(m_keys.begin()->first);
  }

  bool RegisterHotKey(int id, int key) override {
    if (key < HOT_KEY_FIRST || key >= HOT_KEY_FIRST + HOT_KEY_COUNT) return false;
    if (m_keys.count(id) != 0) return false;
    for (const auto& [otherId, other] : m_keys) {
      if (other.nKey == key) return false;  // one registration per key
    }
    CRegistration reg{key, KeycodesOf(m_display, HOT_KEY_SYMS[key - HOT_KEY_FIRST])};
    if (reg.codes.empty()) return false;  // no key of this keyboard makes the keysym

    bool bFailed = false;
    {
      CGrabErrorTrap trap(m_display);
      Grab(reg.codes);
      bFailed = trap.Failed();
      // BadAccess on any combination: another client holds it. Take back the
      // combinations that did succeed, so that we hold all of them or none.
      if (bFailed) Ungrab(reg.codes);
    }
    if (bFailed) return false;
    m_keys.emplace(id, std::move(reg));
    return true;
  }

  bool UnregisterHotKey(int id) override {
    auto it = m_keys.find(id);
    if (it == m_keys.end()) return false;
    Ungrab(it->second.codes);
    XFlush(m_display);
    m_keys.erase(it);
    return true;
  }

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const uint8_t type = event->response_type & 0x7F;  // high bit: sent by a client
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return false;
    const auto* keyEvent = static_cast<const xcb_key_release_event_t*>(message);
    if (keyEvent->event != m_root) return false;
    const int key = KeyOf(keyEvent->detail);
    if (key == 0) return false;
    // Presses are swallowed: the program acts on releases only. The handler
    // runs from the event loop, not inside Qt's event reading: it may open a
    // modal message box or end the process.
    if (type == XCB_KEY_RELEASE) {
      QMetaObject::invokeMethod(
          &m_context,
          [this, key] {
            if (m_onKeyUp) m_onKeyUp(key);
          },
          Qt::QueuedConnection);
    }
    return true;
  }

 private:
  struct CRegistration {
    int nKey;
    std::vector<KeyCode> codes;
  };

  void Grab(const std::vector<KeyCode>& codes) {
    for (KeyCode code : codes) {
      for (unsigned mods : m_lockCombos) {
        // owner_events False: the events are always reported on the root,
        // also while one of our own windows has the focus.
        XGrabKey(m_display, code, mods, m_root, False, GrabModeAsync, GrabModeAsync);
      }
    }
  }

  void Ungrab(const std::vector<KeyCode>& codes) {
    for (KeyCode code : codes) {
      for (unsigned mods : m_lockCombos) XUngrabKey(m_display, code, mods, m_root);
    }
  }

  // The registered key code for an X keycode, 0 when none.
  int KeyOf(xcb_keycode_t code) const {
    for (const auto& [id, reg] : m_keys) {
      for (KeyCode c : reg.codes) {
        if (c == code) return reg.nKey;
      }
    }
    return 0;
  }

  Display* m_display;
  Window m_root;
  std::array<unsigned, 4> m_lockCombos{};
  std::map<int, CRegistration> m_keys;  // by registration id
  QObject m_context;                    // key-ups still queued die with it
};

}  // namespace

std::unique_ptr<IHotKeys> MakeHotKeys() {
  if (qGuiApp != nullptr && QGuiApplication::platformName() == QLatin1String("xcb")) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 != nullptr && x11->display() != nullptr) {
      return std::make_unique<CX11HotKeys>(x11->display());
    }
  }
  return std::make_unique<CNoHotKeys>();
}
