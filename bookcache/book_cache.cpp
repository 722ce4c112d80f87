#include "bookcache/book_cache.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "document/book_facts.h"
#include "document/book_text.h"
#include "document/document_file.h"

namespace fs = std::filesystem;

namespace {

// Part of every cache name: a change to how text is extracted makes new files.
constexpr std::string_view TEXT_VERSION = "book-text 1";
constexpr char BOM[] = "\xEF\xBB\xBF";

uint64_t Fnv1a(std::string_view bytes) {
  uint64_t hash = 0xcbf29ce484222325u;
  for (char c : bytes) {
    hash ^= static_cast<uint8_t>(c);
    hash *= 0x100000001b3u;
  }
  return hash;
}

std::string Hex(uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// What tells one state of a book from another, as text for the hash.
std::string StateOf(const fs::path& book, const struct stat& st) {
  std::string state(TEXT_VERSION);
  state += '\0';
  state += book.native();
  for (int64_t n :
       {int64_t(st.st_dev), int64_t(st.st_ino), int64_t(st.st_size), int64_t(st.st_mtim.tv_sec),
        int64_t(st.st_mtim.tv_nsec), int64_t(st.st_ctim.tv_sec), int64_t(st.st_ctim.tv_nsec)}) {
    state += '\0';
    state += std::to_string(n);
  }
  return state;
}

// True when `folder` is a folder of this user's that nobody else can write
// in (not a symbolic link to one). Says once on standard error when it is
// not, for then the texts are kept in memory.
bool IsOwnFolder(const fs::path& folder) {
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
    return true;
  }
  static std::atomic<bool> said{false};
  if (!said.exchange(true)) {
    std::fprintf(stderr,
                 "slogo: %s is not a folder of your own that only you can write in; the texts of "
                 "books are kept in memory\n",
                 folder.c_str());
    std::fflush(stderr);
  }
  return false;
}

// The folder of the cached texts, or nothing when there is no home to put
// it in, or when its two levels are not the user's own (a link or a folder
// someone else planted in a shared cache home). `create`: make them (private)
// when missing.
std::optional<fs::path> CacheFolder(bool create) {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  fs::path base;
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    base = fs::path(home) / ".cache";
  } else {
    return std::nullopt;
  }
  std::error_code error;
  if (create) fs::create_directories(base, error);
  for (const char* part : {"slogo", "books"}) {
    base /= part;
    if (create && ::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    if (!create && ::access(base.c_str(), F_OK) != 0) return std::nullopt;
    if (!IsOwnFolder(base)) return std::nullopt;
  }
  return base;
}

// Opens the cached text `file`: a regular file, opened without waiting (a
// pipe there would block the open for good). Anything else of that name is
// removed, so that the text is made again in its place. -1 when there is
// none. `status`, when given, receives the status of the text opened.
int OpenCached(const fs::path& file, struct stat* status = nullptr) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  struct stat st;
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (status != nullptr) *status = st;
    return fd;
  }
  if (fd >= 0) ::close(fd);
  if (fd >= 0 || errno == ELOOP || errno == ENXIO || errno == EISDIR) {
    std::error_code ignored;
    fs::remove_all(file, ignored);
  }
  return -1;
}

// Temporary files being written, so that every exit that runs code removes
// them (RemovePartialBookTexts, from a signal's exit too: only unlink).
struct CPartialFile {
  std::atomic<bool> used{false};
  char path[PATH_MAX] = {};
};
std::array<CPartialFile, 8> g_partial;

CPartialFile* HoldPartial(const std::string& path) {
  static const bool registered = std::atexit(RemovePartialBookTexts) == 0;
  (void)registered;
  if (path.size() >= PATH_MAX) return nullptr;
  for (CPartialFile& slot : g_partial) {
    bool expected = false;
    if (slot.used.load() || !slot.used.compare_exchange_strong(expected, true)) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    return &slot;
  }
  return nullptr;  // more at once than kept: left to the clean-up of a later store
}

void ReleasePartial(CPartialFile* slot) {
  if (slot != nullptr) slot->used.store(false);
}

// A temporary text's name: the text's name, the writer's process and
// mkostemp's six characters ("<name>.txt.1234.a1B2c3").
std::string TemporaryName(const std::string& file) {
  return file + "." + std::to_string(::getpid()) + ".XXXXXX";
}

