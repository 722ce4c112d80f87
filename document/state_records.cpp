/*
 * Turns the reading state into bytes and back, using shifts rather than memory copies, so the
 * host's byte order does not matter. CStateStore::Save also decodes the path it has just encoded,
 * to detect a name that would come back cut.
 */
#include "document/state_records.h"

std::string EncodePathRecord(std::u16string_view path) {
  std::string bytes;
  bytes.reserve(2 * path.size());
  for (char16_t unit : path) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

std::u16string DecodePathRecord(std::string_view bytes) {
  std::u16string path;
  // Comparing i + 1 avoids size() - 1, which would wrap around on empty input.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // Through uint8_t first: where char is signed, a byte like 0xE9 would otherwise sign-extend
    // into the high byte.
    const auto unit = static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                            static_cast<uint8_t>(bytes[i + 1]) << 8);
    if (unit == u'\r' || unit == u'\n') break;  // the record is read as one line
    path.push_back(unit);
  }
  return path;
}

// Layout, 6 bytes, packed:
//   [0]     loaded flag
//   [1..4]  page index, int32 little-endian
//   [5]     playing flag
std::array<uint8_t, 6> EncodePositionRecord(const CPositionRecord& record) {
  const auto page = static_cast<uint32_t>(record.page);
  return {record.loaded,
          static_cast<uint8_t>(page),
          static_cast<uint8_t>(page >> 8),
          static_cast<uint8_t>(page >> 16),
          static_cast<uint8_t>(page >> 24),
          record.playing};
}

CPositionRecord DecodePositionRecord(std::string_view bytes, CPositionRecord base) {
  // Base is laid out as bytes so that even a cut page number merges: page 0x00010203 overlaid with
  // 01 05 00 becomes 0x00010005.
  std::array<uint8_t, 6> raw = EncodePositionRecord(base);
  for (size_t i = 0; i < raw.size() && i < bytes.size(); ++i) {
    raw[i] = static_cast<uint8_t>(bytes[i]);
  }
  const uint32_t page =
      uint32_t{raw[1]} | uint32_t{raw[2]} << 8 | uint32_t{raw[3]} << 16 | uint32_t{raw[4]} << 24;
  return {raw[0], static_cast<int32_t>(page), raw[5]};
}
