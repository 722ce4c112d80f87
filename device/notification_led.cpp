// Notification LED 0 as a Linux LED class device (/sys/class/leds/NAME).
//
// The folder comes from SLOGO_LED. Only the class's own attribute files are
// written in it (trigger, brightness, delay_on, delay_off); none is ever
// created, so a folder that is not an LED device takes no files from us.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "device/display_escapes.h"

namespace {

constexpr const char* BLINK_HALF_PERIOD_MS = "500";

// Writes `value` to the existing file FOLDER/name. False when it cannot.
bool WriteAttribute(const std::string& folder, const char* name, const char* value) {
  const std::string path = folder + "/" + name;
  // No O_CREAT: attributes exist or the write is skipped. O_NOFOLLOW: the
  // attribute itself is never a link to somewhere else.
  const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const size_t nLength = std::strlen(value);
  ssize_t nWritten;
  do {
    nWritten = write(fd, value, nLength);
  } while (nWritten < 0 && errno == EINTR);
  close(fd);
  return nWritten == static_cast<ssize_t>(nLength);
}

}  // namespace

void SetNotificationLed(int ledNum, int offOnBlink) {
  if (ledNum != 0) return;
  const char* folder = std::getenv("SLOGO_LED");
  if (folder == nullptr || folder[0] != '/') return;  // no LED, or not an absolute path
  const std::string dir(folder);
  if (offOnBlink == LED_BLINK) {
    // The timer trigger makes delay_on and delay_off appear; set them after.
    if (!WriteAttribute(dir, "trigger", "timer")) return;
    WriteAttribute(dir, "delay_on", BLINK_HALF_PERIOD_MS);
    WriteAttribute(dir, "delay_off", BLINK_HALF_PERIOD_MS);
  } else if (offOnBlink == LED_OFF) {
    WriteAttribute(dir, "trigger", "none");
    WriteAttribute(dir, "brightness", "0");
  }
}
