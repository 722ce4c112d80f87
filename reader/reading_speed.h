#pragma once
// CReadingSpeed: the reading speed the listener chose, 0.75 to 2.5 times in
// steps of 0.05. Setting it makes every unit voiced from then on the units
// stretched to it (sounds/unit_speed.h) and keeps it in the settings.

#include <functional>
#include <string>
#include <vector>

class CSettings;
class IPlatform;

class CReadingSpeed {
 public:
  // `settings` (nullptr: the speed is not kept, as in command-line speech)
  // and `platform` outlive it. Voices at `percent` from now on.
  CReadingSpeed(CSettings* settings, IPlatform& platform, int percent);

  // The speed in hundredths (sounds/unit_speed.h).
  int Percent() const { return m_nPercent; }
  // Sets the speed, brought onto the nearest step within the range, and saves
  // it; a failed save is reported in one line and the speed still changes.
  void Set(int percent);
  void Faster();
  void Slower();

  // Called after every change of the speed.
  void AddChangeHandler(std::function<void()> changed);

 private:
  CSettings* m_settings;
  IPlatform& m_platform;
  int m_nPercent;
  std::vector<std::function<void()>> m_changed;
};

// "1.5×": a speed as it is shown.
std::string SpeedText(int percent);
