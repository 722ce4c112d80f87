// Pronunciation rewriting of one page, against a plain second implementation.
//
// Input: bytes 0..379 are the page (spaces where the input is shorter); byte
// 380, when present, is the byte after the page (else a space), which a rule
// must never look at even when it would complete the rule's pattern.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "document/page.h"
#include "document/rewrite.h"
#include "fuzz/fuzz_check.h"

namespace {

// The five rules, one position at a time from the left, each match seeing
// the bytes written at the positions before it. A pattern is looked for only
// where it lies wholly inside the 380 bytes.
void ReferenceRewrite(uint8_t* p) {
  const auto fits = [](int i, int length) { return i + length <= PAGE_SIZE; };
  for (int i = 0; i < PAGE_SIZE; ++i) {
    if (fits(i, 5) && p[i] == 0xE3 && p[i + 1] == 0xEE && p[i + 2] == 0xF0 && p[i + 3] == 0xEE &&
        p[i + 4] == 0xE4) {
      p[i + 3] = 0xE0;  // город -> горад
    } else if (fits(i, 4) && p[i] == 0xEE && p[i + 1] == 0xE3 && p[i + 2] == 0xEE &&
               p[i + 3] == 0x20) {
      p[i + 1] = 0xE2, p[i + 2] = 0xE0;  // "ого " -> "ова "
    } else if (fits(i, 3) && p[i] == 0xF7 && p[i + 1] == 0xF2 && p[i + 2] == 0xEE) {
      p[i] = 0xF8;  // что -> што
    } else if (fits(i, 3) && p[i] == 0xE5 && p[i + 1] == 0xE3 && p[i + 2] == 0xEE) {
      p[i + 1] = 0xE2;  // его -> ево
    } else if (fits(i, 4) && p[i] == 0x20 && p[i + 1] == 0xE5 && p[i + 2] == 0xE5 &&
               p[i + 3] == 0x20) {
      p[i + 2] = 0xB8;  // " ее " -> " её "
    }
  }
}

// The one change each rule makes to a byte: о->а, г->в, ч->ш, е->ё.
bool IsRuleWrite(uint8_t before, uint8_t after) {
  return (before == 0xEE && after == 0xE0) || (before == 0xE3 && after == 0xE2) ||
         (before == 0xF7 && after == 0xF8) || (before == 0xE5 && after == 0xB8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t input[PAGE_SIZE + 1];
  std::memset(input, ' ', sizeof input);
  std::memcpy(input, data, size < sizeof input ? size : sizeof input);

  // Exactly 381 bytes on the heap: AddressSanitizer catches any access past
  // byte 380; the check below catches a write to byte 380.
  const auto page = std::make_unique<uint8_t[]>(PAGE_SIZE + 1);
  std::memcpy(page.get(), input, sizeof input);
  RewritePageBytes(page.get());

  FUZZ_CHECK(page[PAGE_SIZE] == input[PAGE_SIZE]);
  for (int i = 0; i < PAGE_SIZE; ++i) {
    if (page[i] != input[i]) {
      const uint8_t after = page[i];
      FUZZ_CHECK(after == 0xE0 || after == 0xE2 || after == 0xF8 || after == 0xB8);
      FUZZ_CHECK(IsRuleWrite(input[i], after));
    }
  }

  uint8_t expected[PAGE_SIZE + 1];
  std::memcpy(expected, input, sizeof input);
  ReferenceRewrite(expected);
  FUZZ_CHECK(std::memcmp(page.get(), expected, sizeof expected) == 0);
  return 0;
}
