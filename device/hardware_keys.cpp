#include "device/hardware_keys.h"

#include "device/hot_keys.h"
#include "ui/reader_dlg.h"

bool CHardwareKeys::GrabKey(int id, int key) { return m_hotKeys.RegisterHotKey(id, key); }

void CReaderDlg::GrabHardwareKeys() {
  CHardwareKeys keys(m_services.hotKeys);
  // All 15, in ascending order, whatever each result; a key's id is its code.
  for (int key = HARDWARE_KEY_FIRST; key <= HARDWARE_KEY_LAST; ++key) keys.GrabKey(key, key);
}

void CReaderDlg::ReleaseHardwareKeys() {
  for (int key = HARDWARE_KEY_FIRST; key <= HARDWARE_KEY_LAST; ++key) {
    m_services.hotKeys.UnregisterHotKey(key);
  }
}
