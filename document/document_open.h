#pragma once
// OpenDocumentText: the one way a document or a book is opened for reading.
//
// It opens the file once (without waiting: a FIFO has no writer), takes its
// status once, refuses anything but a regular file, and for a book (by its
// name: .fb2, .fb2.zip, .epub) finds its text in the cache, or extracts it,
// from that same descriptor and status. What it hands on, the text and its
// identity, is what the page source reads pages from.

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "document/document_file.h"
#include "document/page_source.h"

struct COpenedText {
  CFile text{-1};           // the document itself, or the book's text; -1: not opened
  struct stat identity {};  // of `text`
  std::string why;          // why not opened, as the "Error 1024b" box says it
  bool cancelled = false;   // the progress callback gave a book's extraction up

  bool Opened() const { return text.Fd() >= 0; }
};

// Opens `host` for reading. A book's extraction, when its text is not cached,
// runs on a worker thread while `progress` is called as a page scan calls it
// (an empty one waits without a pause).
COpenedText OpenDocumentText(const std::filesystem::path& host,
                             const std::function<bool()>& progress);

// Page `page` of `host`: OpenDocumentText with the source's scan progress,
// then CPageSource::Read. `why`, when given, receives why it could not be
// opened.
CPageRead ReadDocumentPage(CPageSource& source, const std::filesystem::path& host, int32_t page,
                           std::string* why = nullptr);
