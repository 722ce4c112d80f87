#pragma once
// Pronunciation rewriting of one page buffer, in place.

#include <cstdint>

// Applies the five rules (город → горад, ого␠ → ова␠, что → што, его → ево,
// ␠ее␠ → ␠её␠) in one left-to-right pass over bytes 0..379 of `page`, each
// position seeing the writes of the positions before it. Never reads or
// writes byte 380 or beyond.
void RewritePageBytes(uint8_t* page);
