// The reader core's life, and what it tells its observers and its view.

#include "reader/reader.h"

#include <algorithm>

#include "device/hot_keys.h"
#include "platform/platform.h"
#include "reader/reader_observer.h"
#include "reader/reader_view.h"

CReader::CReader(CReaderServices& services) : m_services(services) {
  // Hardware keys arrive here only as key-up messages, so they reach just the WM_KEYUP half of the
  // key map.
  m_services.hotKeys.SetKeyUpHandler([this](int key) { TranslateKeys({WM_KEYUP, key}); });
}

// The handler captures this reader; left registered, a later key would call into a destroyed
// object.
CReader::~CReader() { m_services.hotKeys.SetKeyUpHandler(nullptr); }

void CReader::AttachView(IReaderView* view) { m_view = view; }

void CReader::AddObserver(IReaderObserver* observer) {
  if (observer == nullptr ||
      std::find(m_observers.begin(), m_observers.end(), observer) != m_observers.end()) {
    return;
  }
  m_observers.push_back(observer);
  // An observer added late hears the commands as they are now.
  for (const auto& [id, enabled] : m_enabled) observer->CommandEnabled(id, enabled);
}

void CReader::RemoveObserver(IReaderObserver* observer) {
  // Keeps the order of the remaining observers, and does nothing for one not registered. Observers
  // must not be added or removed from inside a notification: the loops below walk this same
  // vector.
  m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer),
                    m_observers.end());
}

void CReader::EnableButton(int commandId, bool enable) {
  // Stored before the observers hear of it, so one that asks IsButtonEnabled in reply gets the new
  // state.
  m_enabled[commandId] = enable;
  for (IReaderObserver* observer : m_observers) observer->CommandEnabled(commandId, enable);
}

bool CReader::IsButtonEnabled(int commandId) const {
  const auto it = m_enabled.find(commandId);
  // A command missing from the map was never changed and counts as enabled; find() looks it up
  // without adding an entry.
  return it == m_enabled.end() || it->second;
}

void CReader::ShowPageText(const char32_t* shown, int count) {
  for (IReaderObserver* observer : m_observers) observer->PageShown(shown, count);
}

void CReader::ShowPageChanged() {
  // The bar stands at m_nPage of m_nPageCount, never quite full; a page past
  // the end (a document that shrank) shows as the end.
  const int32_t maximum = std::max(m_nPageCount, 1);
  // With 10 pages, page 9 gives 9 of 10 and page 12 gives 10 of 10; with no pages the maximum is 1
  // and the value 0, so the range is never empty.
  const int32_t value = std::clamp(m_nPage, 0, maximum);
  for (IReaderObserver* observer : m_observers) {
    observer->PageChanged(static_cast<uint32_t>(m_nPage), m_nPageCount, value, maximum);
  }
}

void CReader::Highlight(int32_t index) {
  for (IReaderObserver* observer : m_observers) observer->HighlightMoved(index);
}

void CReader::SetPlaying(uint8_t playing) {
  const bool changed = m_bPlaying != playing;
  m_bPlaying = playing;
  // Setting the same state again tells nobody, so observers hear one call per real start or stop,
  // with m_bPlaying already updated.
  if (!changed) return;
  for (IReaderObserver* observer : m_observers) observer->PlayingChanged(playing != 0);
}

void CReader::TellSpeechTimed() {
  for (IReaderObserver* observer : m_observers) observer->SpeechTimed();
}

void CReader::SetReadTimer() {
  if (m_view != nullptr) m_view->SetReadTimer();
}

void CReader::KillReadTimer() {
  if (m_view != nullptr) m_view->KillReadTimer();
}

bool CReader::IsReadTimerRunning() const {
  // Without a view no timer can run, so the answer is false.
  return m_view != nullptr && m_view->IsReadTimerRunning();
}

void CReader::MessageBox(const std::string& text, const std::string& caption) {
  m_services.platform.MessageBox(text, caption);
}
