/*
 * Turns a path into an open text plus the statuses that identify it, and reads pages and facts
 * from that. A plain document serves as its own text; a book's text comes from the cache, made
 * from the same descriptor and status, so both describe one state of the file. Failures come back
 * as a sentence in `why` with `text` left at -1, so callers test Opened() before using the rest.
 */
#include "bookcache/document_open.h"

#include <cerrno>
#include <cstring>

#include "bookcache/book_cache.h"
#include "document/book_text.h"

namespace {

// The box's reason for a system call's failure: "It is <what>: <error>."
std::string Failed(const char* what) {
  return std::string("It ") + what + ": " + std::strerror(errno) + ".";
}

}  // namespace

COpenedText OpenDocumentText(const std::filesystem::path& host,
                             const std::function<bool()>& progress) {
  COpenedText opened;
  CFile file(host);
  if (file.Fd() < 0) {
    // errno still belongs to the open inside CFile here; a call put in between could replace it.
    // ENOTDIR means that a parent in the path is a plain file, so the document counts as missing
    // too.
    if (errno == ENOENT || errno == ENOTDIR) {
      opened.why = "It is missing.";
    } else {
      opened.why =
          Failed(errno == EACCES || errno == EPERM ? "is not readable" : "cannot be opened");
    }
    return opened;
  }
  struct stat status {};
  if (::fstat(file.Fd(), &status) != 0) {
    opened.why = Failed("cannot be read");
    return opened;
  }
  // A folder, a pipe or a device is no document (a pipe would block the
  // reader on its first read).
  if (S_ISDIR(status.st_mode)) {
    opened.why = "It is a folder, not a document.";
    return opened;
  }
  if (!S_ISREG(status.st_mode)) {
    opened.why = "It is not a document (not a regular file).";
    return opened;
  }
  const EBookFormat format = BookFormatOf(host);
  opened.status = status;
  if (format == EBookFormat::NotABook) {
    // `book` stays -1 here, which is how OpenedDocumentFacts and Duplicate tell a plain document
    // from a book.
    opened.text = std::move(file);
    opened.identity = status;
    return opened;
  }
  CFile text(OpenBookText(host, format, file.Fd(), status, progress, &opened.identity));
  // Must come before the test below: BOOK_TEXT_GIVEN_UP is -2, so `< 0` would report a cancelled
  // wait as an unreadable book.
  if (text.Fd() == BOOK_TEXT_GIVEN_UP) {
    opened.cancelled = true;
    opened.why = "Its reading was given up.";
    return opened;
  }
  if (text.Fd() < 0) {
    const std::string failure = LastBookFailure();
    opened.why = failure.empty() ? "It cannot be read as a book."
                                 : "It cannot be read as a book: " + failure + ".";
    return opened;
  }
  opened.text = std::move(text);
  opened.book = std::move(file);
  return opened;
}

COpenedText COpenedText::Duplicate() const {
  COpenedText copy;
  copy.text = text.Duplicate();
  copy.book = book.Duplicate();
  // A plain document has no book descriptor to copy, so a -1 there is a failure only when the
  // original had one.
  if (!copy.Opened() || (book.Fd() >= 0 && copy.book.Fd() < 0)) return {};
  copy.identity = identity;
  copy.status = status;
  return copy;
}

CBookFacts DocumentFacts(const std::filesystem::path& file, const std::function<bool()>& progress) {
  if (BookFormatOf(file) == EBookFormat::NotABook) return TitledFacts(file, std::nullopt);
  return TitledFacts(file, ReadBookFacts(file, progress));
}

CBookFacts OpenedDocumentFacts(const std::filesystem::path& host, const COpenedText& opened,
                               const std::function<bool()>& progress) {
  const EBookFormat format = BookFormatOf(host);
  if (format == EBookFormat::NotABook || opened.book.Fd() < 0)
    return TitledFacts(host, std::nullopt);
  return TitledFacts(host, ReadBookFacts(host, format, opened.book.Fd(), opened.status, progress));
}

std::optional<struct stat> DocumentStatus(const std::filesystem::path& host) {
  struct stat status {};
  // stat follows links, so a link to a regular file gives the status of its target.
  if (::stat(host.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return status;
}

CPageRead ReadDocumentPage(CPageSource& source, const std::filesystem::path& host, int32_t page,
                           std::string* why) {
  COpenedText opened = OpenDocumentText(host, source.ScanProgress());
  // Also written on success, when it is empty and so clears an earlier reason.
  if (why != nullptr) *why = opened.why;
  if (!opened.Opened()) {
    CPageRead read;
    read.cancelled = opened.cancelled;
    return read;
  }
  return source.Read(opened.text.Fd(), opened.identity, host, page);
}
