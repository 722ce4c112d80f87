#include "reader/hardware_keys.h"

#include "device/hot_keys.h"
#include "reader/reader.h"

bool CHardwareKeys::GrabKey(int id, int key) { return m_hotKeys.RegisterHotKey(id, key); }

void CReader::GrabHardwareKeys() {
  CHardwareKeys keys(m_services.hotKeys);
  // All 15, in ascending order, whatever each result; a key's id is its code.
  for (int key = HARDWARE_KEY_FIRST; key <= HARDWARE_KEY_LAST; ++key) keys.GrabKey(key, key);
}

void CReader::ReleaseHardwareKeys() {
  for (int key = HARDWARE_KEY_FIRST; key <= HARDWARE_KEY_LAST; ++key) {
    m_services.hotKeys.UnregisterHotKey(key);
  }
}
