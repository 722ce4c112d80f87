#pragma once
// The text of a book, FictionBook (.fb2, .fb2.zip) or EPUB (.epub), as UTF-8
// that the page source reads as it reads a UTF-8 document.
//
// Paragraphs: within each, runs of space, tab, CR and LF become one space and
// the paragraph is trimmed; entities and character references are decoded;
// inline elements give their text. Each paragraph ends with CR LF.
//
// FictionBook: the `body` elements in document order (the main body, then
// the notes); nothing outside them (`description`, `binary`). The contents
// of `binary` elements are left out as the file is read, never held, so an
// image of any size is no burden. A `p`, `v`,
// `subtitle` or `text-author` gives its text and CR LF; an `empty-line` gives
// CR LF; a `title` and a `section` are each followed by one more CR LF. The
// file's declared encoding is honoured.
//
// EPUB: the spine documents in spine order, from the package file that
// META-INF/container.xml names. A `p`, `h1`..`h6`, `li`, `dd` or `dt` gives
// its text and CR LF, and so does a `div` or `blockquote` with text directly
// inside it. Text belongs to the innermost block that holds it: a block inside
// another ends the outer one's text so far, and the outer block's text after
// it is a paragraph of its own when it is not blank. A `br` is a space;
// `head`, `script` and `style` give nothing. Each document ends with one more
// CR LF. HTML's named character references (&nbsp;, &mdash; and the rest of
// the HTML standard's table) are read as their characters whatever the
// document's DOCTYPE, or with none.
//
// Bounds: the text at most MAX_BOOK_TEXT bytes; a zip entry at most
// MAX_ZIP_ENTRY bytes unpacked, and all the entries read for one book no more
// than that together (a spine may name one document many times). Beyond
// either the book is refused.
//
// No external entity or DTD is ever loaded, and nothing touches the network;
// zip entries are read into memory only, so an entry's name never becomes a
// path on disk.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

inline constexpr int64_t MAX_BOOK_TEXT = int64_t{256} << 20;
inline constexpr int64_t MAX_ZIP_ENTRY = int64_t{1} << 30;

enum class EBookFormat { NotABook, FictionBook, ZippedFictionBook, Epub };

// The format a file's name tells, in any letter case: ".fb2", ".fb2.zip",
// ".epub"; NotABook for any other name.
EBookFormat BookFormatOf(const std::filesystem::path& file);

// The text of the book in `bytes`, or nothing when they cannot be read as a
// book of `format`: malformed XML, a broken zip, no spine, past the bounds.
// `why`, when given, is set to the cause of a refusal: the XML's error and
// its line (and the zip entry it is in), an encrypted entry, a CRC error, an
// entry past the bounds or unpacking to over 100 times its packed size (past
// 16 MiB), no container, package or spine, a package of over 100,000 items.
std::optional<std::string> ExtractBookText(EBookFormat format, std::string_view bytes,
                                           std::string* why = nullptr);

// The same for the book in the open file `fd` (read from its start; the
// descriptor stays open). A FictionBook is read as a stream, a zip through
// its directory: neither is loaded whole into memory.
std::optional<std::string> ExtractBookText(EBookFormat format, int fd, std::string* why = nullptr);

// The same, and what the book says of itself with its chapters
// (book_facts.h) in `*facts` when the text is returned; the text is the same
// as without. The title is empty when the book has none. Facts that cannot be
// read (a broken navigation or cover) are left out; they never refuse the book.
struct CBookFacts;
std::optional<std::string> ExtractBookText(EBookFormat format, std::string_view bytes,
                                           CBookFacts* facts, std::string* why = nullptr);
std::optional<std::string> ExtractBookText(EBookFormat format, int fd, CBookFacts* facts,
                                           std::string* why = nullptr);
