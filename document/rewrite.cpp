#include "document/rewrite.h"

#include <array>
#include <cstddef>

#include "document/page.h"

namespace {

// One pronunciation rule: a Windows-1251 byte pattern and the bytes written
// over it when it matches. A rule is tried at positions 0 .. PAGE_SIZE -
// length, the positions where its whole pattern lies inside the page.
struct CRule {
  struct CWrite {
    uint8_t offset;  // from the match position
    uint8_t value;
  };
  std::array<uint8_t, 5> pattern;
  uint8_t length;
  std::array<CWrite, 2> writes;
  uint8_t writeCount;
};

// In this order. Their first bytes all differ, so at most one rule is a
// candidate at any position. No written byte (E0, E2, F8, B8) occurs in any
// pattern: a write can spoil a later match but never create one.
inline constexpr std::array<CRule, 5> RULES = {{
    {{0xE3, 0xEE, 0xF0, 0xEE, 0xE4}, 5, {{{3, 0xE0}}}, 1},       // город → горад
    {{0xEE, 0xE3, 0xEE, 0x20}, 4, {{{1, 0xE2}, {2, 0xE0}}}, 2},  // ого␠ → ова␠
    {{0xF7, 0xF2, 0xEE}, 3, {{{0, 0xF8}}}, 1},                   // что → што
    {{0xE5, 0xE3, 0xEE}, 3, {{{1, 0xE2}}}, 1},                   // его → ево
    {{0x20, 0xE5, 0xE5, 0x20}, 4, {{{2, 0xB8}}}, 1},             // ␠ее␠ → ␠её␠
}};

bool Matches(const uint8_t* at, const CRule& rule) {
  for (size_t k = 0; k < rule.length; ++k) {
    if (at[k] != rule.pattern[k]) return false;
  }
  return true;
}

}  // namespace

void RewritePageBytes(uint8_t* page) {
  for (int i = 0; i < PAGE_SIZE; ++i) {
    for (const CRule& rule : RULES) {
      if (page[i] != rule.pattern[0]) continue;
      // The one candidate at i; matching sees the writes made at earlier
      // positions (егород: the г that его turned into в no longer starts город).
      if (i <= PAGE_SIZE - rule.length && Matches(page + i, rule)) {
        for (size_t w = 0; w < rule.writeCount; ++w) {
          page[i + rule.writes[w].offset] = rule.writes[w].value;
        }
      }
      break;
    }
  }
}
