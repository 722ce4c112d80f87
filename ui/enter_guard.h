#pragma once
// CEnterGuard: Enter acts on its release, and only on a release whose press
// this window saw. A window that closed on the press would hand the release
// to the window below it: an Enter that confirms a dialog or a message box
// must not start or stop reading in the reader window with its release.

#include <utility>

class CEnterGuard {
 public:
  // Call for every press and release of Return or Enter; true for the one
  // release that acts. Auto-repeats never act.
  bool Acts(bool press, bool autoRepeat) {
    if (autoRepeat) return false;
    if (press) {
      m_bDown = true;
      return false;
    }
    return std::exchange(m_bDown, false);
  }

 private:
  bool m_bDown = false;
};
