#pragma once
// IHotKeys: keys that belong to the program while it runs, also when its
// window has no focus. On X11 these are key grabs on the root window; key
// code 193 + i is the keysym XF86Launch1 .. XF86Launch9, XF86LaunchA ..
// XF86LaunchF. Without X11 (Wayland, offscreen) there is nothing to grab.

#include <functional>
#include <memory>

class IHotKeys {
 public:
  virtual ~IHotKeys() = default;

  // Registers key code `key` (193..207) under `id`. False when the key cannot
  // be taken (another client holds it, no X11, no keycode for the keysym).
  virtual bool RegisterHotKey(int id, int key) = 0;

  // Ends the registration `id`. False when there was none.
  virtual bool UnregisterHotKey(int id) = 0;

  // Called on the user-interface thread with the key code when a registered
  // key is released.
  void SetKeyUpHandler(std::function<void(int key)> handler) { m_onKeyUp = std::move(handler); }

 protected:
  std::function<void(int key)> m_onKeyUp;
};

// X11 grabs when the application runs on the xcb platform, otherwise keys
// that register nothing.
std::unique_ptr<IHotKeys> MakeHotKeys();
