#pragma once
// What a document says about itself: its title, authors, series and cover,
// and its chapters as places in the text the reader reads.
//
// A plain document has its file name as title and nothing else. A book has
// what its own metadata gives (FictionBook `title-info`, EPUB package
// metadata) and the chapters of its navigation (FictionBook `section`s with
// a `title`, the EPUB 3 navigation document or the EPUB 2 NCX); a book whose
// navigation is missing or broken has no chapters and is read all the same.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct CChapter {
  std::string title;        // as the book writes it, whitespace collapsed
  int depth = 0;            // 0 for a top-level chapter, 1 inside one, ...
  uint64_t textOffset = 0;  // byte offset in the extracted UTF-8 text (no mark)
  // The same place as the reader counts it: page and index of the character
  // at textOffset (pages of PAGE_SIZE characters).
  int32_t page = 0;
  int index = 0;
};

struct CBookFacts {
  std::string title;                 // never empty: the file name when the book has none
  std::vector<std::string> authors;  // "First Middle Last", or a nickname
  std::string series;                // empty when the book is in none
  int seriesNumber = 0;              // 0 when the series gives none
  std::string coverMime;             // "image/jpeg", "image/png", ...; empty: no cover
  std::vector<uint8_t> cover;        // the image file's bytes
  std::vector<CChapter> chapters;    // in text order, offsets never decreasing
  // The cover as a file in the cache folder (written once), for those that
  // take an image by name; empty when there is none or it could not be kept.
  std::filesystem::path coverFile;
};

// The facts of the document `file`: those a book gave (`book`; nothing for
// a plain document or a book that cannot be read), with its file name as
// title when they have none.
CBookFacts TitledFacts(const std::filesystem::path& file, std::optional<CBookFacts> book);

// The facts as bytes, and back (all but coverFile). Decoding gives nothing
// for bytes of another version, or cut short, or with anything left over.
std::string EncodeBookFacts(const CBookFacts& facts);
std::optional<CBookFacts> DecodeBookFacts(std::string_view bytes);
