#pragma once
// IDisplayEscapes: the display's power control, in the handheld's terms,
// and the notification LED that goes with it.
// On X11 it is the DPMS extension; where that is missing or the display is
// not capable (Wayland, Xvfb, offscreen) the support query answers 0.

#include <cstdint>
#include <memory>

enum : uint32_t {
  VIDEO_POWER_ON = 1,
  VIDEO_POWER_STANDBY = 2,
  VIDEO_POWER_SUSPEND = 3,
  VIDEO_POWER_OFF = 4,
};

// The record exchanged with the driver: three unsigned 32-bit fields.
struct CVideoPowerManagement {
  uint32_t Length = 12;
  uint32_t DPMSVersion = 1;
  uint32_t PowerState = 0;  // 0 before the query: "not filled in"
};

class IDisplayEscapes {
 public:
  virtual ~IDisplayEscapes() = default;
  // Nonzero when the display's power can be set.
  virtual int QuerySetPowerSupport() = 0;
  // Fills PowerState with the current level; may leave it untouched.
  virtual void GetPowerManagement(CVideoPowerManagement& record) = 0;
  // Switches the display to record.PowerState.
  virtual void SetPowerManagement(const CVideoPowerManagement& record) = 0;
  // Sets notification LED `ledNum` to LED_OFF or LED_BLINK. Every
  // implementation here drives the Linux LED of SetNotificationLed.
  virtual void SetLed(int ledNum, int offOnBlink) = 0;
};

// DPMS when the application runs on X11, otherwise an unsupported display.
std::unique_ptr<IDisplayEscapes> MakeDisplayEscapes();

// The notification LED's states.
inline constexpr int LED_OFF = 0;
inline constexpr int LED_BLINK = 2;

// LED 0 is the Linux LED class device whose folder SLOGO_LED names:
// LED_BLINK (trigger "timer"), LED_OFF (trigger "none", brightness 0).
// No SLOGO_LED, another LED number, or a folder that cannot be written: does
// nothing. The result is not reported.
void SetNotificationLed(int ledNum, int offOnBlink);
