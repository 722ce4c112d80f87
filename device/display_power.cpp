// The display power toggle of hardware key 0xC1.

#include "app/platform.h"
#include "device/display_escapes.h"
#include "ui/reader_dlg.h"

namespace {

constexpr int LED_OFF = 0;
constexpr int LED_BLINK = 2;

}  // namespace

void CReaderDlg::ToggleDisplayPower() {
  IDisplayEscapes& display = m_services.display;
  if (display.QuerySetPowerSupport() == 0) {
    m_services.platform.MessageBox(this, "This Pocket PC does not support DisplayOff",
                                   "Error 512b");
    return;
  }
  CVideoPowerManagement record;  // PowerState 0 until the driver fills it in
  display.GetPowerManagement(record);
  int led = LED_OFF;
  if (record.PowerState == VIDEO_POWER_ON) {
    record.PowerState = VIDEO_POWER_OFF;
    led = LED_BLINK;
  } else {
    record.PowerState = VIDEO_POWER_ON;
  }
  SetNotificationLed(0, led);  // before the display is switched
  display.SetPowerManagement(record);
}
