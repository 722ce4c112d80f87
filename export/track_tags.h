#pragma once
// What an exported file says about itself: the tags an audiobook player
// shows and the chapter marks it jumps between.

#include <cstdint>
#include <string>
#include <vector>

// A chapter of one file: where it starts, in samples from the file's start.
struct CChapterMark {
  std::string title;
  uint64_t start = 0;
};

struct CTrackTags {
  std::string title;   // the book's, or the part's
  std::string artist;  // the authors, ", " between them
  std::string album;   // the book's title
  std::string genre = "Audiobook";
  int track = 0;                       // 1-based part number; 0: one file, no number
  int trackTotal = 0;                  // parts in all
  std::string coverMime;               // "image/jpeg", "image/png", ...; empty: no cover
  std::vector<uint8_t> cover;          // the image file's bytes
  std::vector<CChapterMark> chapters;  // starts increasing; none: no chapter marks
};

// Bytes the tags add to a file at most (a bound, for WAVE, whose sizes are
// 32-bit): the cover, the texts and the frames around them.
uint64_t TagBytesAtMost(const CTrackTags& tags);

// The tags of a file cut short at `samples`: no chapter that starts at or
// after its end.
void CutChapters(CTrackTags& tags, uint64_t samples);

// "HH:MM:SS.mmm" of `samples` at the recordings' rate, rounded to the
// nearest millisecond: the time form of CHAPTERnnn comments.
std::string ChapterTime(uint64_t samples);
// `samples` as whole milliseconds, rounded to the nearest.
uint32_t ChapterMilliseconds(uint64_t samples);
