// The reader core's life, and what it tells its view.

#include "reader/reader.h"

#include "device/hot_keys.h"
#include "reader/reader_view.h"

CReader::CReader(CReaderServices& services) : m_services(services) {
  m_services.hotKeys.SetKeyUpHandler([this](int key) { TranslateKeys({WM_KEYUP, key}); });
}

CReader::~CReader() { m_services.hotKeys.SetKeyUpHandler(nullptr); }

void CReader::AttachView(IReaderView* view) {
  m_view = view;
  // A view attached late shows the commands as they are now.
  if (m_view != nullptr) {
    for (const auto& [id, enabled] : m_enabled) m_view->EnableCommand(id, enabled);
  }
}

void CReader::EnableButton(int commandId, bool enable) {
  m_enabled[commandId] = enable;
  if (m_view != nullptr) m_view->EnableCommand(commandId, enable);
}

bool CReader::IsButtonEnabled(int commandId) const {
  const auto it = m_enabled.find(commandId);
  return it == m_enabled.end() || it->second;
}

void CReader::ShowPageText(const char32_t* shown, int count) {
  if (m_view != nullptr) m_view->ShowPageText(shown, count);
}

void CReader::Highlight(int32_t index) {
  if (m_view != nullptr) m_view->Highlight(index);
}

void CReader::SetReadTimer() {
  if (m_view != nullptr) m_view->SetReadTimer();
}

void CReader::KillReadTimer() {
  if (m_view != nullptr) m_view->KillReadTimer();
}

bool CReader::IsReadTimerRunning() const {
  return m_view != nullptr && m_view->IsReadTimerRunning();
}

void CReader::MessageBox(const std::string& text, const std::string& caption) {
  if (m_view != nullptr) m_view->MessageBox(text, caption);
}
