// The key map: what a key does to the reader, whoever saw it (the window's
// keys, the hardware keys).

#include "reader/reader.h"

bool CReader::TranslateKeys(const CKeyMessage& message) {
  if (message.message == WM_KEYDOWN) {
    if (message.key == VK_LEFT || message.key == VK_PRIOR) {
      PreviousPage();
    } else if (message.key == VK_RIGHT || message.key == VK_NEXT) {
      NextPage();
    } else if (message.key == VK_HOME && m_bLoaded == 1 && m_nPage != 0) {
      TurnTo(0, 0);
    }
  } else if (message.message == WM_KEYUP) {
    if (message.key == HARDWARE_KEY_EXIT) {
      ExitReader();
    } else if (message.key == VK_RETURN || message.key == VK_SPACE) {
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
