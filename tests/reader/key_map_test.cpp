// The key map over the reader core: what each key message does.

#include "tests/reader/reader_fixture.h"

namespace {

using KeyMap = CReaderFixture;

// The document has 1140 / 380 + 1 = 4 pages, 0 to 3, so from page 1 a turn either way has a page
// to reach.
TEST_F(KeyMap, EachKeyMessageDoesItsOneThing) {
  WriteFile(u"\\My Documents\\k.txt", std::string(380 * 3, 'k'));
  struct Case {
    const char* name;
    CKeyMessage key;
    int32_t page;     // the page after it, from page 1
    uint8_t playing;  // reading after it, from stopped
    size_t ends;      // process ends
  };
  // Turns act on key-down, play and exit on key-up. The rows with the opposite message guard
  // against one press and release acting twice, such as Right going from page 1 to 3.
  const Case cases[] = {
      {"Right down turns a page on", {WM_KEYDOWN, VK_RIGHT}, 2, 0, 0},
      {"Left down turns a page back", {WM_KEYDOWN, VK_LEFT}, 0, 0, 0},
      {"Right up does nothing", {WM_KEYUP, VK_RIGHT}, 1, 0, 0},
      {"Enter down does nothing", {WM_KEYDOWN, VK_RETURN}, 1, 0, 0},
      {"Enter up plays", {WM_KEYUP, VK_RETURN}, 1, 1, 0},
      {"exit key down does nothing", {WM_KEYDOWN, HARDWARE_KEY_EXIT}, 1, 0, 0},
      {"exit key up ends", {WM_KEYUP, HARDWARE_KEY_EXIT}, 1, 0, 1},
      {"another hardware key does nothing", {WM_KEYUP, HARDWARE_KEY_FIRST + 2}, 1, 0, 0},
      {"Page Down down turns a page on", {WM_KEYDOWN, VK_NEXT}, 2, 0, 0},
      {"Page Up down turns a page back", {WM_KEYDOWN, VK_PRIOR}, 0, 0, 0},
      {"Page Down up does nothing", {WM_KEYUP, VK_NEXT}, 1, 0, 0},
      {"Home down goes to page 0", {WM_KEYDOWN, VK_HOME}, 0, 0, 0},
      {"Space down does nothing", {WM_KEYDOWN, VK_SPACE}, 1, 0, 0},
      {"Space up plays", {WM_KEYUP, VK_SPACE}, 1, 1, 0},
  };
  for (const Case& c : cases) {
    // The platform outlives Start(), so the end code of the exit key row would still be counted in
    // the rows after it.
    m_platform.m_endCodes.clear();
    CReader& r = Start();
    // After the exit key row, Start() resumes k.txt at its saved page 1. Choosing the open
    // document again takes it back to page 0, so NextPage() still lands on page 1.
    OpenDirectly(u"\\My Documents\\k.txt");
    r.NextPage();
    EXPECT_FALSE(r.TranslateKeys(c.key)) << c.name << ": the key map never consumes a key";
    EXPECT_EQ(r.State().m_nPage, c.page) << c.name;
    EXPECT_EQ(r.State().m_bPlaying, c.playing) << c.name;
    EXPECT_EQ(m_platform.m_endCodes.size(), c.ends) << c.name;
  }
}

TEST_F(KeyMap, EnterUpTogglesAndRepeatedRightTurnsAPageEach) {
  WriteFile(u"\\My Documents\\k.txt", std::string(380 * 20, 'k'));
  CReader& r = Start();
  OpenDirectly(u"\\My Documents\\k.txt");
  r.TranslateKeys({WM_KEYUP, VK_RETURN});
  EXPECT_EQ(r.State().m_bPlaying, 1);
  EXPECT_TRUE(m_view.IsReadTimerRunning());
  r.TranslateKeys({WM_KEYUP, VK_RETURN});
  EXPECT_EQ(r.State().m_bPlaying, 0);
  EXPECT_FALSE(m_view.IsReadTimerRunning());
  // A held key: key-downs without key-ups between them.
  for (int i = 0; i < 12; ++i) r.TranslateKeys({WM_KEYDOWN, VK_RIGHT});
  // The document has 7600 / 380 + 1 = 21 pages, so twelve turns from page 0 stop short of the last
  // one.
  EXPECT_EQ(r.State().m_nPage, 12);
  EXPECT_EQ(m_view.m_pageLabel, "12");
}

}  // namespace
