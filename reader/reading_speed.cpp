/*
 * Keeps one speed in hundredths and passes each change on in a fixed order: to the recordings, the
 * settings, then the change handlers.
 */
#include "reader/reading_speed.h"

#include <cstdio>

#include "document/settings.h"
#include "platform/platform.h"
#include "sounds/unit_speed.h"

CReadingSpeed::CReadingSpeed(CSettings* settings, IPlatform& platform, int percent)
    : m_settings(settings), m_platform(platform), m_nPercent(SpeedStep(percent / 100.0)) {
  SetRecordingSpeed(m_nPercent);
}

void CReadingSpeed::Set(int percent) {
  percent = SpeedStep(percent / 100.0);
  // A speed that lands on the current step ends here, so Faster at the top of the range neither
  // saves nor calls the handlers.
  if (percent == m_nPercent) return;
  m_nPercent = percent;
  SetRecordingSpeed(percent);
  if (m_settings != nullptr) {
    m_settings->Set(SETTING_SPEED, percent / 100.0);
    if (const std::string error = m_settings->Save(); !error.empty()) m_platform.Report(error);
  }
  for (const auto& changed : m_changed) changed();
}

void CReadingSpeed::Faster() { Set(m_nPercent + SPEED_STEP); }
void CReadingSpeed::Slower() { Set(m_nPercent - SPEED_STEP); }

void CReadingSpeed::AddChangeHandler(std::function<void()> changed) {
  m_changed.push_back(std::move(changed));
}

std::string SpeedText(int percent) {
  char text[16];
  // Tenths print one digit, 150 as 1.5; other steps need two, padded so that 105 gives 1.05 and
  // not 1.5.
  if (percent % 10 == 0) {
    std::snprintf(text, sizeof text, "%d.%d\u00d7", percent / 100, percent / 10 % 10);
  } else {
    std::snprintf(text, sizeof text, "%d.%02d\u00d7", percent / 100, percent % 100);
  }
  return text;
}
