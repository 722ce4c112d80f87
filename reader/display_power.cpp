// The display power toggle of hardware key 0xC1.

#include "device/display_escapes.h"
#include "reader/reader.h"

void CReader::ToggleDisplayPower() {
  IDisplayEscapes& display = m_services.display;
  if (display.QuerySetPowerSupport() == 0) {
    MessageBox("This Pocket PC does not support DisplayOff", "Error 512b");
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
  display.SetLed(0, led);  // before the display is switched
  display.SetPowerManagement(record);
}
