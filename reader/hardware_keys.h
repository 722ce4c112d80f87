#pragma once
// CHardwareKeys: takes the hardware buttons for the reader.
//
// On the handheld the shell owned the buttons and each had to be taken from
// it first. A desktop has no such owner: the X11 grab either succeeds or
// another client holds the key, and then it fails quietly.

class IHotKeys;

class CHardwareKeys {
 public:
  explicit CHardwareKeys(IHotKeys& hotKeys) : m_hotKeys(hotKeys) {}

  // Registers `key` under `id`. True when the key was taken. No caller needs
  // the result.
  bool GrabKey(int id, int key);

 private:
  IHotKeys& m_hotKeys;
};