// Removes the temporary texts left by processes that no longer run (killed
// while they wrote), and those of the older form without a process
// ("<name>.txt.a1B2c3") once an hour old.
void RemoveStaleTemporaries(const fs::path& folder) {
  std::error_code error;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().native();
    const size_t txt = name.find(".txt.");
    if (txt == std::string::npos || name.size() < txt + 5 + 6) continue;
    const std::string_view rest = std::string_view(name).substr(txt + 5);
    bool stale = false;
    if (rest.size() == 6) {
      std::error_code e;
      const auto modified = fs::last_write_time(it->path(), e);
      stale = !e && now - modified > std::chrono::hours(1);
    } else if (const size_t dot = rest.find('.');
               dot != std::string_view::npos && dot > 0 && rest.size() == dot + 7) {
      const std::string pid(rest.substr(0, dot));
      if (pid.find_first_not_of("0123456789") != std::string::npos || pid.size() > 9) continue;
      const pid_t owner = static_cast<pid_t>(std::stol(pid));
      stale = owner > 0 && ::kill(owner, 0) != 0 && errno == ESRCH;
    }
    if (stale) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Stores `parts`, one after the other, as `file` in `folder`: written whole
// under a temporary name, then renamed. Returns false when any step fails.
bool StoreFile(const fs::path& folder, const std::string& file,
               std::initializer_list<std::string_view> parts) {
  RemoveStaleTemporaries(folder);
  std::string temporary = (folder / TemporaryName(file)).native();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return false;
  CPartialFile* partial = HoldPartial(temporary);
  bool written = true;
  for (std::string_view part : parts) written = written && WriteAll(fd, part);
  written = written && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  // Whatever is there in the file's place (a folder, a pipe) gives way.
  if (written && closed) {
    const int existing = OpenCached(folder / file);
    if (existing >= 0) ::close(existing);
  }
  const bool renamed =
      written && closed && ::rename(temporary.c_str(), (folder / file).c_str()) == 0;
  if (!renamed) ::unlink(temporary.c_str());
  ReleasePartial(partial);
  return renamed;
}

// Stores the text as `file` in `folder` (StoreFile). Removes the files of
// the book's earlier states (those whose names begin with `prefix`).
// Returns false when any step fails.
bool StoreText(const fs::path& folder, const std::string& file, std::string_view prefix,
               const std::string& text) {
  if (!StoreFile(folder, file, {BOM, text})) return false;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().native();
    if (name != file && name.starts_with(prefix) && name.ends_with(".txt")) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
  return true;
}

// The text in an anonymous memory file, for when no cache folder can be
// written. Returns the descriptor, or -1.
int MemoryText(const std::string& text) {
  const int fd = ::memfd_create("slogo-book", MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (!WriteAll(fd, BOM) || !WriteAll(fd, text)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The last book that failed or was kept in memory, so that a page turn does
// not extract it again.
struct CLastBook {
  std::string state;
  int memoryFd = -1;  // -1: the book failed
  std::string why;    // of a book that failed
};

// The kept books live as long as the process and are never destroyed: an
// extraction given up by its caller may still be running, and setting them,
// while exit() destroys the program's static objects.
std::mutex& g_lastMutex = *new std::mutex;
CLastBook& g_last = *new CLastBook;

// A descriptor of its own for the text kept in memory as `memoryFd`, with
// its status; -1 when none can be made.
int KeptText(int memoryFd, struct stat* status) {
  const int fd = ::fcntl(memoryFd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0 || ::fstat(fd, status) == 0) return fd;
  ::close(fd);
  return -1;
}

void Remember(const std::string& state, int memoryFd, std::string why = {}) {
  if (g_last.memoryFd >= 0) ::close(g_last.memoryFd);
  g_last = {state, memoryFd, std::move(why)};
}

// How long the waiting thread sleeps between calls of the progress callback.
constexpr std::chrono::milliseconds PROGRESS_PERIOD{10};

// An extraction on a worker thread and its outcome, shared by the worker and
// the thread waiting for it (which may stop waiting).
struct CExtraction {
  std::mutex mutex;
  std::condition_variable ready;
  bool done = false;
  bool abandoned = false;  // nobody waits: the worker closes its descriptor
  int fd = -1;
  struct stat status {};  // of `fd`
};

// The descriptor of the text of `book` (status `st`) when it needs no
// extraction (cached on disk or kept in memory), with its `status`, or -1;
// `failed`: the book is known to fail as it is.
int ReadyText(const fs::path& book, const struct stat& st, bool* failed, struct stat* status) {
  *failed = false;
  const std::string state = StateOf(book, st);
  const std::string name = Hex(Fnv1a(book.native())) + "-" + Hex(Fnv1a(state)) + ".txt";
  if (const std::optional<fs::path> folder = CacheFolder(false)) {
    const int cached = OpenCached(*folder / name, status);
    if (cached >= 0) return cached;
  }
  const std::lock_guard<std::mutex> lock(g_lastMutex);
  if (g_last.state != state) return -1;
  if (g_last.memoryFd < 0) {
    *failed = true;
    return -1;
  }
  return KeptText(g_last.memoryFd, status);
}

// --- facts beside the text ---------------------------------------------------

// The cover's file name ending for its MIME type.
std::string_view CoverExtension(std::string_view mime) {
  if (mime == "image/jpeg" || mime == "image/jpg") return ".jpg";
  if (mime == "image/png") return ".png";
  if (mime == "image/gif") return ".gif";
  if (mime == "image/webp") return ".webp";
  if (mime == "image/svg+xml") return ".svg";
  return ".img";
}

// Keeps the facts of one state of a book (`stem`: <P>-<S>) and its cover,
// and removes the facts and covers of the book's other states.
void StoreFacts(const fs::path& folder, const std::string& stem, std::string_view prefix,
                CBookFacts* facts) {
  if (!facts->cover.empty()) {
    const std::string cover = stem + ".cover" + std::string(CoverExtension(facts->coverMime));
    std::string_view bytes(reinterpret_cast<const char*>(facts->cover.data()), facts->cover.size());
    if (StoreFile(folder, cover, {bytes})) facts->coverFile = folder / cover;
  }
  StoreFile(folder, stem + ".facts", {EncodeBookFacts(*facts)});
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().native();
    if (name.starts_with(prefix) && !name.starts_with(stem + ".") &&
        (name.ends_with(".facts") || name.find(".cover.") != std::string::npos)) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

// The facts kept for `stem`, with the cover file when it is there.
std::optional<CBookFacts> StoredFacts(const fs::path& folder, const std::string& stem) {
  const CFile file(OpenCached(folder / (stem + ".facts")));
  if (file.Fd() < 0) return std::nullopt;
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(file.Fd(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  std::optional<CBookFacts> facts = DecodeBookFacts(bytes);
  if (facts && !facts->cover.empty()) {
    const fs::path cover =
        folder / (stem + ".cover" + std::string(CoverExtension(facts->coverMime)));
    std::error_code error;
    if (fs::is_regular_file(fs::symlink_status(cover, error))) facts->coverFile = cover;
  }
  return facts;
}

// The facts of the last book extracted, for when they could not be kept on
// disk. Guarded by g_lastMutex; never destroyed, as g_last.
struct CLastFacts {
  std::string state;
  CBookFacts facts;
};
CLastFacts& g_lastFacts = *new CLastFacts;

}  // namespace

std::string LastBookFailure() {
  const std::lock_guard<std::mutex> lock(g_lastMutex);
  return g_last.memoryFd < 0 ? g_last.why : std::string();
}

void RemovePartialBookTexts() {
  for (CPartialFile& slot : g_partial) {
    if (slot.used.load()) ::unlink(slot.path);
  }
}

namespace {

// The text of `book`, open as `fd` with status `st`: cached, kept, or
// extracted here and stored; its own status in `status`.
int TextOf(const fs::path& book, EBookFormat format, int fd, const struct stat& st,
           struct stat* status) {
  const std::string state = StateOf(book, st);
  const std::string prefix = Hex(Fnv1a(book.native())) + "-";
  const std::string name = prefix + Hex(Fnv1a(state)) + ".txt";
  const auto cached = [&] {
    const std::optional<fs::path> folder = CacheFolder(false);
    return folder ? OpenCached(*folder / name, status) : -1;
  };
  // The common case, a page turn: the text is there.
  if (const int text = cached(); text >= 0) return text;

  const std::lock_guard<std::mutex> lock(g_lastMutex);
  // Stored meanwhile by the extraction this thread waited for (one given up
  // and asked for again).
  if (const int text = cached(); text >= 0) return text;
  if (g_last.state == state) {
    return g_last.memoryFd < 0 ? -1 : KeptText(g_last.memoryFd, status);
  }
  CBookFacts facts;
  std::string why;
  const std::optional<std::string> text = ExtractBookText(format, fd, &facts, &why);
  if (!text) {
    Remember(state, -1, why);
    return -1;
  }
  const std::optional<fs::path> folder = CacheFolder(true);
  if (folder) StoreFacts(*folder, name.substr(0, name.size() - 4), prefix, &facts);
  g_lastFacts = {state, std::move(facts)};
  if (folder && StoreText(*folder, name, prefix, *text)) {
    const int stored = OpenCached(*folder / name, status);
    if (stored >= 0) return stored;
  }
  const int memory = MemoryText(*text);
  if (memory < 0) return -1;
  Remember(state, memory);
  return KeptText(memory, status);
}

}  // namespace

int OpenBookText(const fs::path& book, EBookFormat format, int fd, const struct stat& st,
                 const std::function<bool()>& progress, struct stat* textStatus) {
  struct stat ignored {};
  struct stat* status = textStatus != nullptr ? textStatus : &ignored;
  if (format == EBookFormat::NotABook || !S_ISREG(st.st_mode)) return -1;
  if (!progress) return TextOf(book, format, fd, st, status);
  // A page turn: the text is there, and no thread is started for it.
  bool failed = false;
  if (const int ready = ReadyText(book, st, &failed, status); ready >= 0 || failed) return ready;

  // The worker reads the book through a descriptor of its own, which it
  // closes: the caller's may be closed while it runs.
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return -1;
  auto extraction = std::make_shared<CExtraction>();
  std::thread worker([extraction, book, format, own, st] {
    struct stat status {};
    const int text = TextOf(book, format, own, st, &status);
    ::close(own);
    const std::lock_guard<std::mutex> lock(extraction->mutex);
    if (extraction->abandoned) {
      if (text >= 0) ::close(text);
      return;
    }
    extraction->fd = text;
    extraction->status = status;
    extraction->done = true;
    extraction->ready.notify_one();
  });

  std::unique_lock<std::mutex> lock(extraction->mutex);
  while (!extraction->done) {
    lock.unlock();
    const bool goOn = progress();
    lock.lock();
    if (!goOn && !extraction->done) {
      extraction->abandoned = true;
      lock.unlock();
      worker.detach();
      return BOOK_TEXT_GIVEN_UP;
    }
    extraction->ready.wait_for(lock, PROGRESS_PERIOD, [&] { return extraction->done; });
  }
  lock.unlock();
  worker.join();
  *status = extraction->status;
  return extraction->fd;
}

int OpenBookText(const fs::path& book, const std::function<bool()>& progress) {
  const EBookFormat format = BookFormatOf(book);
  if (format == EBookFormat::NotABook) return -1;
  const CFile file(book);
  struct stat st;
  if (file.Fd() < 0 || ::fstat(file.Fd(), &st) != 0) return -1;
  return OpenBookText(book, format, file.Fd(), st, progress);
}

int OpenBookText(const fs::path& book) { return OpenBookText(book, {}); }

std::optional<CBookFacts> ReadBookFacts(const fs::path& book, EBookFormat format, int fd,
                                        const struct stat& st,
                                        const std::function<bool()>& progress) {
  if (format == EBookFormat::NotABook || !S_ISREG(st.st_mode)) return std::nullopt;
  const std::string state = StateOf(book, st);
  const std::string prefix = Hex(Fnv1a(book.native())) + "-";
  const std::string stem = prefix + Hex(Fnv1a(state));
  const auto known = [&]() -> std::optional<CBookFacts> {
    if (const std::optional<fs::path> folder = CacheFolder(false)) {
      if (std::optional<CBookFacts> stored = StoredFacts(*folder, stem)) return stored;
    }
    const std::lock_guard<std::mutex> lock(g_lastMutex);
    if (g_lastFacts.state == state) return g_lastFacts.facts;
    return std::nullopt;
  };
  if (std::optional<CBookFacts> facts = known()) return facts;
  // A book not extracted yet is extracted as its text is, with its progress,
  // which keeps its facts too.
  const int text = OpenBookText(book, format, fd, st, progress);
  if (text < 0) return std::nullopt;
  ::close(text);
  if (std::optional<CBookFacts> facts = known()) return facts;
  // Its text was cached before facts were kept beside it.
  const std::lock_guard<std::mutex> lock(g_lastMutex);
  CBookFacts facts;
  if (!ExtractBookText(format, fd, &facts)) return std::nullopt;
  if (const std::optional<fs::path> folder = CacheFolder(true)) {
    StoreFacts(*folder, stem, prefix, &facts);
  }
  g_lastFacts = {state, facts};
  return facts;
}

std::optional<CBookFacts> ReadBookFacts(const fs::path& book,
                                        const std::function<bool()>& progress) {
  const EBookFormat format = BookFormatOf(book);
  if (format == EBookFormat::NotABook) return std::nullopt;
  const CFile file(book);
  struct stat st;
  if (file.Fd() < 0 || ::fstat(file.Fd(), &st) != 0) return std::nullopt;
  return ReadBookFacts(book, format, file.Fd(), st, progress);
}
