/*
 * Walks a document page by page and hands the sink the name of each unit to voice. WalkDocument
 * loads a page through ReadVoicedPage, runs VoicePageUnits over its bytes and then reports the
 * page done. It ends at a failed read, a refusal by the sink, or the last page.
 */
#include "export/document_units.h"

#include "document/rewrite.h"
#include "speech/select_unit.h"

bool VoicePageUnits(const uint8_t* page, int32_t lastIndex, IUnitSink& sink) {
  // The tick's loop, without the timer and the highlighting.
  int32_t cursor = 0;
  for (;;) {
    const CUnitChoice choice = SelectUnit(page, cursor, lastIndex);
    // With the step below, a two-byte unit at 10 moves the cursor to 12, another to 11; a pair at
    // 378 reaches 379 and ends the page.
    if (choice.consumed == 2) ++cursor;
    if (!sink.Unit(choice.name)) return false;
    if (cursor >= lastIndex) return true;
    ++cursor;
  }
}

bool ReadVoicedPage(CPageSource& source, const std::filesystem::path& file, int32_t page,
                    bool literal, CVoicedPage& out) {
  CPageRead read = source.Read(file, page);
  if (!read.opened) return false;
  out.pageCount = read.pageCount;
  // A short read marks the end; an exactly full page does not, so the walk asks for the next one.
  out.lastPage = read.bytesRead < PAGE_SIZE;
  out.bytes = read.bytes;
  if (!literal) RewritePageBytes(out.bytes.data());
  return true;
}

CWalkResult WalkDocument(CPageSource& source, const std::filesystem::path& file, int32_t first,
                         int32_t last, bool literal, IUnitSink& sink) {
  CVoicedPage page;
  for (int32_t n = first;; ++n) {
    if (!ReadVoicedPage(source, file, n, literal, page)) return {EWalkEnd::Unreadable, n};
    if (!VoicePageUnits(page.bytes.data(), DOCUMENT_LAST_INDEX, sink)) return {EWalkEnd::Stopped, n};
    sink.PageDone(n);
    if (page.lastPage || n >= last) return {EWalkEnd::Done, n};
  }
}
