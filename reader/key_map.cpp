// The key map: what a key does to the reader, whoever saw it (the window's
// keys, the hardware keys).

#include "reader/reader.h"

bool CReader::TranslateKeys(const CKeyMessage& message) {
  if (message.message == WM_KEYDOWN) {
    if (message.key == VK_LEFT) {
      PreviousPage();
    } else if (message.key == VK_RIGHT) {
      NextPage();
    }
  } else if (message.message == WM_KEYUP) {
    if (message.key == HARDWARE_KEY_EXIT) {
      ExitReader();
    } else if (message.key == VK_RETURN) {
      if (m_bPlaying == 0) {
        StartReading();
      } else {
        StopReading();
      }
    } else if (message.key == HARDWARE_KEY_DISPLAY) {
      ToggleDisplayPower();
    }
  }
  return false;
}
