#pragma once
// The two records of the reading state.
//
// Path file "\windows\slogos.usr": the L code units of the document's path
// as UTF-16LE, 2 L bytes, with no byte-order mark, no length and no
// terminator.
//
// Position file "\windows\slogoo.usr", 6 bytes, packed:
//   offset 0, 1 byte   loaded flag (written as 1)
//   offset 1, 4 bytes  page index, int32 little-endian
//   offset 5, 1 byte   playing flag (written as 0)

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

std::string EncodePathRecord(std::u16string_view path);

// Reads UTF-16LE code units up to the end of `bytes`; a CR or LF code unit
// ends the path early, and an odd last byte is ignored.
std::u16string DecodePathRecord(std::string_view bytes);

struct CPositionRecord {
  uint8_t loaded = 0;
  int32_t page = 0;
  uint8_t playing = 0;
};

std::array<uint8_t, 6> EncodePositionRecord(const CPositionRecord& record);

// Reads the fields from `bytes` in order. Bytes missing at the end of a short
// record leave the matching bytes of `base` as they are; bytes after the sixth
// are ignored.
CPositionRecord DecodePositionRecord(std::string_view bytes, CPositionRecord base);
