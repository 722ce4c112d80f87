// The two records of the reading state, decoded from any bytes.
//
// Input: the whole input is a path record and a position record. Its first
// six bytes, when present, also give the base of the position decoding.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "document/state_records.h"
#include "fuzz/fuzz_check.h"

namespace {

bool SamePosition(const CPositionRecord& a, const CPositionRecord& b) {
  return a.loaded == b.loaded && a.page == b.page && a.playing == b.playing;
}

std::string_view View(const std::array<uint8_t, 6>& raw) {
  return {reinterpret_cast<const char*>(raw.data()), raw.size()};
}

void CheckPath(std::string_view bytes) {
  const std::u16string path = DecodePathRecord(bytes);
  FUZZ_CHECK(path.size() <= bytes.size() / 2);
  // What was decoded is the code units of the start of the record.
  const std::string encoded = EncodePathRecord(path);
  FUZZ_CHECK(encoded.size() == 2 * path.size());
  FUZZ_CHECK(bytes.substr(0, encoded.size()) == encoded);
  for (char16_t unit : path) FUZZ_CHECK(unit != u'\r' && unit != u'\n');

  // A record of whole code units with no line end comes back whole.
  bool lineEnd = false;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto unit = static_cast<uint16_t>(static_cast<uint8_t>(bytes[i]) |
                                            static_cast<uint8_t>(bytes[i + 1]) << 8);
    lineEnd = lineEnd || unit == u'\r' || unit == u'\n';
  }
  if (bytes.size() % 2 == 0 && !lineEnd) FUZZ_CHECK(encoded == bytes);
  // Else it stops at the first line end (or drops the odd byte): the next
  // unit of the record is a line end or missing.
  if (encoded.size() + 1 < bytes.size()) {
    const auto next = static_cast<uint16_t>(static_cast<uint8_t>(bytes[encoded.size()]) |
                                            static_cast<uint8_t>(bytes[encoded.size() + 1]) << 8);
    FUZZ_CHECK(next == u'\r' || next == u'\n');
  }
}

void CheckPosition(std::string_view bytes) {
  CPositionRecord base{0x5A, static_cast<int32_t>(0xA55AC33Cu), 0xC3};
  if (bytes.size() >= 6) {
    base.loaded = static_cast<uint8_t>(bytes[5]);
    base.page = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint8_t>(bytes[1])) << 24 |
                                     static_cast<uint32_t>(static_cast<uint8_t>(bytes[3])));
    base.playing = static_cast<uint8_t>(bytes[0]);
  }
  const std::array<uint8_t, 6> baseRaw = EncodePositionRecord(base);

  // Each prefix of the input: its bytes, then the base's bytes after it.
  for (size_t n = 0; n <= bytes.size() && n <= 7; ++n) {
    const std::string_view prefix = bytes.substr(0, n);
    const CPositionRecord decoded = DecodePositionRecord(prefix, base);
    const std::array<uint8_t, 6> raw = EncodePositionRecord(decoded);
    for (size_t i = 0; i < raw.size(); ++i) {
      FUZZ_CHECK(raw[i] == (i < n ? static_cast<uint8_t>(prefix[i]) : baseRaw[i]));
    }
    // Any record comes back from its six bytes, whatever the base.
    FUZZ_CHECK(SamePosition(DecodePositionRecord(View(raw), {}), decoded));
    FUZZ_CHECK(SamePosition(DecodePositionRecord(View(raw), base), decoded));
  }
  if (bytes.size() >= 6) {
    // Bytes after the sixth are ignored.
    FUZZ_CHECK(SamePosition(DecodePositionRecord(bytes, base),
                            DecodePositionRecord(bytes.substr(0, 6), {})));
  }
  FUZZ_CHECK(SamePosition(DecodePositionRecord(View(baseRaw), {}), base));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CheckPath(bytes);
  CheckPosition(bytes);
  return 0;
}
