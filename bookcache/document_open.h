#pragma once
// OpenDocumentText: the one way a document or a book is opened for reading.
//
// It opens the file once (without waiting: a FIFO has no writer), takes its
// status once, refuses anything but a regular file, and for a book (by its
// name: .fb2, .fb2.zip, .epub) finds its text in the cache, or extracts it,
// from that same descriptor and status. What it hands on, the text and its
// identity, is what the page source reads pages from; with the document's
// own status and, for a book, its own descriptor, it is all that the rest of
// an open (the places in the history, the book's facts, the speech timing)
// needs of the file, so that none of them opens or stats it again.

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "document/book_facts.h"
#include "document/document_file.h"
#include "document/page_source.h"

struct COpenedText {
  CFile text{-1};           // the document itself, or the book's text; -1: not opened
  struct stat identity {};  // of `text`
  // The document's or the book's own status, as it was opened (for a plain
  // document the same as `identity`), and a book's own descriptor (-1 for a
  // plain document, whose `text` it is).
  struct stat status {};
  CFile book{-1};
  std::string why;         // why not opened, as the "Error 1024b" box says it
  bool cancelled = false;  // the progress callback gave a book's extraction up

  bool Opened() const { return text.Fd() >= 0; }
  // The same text and status again, on descriptors of its own (a worker
  // reads it while the opener's are closed); not opened when they cannot be
  // made.
  COpenedText Duplicate() const;
};

// Opens `host` for reading. A book's extraction, when its text is not cached,
// runs on a worker thread while `progress` is called as a page scan calls it
// (an empty one waits without a pause).
COpenedText OpenDocumentText(const std::filesystem::path& host,
                             const std::function<bool()>& progress);

// The facts of the document `file` (book_facts.h). Never fails: a document
// or book that cannot be read gives its file name as title and nothing more.
// A book not extracted yet is extracted first, calling `progress` as
// OpenBookText does (book_cache.h).
CBookFacts DocumentFacts(const std::filesystem::path& file,
                         const std::function<bool()>& progress = {});

// What the document `host`, just opened as `opened`, says of itself
// (DocumentFacts), found from that open: a book's facts from
// its cache by its status, or extracted from its descriptor.
CBookFacts OpenedDocumentFacts(const std::filesystem::path& host, const COpenedText& opened,
                               const std::function<bool()>& progress);

// The status of the document `host` now, without opening it; nothing when
// it is not there or not a regular file.
std::optional<struct stat> DocumentStatus(const std::filesystem::path& host);

// Page `page` of `host`: OpenDocumentText with the source's scan progress,
// then CPageSource::Read. `why`, when given, receives why it could not be
// opened.
CPageRead ReadDocumentPage(CPageSource& source, const std::filesystem::path& host, int32_t page,
                           std::string* why = nullptr);
