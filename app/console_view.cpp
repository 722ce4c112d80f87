/*
 * Drives the reader from a loop whose poll timeout doubles as the reading timer, so one wait
 * covers both the next tick and an end signal.
 */
#include "app/console_view.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>

#include "platform/platform.h"
#include "reader/reader.h"

void CConsoleView::Run(CReader& reader, int endSignals) {
  using CClock = std::chrono::steady_clock;
  CClock::time_point next = CClock::now();
  while (m_bTimer) {
    // Rounded up: 0.4 ms left becomes a 1 ms wait, where truncation to 0 would spin until the tick
    // is due.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - CClock::now());
    pollfd signal{endSignals, POLLIN, 0};
    if (::poll(&signal, endSignals >= 0 ? 1 : 0, std::max<int>(0, int(wait.count()))) > 0) {
      char byte;
      [[maybe_unused]] ssize_t n = ::read(endSignals, &byte, 1);
      reader.ExitReader();
      return;
    }
    if (CClock::now() < next) continue;
    const CClock::time_point started = CClock::now();
    reader.ReadTick(READ_TIMER_ID);
    next = m_bPaced ? std::max(started + std::chrono::milliseconds(READ_TIMER_MS), CClock::now())
                    : CClock::now();
  }
}
