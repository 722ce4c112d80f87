// The choice of units over a whole page, walked as the reading engine walks
// it: from index 0, moving past the one or two bytes each unit voices, until
// the last index of the voiced range has been voiced.
//
// Every choice must be the one of a second model, written from the tables as
// letters and looked up by character, not by byte: a wrong byte, a swapped
// or a lost row in the unit tables shows as a different name. A second page
// is made of syllables picked by the input bytes, whose names are known
// before the walk.
//
// Input: bytes 0..379 are the page (spaces where the input is shorter);
// bytes 380 and 381, when present, give the last index (little-endian,
// modulo 380), else it is 379. Byte k also picks row k mod 61 for pair k of
// the page of syllables.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "document/page.h"
#include "fuzz/fuzz_check.h"
#include "sounds/recordings.h"
#include "speech/select_unit.h"

namespace {

bool IsLetter(uint8_t b) { return b >= 0xC0 || b == 0xA8 || b == 0xB8; }
bool IsSmallLetter(uint8_t b) { return b >= 0xE0; }
bool IsSign(uint8_t b) { return b == 0xDA || b == 0xFA || b == 0xDC || b == 0xFC; }  // ъ ь

// The model is no target of the fuzzing: no coverage feedback from it.
#define NO_COVERAGE __attribute__((no_sanitize("coverage")))

// The letters that have a unit, each in both cases.
struct CModelLetter {
  char32_t capital;
  char32_t small;
  const char* unit;
};
constexpr CModelLetter MODEL_LETTERS[] = {
    {U'А', U'а', "A"},  {U'Б', U'б', "B"},  {U'В', U'в', "V"},   {U'Г', U'г', "G"},
    {U'Д', U'д', "D"},  {U'Е', U'е', "E"},  {U'Ё', U'ё', "EO"},  {U'Ж', U'ж', "ZH"},
    {U'З', U'з', "Z"},  {U'И', U'и', "I"},  {U'Й', U'й', "IK"},  {U'К', U'к', "K"},
    {U'Л', U'л', "L"},  {U'М', U'м', "M"},  {U'Н', U'н', "N"},   {U'О', U'о', "O"},
    {U'П', U'п', "P"},  {U'Р', U'р', "R"},  {U'С', U'с', "C"},   {U'Т', U'т', "T"},
    {U'У', U'у', "Y"},  {U'Ф', U'ф', "F"},  {U'Х', U'х', "X"},   {U'Ц', U'ц', "CI"},
    {U'Ч', U'ч', "CH"}, {U'Ш', U'ш', "SH"}, {U'Щ', U'щ', "SCH"}, {U'Ы', U'ы', "II"},
    {U'Э', U'э', "EA"}, {U'Ю', U'ю', "IY"}, {U'Я', U'я', "IA"},
};

// The syllables, in table order.
struct CModelSyllable {
  char32_t letters[3];
  const char* unit;
};
constexpr CModelSyllable MODEL_SYLLABLES[] = {
    {U"ра", "QRA"},   {U"го", "QGO"},  {U"ро", "QRO"},  {U"не", "QNE"}, {U"ло", "QLO"},
    {U"та", "QTA"},   {U"ли", "QLI"},  {U"че", "QCHE"}, {U"ко", "QKO"}, {U"за", "QZA"},
    {U"во", "QVO"},   {U"да", "QDA"},  {U"ни", "QNI"},  {U"те", "QTE"}, {U"по", "QPO"},
    {U"ла", "QLA"},   {U"но", "QNO"},  {U"ре", "QRE"},  {U"ва", "QVA"}, {U"ас", "QAC"},
    {U"на", "QNA"},   {U"ти", "QTI"},  {U"ем", "QEM"},  {U"ен", "QEN"}, {U"то", "QTO"},
    {U"ка", "QKA"},   {U"ри", "QRI"},  {U"ди", "QDI"},  {U"ве", "QVE"}, {U"од", "QOD"},
    {U"же", "QSCHE"}, {U"ше", "QSHE"}, {U"бы", "QBII"}, {U"ме", "QME"}, {U"ки", "QKI"},
    {U"ма", "QMA"},   {U"га", "QGA"},  {U"са", "QCA"},  {U"де", "QDE"}, {U"до", "QDO"},
    {U"па", "QPA"},   {U"ку", "QKY"},  {U"ня", "QNIA"}, {U"ду", "QDY"}, {U"лу", "QLU"},
    {U"чи", "QCHI"},  {U"ту", "QTY"},  {U"си", "QCI"},  {U"мо", "QMO"}, {U"пе", "QPE"},
    {U"ты", "QTII"},  {U"ны", "QNII"}, {U"вы", "QVII"}, {U"се", "QCE"}, {U"об", "QOB"},
    {U"со", "QCO"},   {U"ну", "QNY"},  {U"бо", "QBO"},  {U"из", "QIZ"}, {U"ля", "QLIA"},
    {U"ви", "QVI"},
};
constexpr int MODEL_SYLLABLE_COUNT = sizeof MODEL_SYLLABLES / sizeof MODEL_SYLLABLES[0];

// The character of a Windows-1251 byte, as far as the tables need it: the
// letters А..я at 0xC0..0xFF, Ё and ё, and ASCII as itself. Any other byte
// becomes a code point no table holds.
NO_COVERAGE char32_t CharacterOf(uint8_t b) {
  if (b >= 0xC0) return U'А' + (b - 0xC0);
  if (b == 0xA8) return U'Ё';
  if (b == 0xB8) return U'ё';
  return b < 0x80 ? b : 0xF000 + b;
}

NO_COVERAGE uint8_t ByteOf(char32_t c) {  // of a small letter other than ё
  return static_cast<uint8_t>(0xE0 + (c - U'а'));
}

struct CModelChoice {
  std::string_view name;
  int consumed;
};

// The choice as the tables read: a syllable where a pair of its letters
// starts and the pair ends before the last two bytes of the range; else the
// letter's unit, the long pause for comma and full stop, the short one for
// anything else.
NO_COVERAGE CModelChoice ModelChoice(const uint8_t* page, int32_t cursor, int32_t lastIndex) {
  const char32_t c0 = CharacterOf(page[cursor]);
  if (cursor < lastIndex - 2) {
    const char32_t c1 = CharacterOf(page[cursor + 1]);
    for (const CModelSyllable& row : MODEL_SYLLABLES) {
      if (row.letters[0] == c0 && row.letters[1] == c1) return {row.unit, 2};
    }
  }
  for (const CModelLetter& row : MODEL_LETTERS) {
    if (row.capital == c0 || row.small == c0) return {row.unit, 1};
  }
  return {c0 == U',' || c0 == U'.' ? "NA2" : "NA", 1};
}

// A page of 190 syllables, row data[k] mod 61 for pair k, walked to its end:
// each pair is its row's unit, but the last pair, beyond the syllables' bound,
// is two letters.
NO_COVERAGE void CheckKnownSyllables(const uint8_t* data, size_t size) {
  uint8_t page[PAGE_SIZE + 1] = {};
  std::vector<std::string_view> expected;
  for (int k = 0; k < PAGE_SIZE / 2; ++k) {
    const CModelSyllable& row =
        MODEL_SYLLABLES[(static_cast<size_t>(k) < size ? data[k] : k) % MODEL_SYLLABLE_COUNT];
    page[2 * k] = ByteOf(row.letters[0]);
    page[2 * k + 1] = ByteOf(row.letters[1]);
    if (2 * k < PAGE_SIZE - 3) expected.push_back(row.unit);
  }
  expected.push_back(ModelChoice(page, PAGE_SIZE - 2, PAGE_SIZE - 2).name);
  expected.push_back(ModelChoice(page, PAGE_SIZE - 1, PAGE_SIZE - 1).name);
  size_t unit = 0;
  for (int32_t cursor = 0; cursor < PAGE_SIZE; ++unit) {
    const CUnitChoice choice = SelectUnit(page, cursor, PAGE_SIZE - 1);
    FUZZ_CHECK(unit < expected.size());
    FUZZ_CHECK(std::string_view(choice.name) == expected[unit]);
    cursor += choice.consumed;
  }
  FUZZ_CHECK(unit == expected.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One byte more than the page: the engine's buffer ends in a zero byte.
  uint8_t page[PAGE_SIZE + 1];
  std::memset(page, ' ', PAGE_SIZE);
  page[PAGE_SIZE] = 0;
  std::memcpy(page, data, size < PAGE_SIZE ? size : PAGE_SIZE);
  int32_t lastIndex = PAGE_SIZE - 1;
  if (size >= PAGE_SIZE + 2) lastIndex = (data[PAGE_SIZE] | data[PAGE_SIZE + 1] << 8) % PAGE_SIZE;

  int32_t cursor = 0;
  int steps = 0;
  while (cursor <= lastIndex) {
    const CUnitChoice choice = SelectUnit(page, cursor, lastIndex);
    FUZZ_CHECK(choice.name != nullptr);
    const std::string_view name(choice.name);
    const CModelChoice model = ModelChoice(page, cursor, lastIndex);
    FUZZ_CHECK(name == model.name && choice.consumed == model.consumed);
    FUZZ_CHECK(!name.empty() && name.size() <= 5);
    FUZZ_CHECK(FindRecording(name) != nullptr);
    FUZZ_CHECK(choice.consumed == 1 || choice.consumed == 2);
    FUZZ_CHECK(cursor + choice.consumed - 1 <= lastIndex);

    // Past the bound the last index makes no difference; within it the byte
    // is voiced as it would be alone.
    const CUnitChoice alone = SelectUnit(page, cursor, cursor);
    FUZZ_CHECK(alone.consumed == 1);
    if (cursor < lastIndex - 2) {
      const CUnitChoice far = SelectUnit(page, cursor, PAGE_SIZE - 1);
      FUZZ_CHECK(far.consumed == choice.consumed && name == far.name);
    } else {
      FUZZ_CHECK(choice.consumed == 1 && name == alone.name);
    }

    const uint8_t b0 = page[cursor];
    if (choice.consumed == 2) {
      // A syllable: two small letters, never reaching the last two bytes.
      FUZZ_CHECK(cursor < lastIndex - 2);
      FUZZ_CHECK(IsSmallLetter(b0) && IsSmallLetter(page[cursor + 1]));
      FUZZ_CHECK(name[0] == 'Q');
    } else {
      // A letter unit: the same for both cases of a letter; a pause otherwise.
      FUZZ_CHECK(name[0] != 'Q');
      if (b0 == ',' || b0 == '.') {
        FUZZ_CHECK(name == "NA2");
      } else if (!IsLetter(b0) || IsSign(b0)) {
        FUZZ_CHECK(name == "NA");
      } else {
        FUZZ_CHECK(name != "NA" && name != "NA2");
        const uint8_t other = b0 >= 0xC0 ? b0 ^ 0x20 : (b0 == 0xA8 ? 0xB8 : 0xA8);
        // The other case, voiced alone (the cursor as the last index).
        page[cursor] = other;
        FUZZ_CHECK(name == SelectUnit(page, cursor, cursor).name);
        page[cursor] = b0;
      }
    }
    cursor += choice.consumed;
    ++steps;
    FUZZ_CHECK(steps <= lastIndex + 1);
  }
  FUZZ_CHECK(cursor == lastIndex + 1);
  CheckKnownSyllables(data, size);
  return 0;
}
