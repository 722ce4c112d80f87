#pragma once
// Page arithmetic of a document.
//
// Page k of a Windows-1251 document is its byte range [380 k, 380 k + 380);
// pages are numbered from 0. A document of s bytes has s / 380 + 1 pages, so a
// document whose size is a multiple of 380 (the empty one too) ends with a
// page that holds none of its bytes. Offsets and sizes are 64-bit: a page
// index from anywhere (a state file, the keypad) lands past the end of the
// document, never on some other page.

#include <cstdint>

inline constexpr int PAGE_SIZE = 380;

// s / 380 + 1, capped at INT32_MAX (pages are counted in int32).
int32_t PageCountForSize(int64_t size);

// Byte offset of page `page` (any int32; negative gives a negative offset).
inline int64_t PageOffset(int32_t page) { return int64_t{page} * PAGE_SIZE; }
