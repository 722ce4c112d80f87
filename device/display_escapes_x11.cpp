// Display power through the X11 DPMS extension.
//
// Levels: DPMSModeOn, Standby, Suspend, Off stand for the handheld's
// VIDEO_POWER_ON .. VIDEO_POWER_OFF (1 .. 4).
//
// Trap: the X server switches a DPMS-off display back on at the next input
// event by itself, and the press of the very key that toggles the display is
// such an event. By the time its release reaches the toggle, DPMS already
// reports "on", so the toggle would read "on" on every second press and
// switch the display off again instead of on (and the LED would keep
// blinking). So, while our last request was a low-power level and the server
// reports "on", the query answers the level we asked for: the toggle then
// turns the display on and the LED off, as the user meant. Any other reading
// (a screen saver that blanked the display itself, say) is passed on as is.

#include <QtGui/qguiapplication_platform.h>

#include <QGuiApplication>

#include "device/absent_device.h"
#include "device/display_escapes.h"

// Xlib's macros (None, Bool, Status, ...) break headers included after them.
#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>

namespace {

class CDpmsDisplayEscapes final : public IDisplayEscapes {
 public:
  explicit CDpmsDisplayEscapes(Display* display) : m_display(display) {}

  int QuerySetPowerSupport() override { return 1; }

  void GetPowerManagement(CVideoPowerManagement& record) override {
    CARD16 level = 0;
    BOOL bEnabled = False;
    if (!DPMSInfo(m_display, &level, &bEnabled)) return;  // leaves PowerState as it was
    uint32_t state = 0;
    switch (level) {
      case DPMSModeOn:
        state = VIDEO_POWER_ON;
        break;
      case DPMSModeStandby:
        state = VIDEO_POWER_STANDBY;
        break;
      case DPMSModeSuspend:
        state = VIDEO_POWER_SUSPEND;
        break;
      case DPMSModeOff:
        state = VIDEO_POWER_OFF;
        break;
      default:
        return;
    }
    if (state == VIDEO_POWER_ON && m_nRequested != VIDEO_POWER_ON) state = m_nRequested;
    record.PowerState = state;
  }

  void SetPowerManagement(const CVideoPowerManagement& record) override {
    CARD16 level = 0;
    switch (record.PowerState) {
      case VIDEO_POWER_ON:
        level = DPMSModeOn;
        break;
      case VIDEO_POWER_STANDBY:
        level = DPMSModeStandby;
        break;
      case VIDEO_POWER_SUSPEND:
        level = DPMSModeSuspend;
        break;
      case VIDEO_POWER_OFF:
        level = DPMSModeOff;
        break;
      default:
        return;
    }
    if (level != DPMSModeOn) {
      // A forced level takes effect only while DPMS is enabled.
      CARD16 current = 0;
      BOOL bEnabled = False;
      if (DPMSInfo(m_display, &current, &bEnabled) && !bEnabled) DPMSEnable(m_display);
    }
    DPMSForceLevel(m_display, level);
    XFlush(m_display);
    m_nRequested = record.PowerState;
  }

  void SetLed(int ledNum, int offOnBlink) override { SetNotificationLed(ledNum, offOnBlink); }

 private:
  Display* m_display;
  uint32_t m_nRequested = VIDEO_POWER_ON;  // the level we last forced
};

}  // namespace

std::unique_ptr<IDisplayEscapes> MakeDisplayEscapes() {
  if (qGuiApp != nullptr && QGuiApplication::platformName() == QLatin1String("xcb")) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* display = x11 != nullptr ? x11->display() : nullptr;
    int nEventBase = 0;
    int nErrorBase = 0;
    if (display != nullptr && DPMSQueryExtension(display, &nEventBase, &nErrorBase) &&
        DPMSCapable(display)) {
      return std::make_unique<CDpmsDisplayEscapes>(display);
    }
  }
  return std::make_unique<CNoDisplayEscapes>();
}
