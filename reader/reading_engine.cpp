// The reading engine: one unit per tick of the reading timer.

#include <algorithm>
#include <vector>

#include "platform/clip_player.h"
#include "platform/platform.h"
#include "reader/reader.h"
#include "reader/reader_observer.h"
#include "speech/select_unit.h"

void CReader::ReadTick(int /*timerId: every tick of the view is a reading tick*/) {
  // Highlight what has been voiced, then voice the unit at the cursor.
  Highlight(m_nCursor);
  const CUnitChoice choice = SelectUnit(m_page, m_nCursor, m_nLastIndex);
  for (IListeningHook* hook : std::vector(m_hooks)) {
    if (!hook->BeforeUnit(m_nPage, m_nCursor, choice.name)) {
      StopAndKeepPlace();
      return;
    }
  }
  // Enough to go back over all the sound a player holds ahead.
  constexpr size_t VOICED_KEPT = 64;
  if (m_voiced.size() == VOICED_KEPT) m_voiced.pop_front();
  m_voiced.push_back({m_services.player.NextClip(), m_nPage, m_nCursor});
  if (choice.consumed == 2) ++m_nCursor;
  m_services.player.Play(choice.name);

  if (m_nCursor < m_nLastIndex) {
    ++m_nCursor;
    return;
  }
  for (IReaderObserver* observer : m_observers) observer->PageVoiced(m_nPage);

  if (m_bLastPage == 0 && HasPageAfter()) {
    ++m_nPage;
    m_nCursor = 0;
    if (!ReadPage()) {
      // The document went away (deleted, card removed). Stop as Stop does,
      // with the page that was read still shown, and say so once: the box
      // must not come back at the end of every page.
      --m_nPage;
      StopReading();
      ShowOpenError();
    }
    return;
  }

  // The end of the text.
  m_nCursor = 0;
  SetPlaying(0);
  KillReadTimer();
  EnableButton(ID_PLAY, true);
  EnableButton(ID_STOP, false);
  EnableButton(ID_OPEN, true);
  if (m_bCmdLine == 1) {
    ReleaseHardwareKeys();
    m_services.platform.EndProcess(0);
  }
}

void CReader::StartReading() {
  if (m_bLoaded != 1 || m_bPlaying != 0) return;
  SetPlaying(1);
  EnableButton(ID_PLAY, false);
  EnableButton(ID_STOP, true);
  EnableButton(ID_OPEN, false);
  SetReadTimer();
}

void CReader::StopReading() {
  if (m_bLoaded != 1 || m_bPlaying != 1) return;
  SetPlaying(0);
  KillReadTimer();
  SilenceAhead(true);
  EnableButton(ID_PLAY, true);
  EnableButton(ID_STOP, false);
  EnableButton(ID_OPEN, true);
}

void CReader::StopAndKeepPlace() {
  if (m_bLoaded != 1 || m_bPlaying != 1) return;
  StopReading();
  KeepPlace();
  SaveReadingState();
}

void CReader::AddListeningHook(IListeningHook* hook) { m_hooks.push_back(hook); }

void CReader::RemoveListeningHook(IListeningHook* hook) { std::erase(m_hooks, hook); }

void CReader::SilenceAhead(bool bResume, bool bKeepSounding) {
  IClipPlayer& player = m_services.player;
  const uint64_t next = player.NextClip();
  const uint64_t first = bKeepSounding ? player.SilenceAfterSounding() : player.Silence();
  if (bResume && first != next) {
    const auto unheard = std::find_if(m_voiced.begin(), m_voiced.end(),
                                      [&](const CVoicedUnit& u) { return u.clip == first; });
    if (unheard != m_voiced.end()) {
      // A unit of an earlier page not heard: this page from its start.
      m_nCursor = unheard->page == m_nPage ? unheard->cursor : 0;
      Highlight(m_nCursor);
    }
  }
  m_voiced.clear();
}
