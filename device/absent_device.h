#pragma once
// The keys and the display where there are none to control (no X11): hot
// keys that register nothing, a display whose power cannot be set (the LED
// is there all the same).

#include "device/display_escapes.h"
#include "device/hot_keys.h"

class CNoHotKeys final : public IHotKeys {
 public:
  bool RegisterHotKey(int, int) override { return false; }
  bool UnregisterHotKey(int) override { return false; }
};

class CNoDisplayEscapes final : public IDisplayEscapes {
 public:
  int QuerySetPowerSupport() override { return 0; }
  void GetPowerManagement(CVideoPowerManagement&) override {}
  void SetPowerManagement(const CVideoPowerManagement&) override {}
  void SetLed(int ledNum, int offOnBlink) override { SetNotificationLed(ledNum, offOnBlink); }
};
