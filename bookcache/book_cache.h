#pragma once
// The extracted text of a book, kept so that a page turn costs what a page
// turn of a UTF-8 document costs.
//
// The text (see book_text.h) is stored after a UTF-8 byte-order mark, so the
// page source always reads it as UTF-8, in
//   $XDG_CACHE_HOME/slogo/books/<P>-<S>.txt   (or ~/.cache/slogo/books/...)
// where P is a hash of the book's path and S a hash of its path, size,
// modification and change time, device and inode: a changed book gets a new
// file, and the files of its earlier states are removed. Each file is written
// under a temporary name (<name>.<pid>.XXXXXX), synced and renamed into place,
// so a file of that name is always complete; an exit removes the temporary
// files being written (RemovePartialBookTexts, also at exit()), and a store
// removes those of processes that no longer run. A cached text is opened
// only as a regular file; anything else of its name is removed and the text
// made again. When the folder cannot be written, or a level of it is not the
// user's own folder that only the user can write (a link, or a folder of
// another user's), the text is kept in memory instead (the last such book
// only), with one line on standard error.

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>

// Opens the text of `book` for reading, extracting it first when there is no
// current copy. Returns the open descriptor, which the caller closes, or -1
// when the book cannot be opened or read as a book. A book that failed is not
// extracted again until it changes.
int OpenBookText(const std::filesystem::path& book);

// Why the last book that could not be read was refused ("malformed XML at
// line 3: ...", "content.opf has no spine"); empty when the last book read
// was not refused.
std::string LastBookFailure();

// Removes the temporary files of the texts being written now. Only unlink:
// safe from a signal handler and before _exit.
void RemovePartialBookTexts();

// What OpenBookText returns when its `progress` gave the wait up.
inline constexpr int BOOK_TEXT_GIVEN_UP = -2;

// The same, with the extraction (when one is needed) on a worker thread while
// the calling thread calls `progress` at once and then every few
// milliseconds until the text is ready, so that a caller can keep handling
// its events meanwhile. When `progress` returns false the wait ends with
// BOOK_TEXT_GIVEN_UP; the extraction goes on by itself and its text is kept
// as usual. An empty `progress` waits without a pause, on this thread.
int OpenBookText(const std::filesystem::path& book, const std::function<bool()>& progress);

// The same for `book` already open as `fd` with status `st` (neither opened
// nor stat-ed again; `fd` stays the caller's), its format `format` decided
// by the caller. -1 for what is not a regular file or not a book.
// `textStatus`, when given, receives the status of the text returned.
enum class EBookFormat;
int OpenBookText(const std::filesystem::path& book, EBookFormat format, int fd,
                 const struct stat& st, const std::function<bool()>& progress,
                 struct stat* textStatus = nullptr);

// What `book` says of itself and its chapters (book_facts.h), kept beside
// its cached text as <P>-<S>.facts (and its cover as <P>-<S>.cover.<ext>):
// read from there, or from memory when the folder cannot be written. A book
// with no text cached yet is extracted as OpenBookText(book, progress) does
// it (nothing when `progress` gives the wait up); one whose text was cached
// before facts were kept beside it is extracted again on this thread (the
// text is the same either way). Nothing when the book cannot be read as a
// book. The title is the book's own, empty when it has none.
struct CBookFacts;
std::optional<CBookFacts> ReadBookFacts(const std::filesystem::path& book,
                                        const std::function<bool()>& progress = {});

// The same for `book` already open as `fd` with status `st`, its format
// decided by the caller, as the OpenBookText above takes them.
std::optional<CBookFacts> ReadBookFacts(const std::filesystem::path& book, EBookFormat format,
                                        int fd, const struct stat& st,
                                        const std::function<bool()>& progress);
