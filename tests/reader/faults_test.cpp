// Faults the reader window meets: the process killed in the middle of the
// save at exit, two readers saving at once, a state folder that is missing,
// read-only or full, and the document deleted, cut short or replaced while
// it is read. tests/FAULTS.md says what each checks.
//
// A save to be killed or interleaved runs in a forked child. The child only
// writes files and ends with _exit: it never touches Qt, whose threads are
// not in the child.

#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <set>

#include "document/codepage.h"
#include "document/document_history.h"
#include "tests/document/document_files.h"
#include "tests/reader/reader_fixture.h"

namespace {

namespace fs = std::filesystem;
using CClock = std::chrono::steady_clock;

const std::u16string DOC_A = u"\\My Documents\\a.txt";
const std::u16string DOC_B = u"\\My Documents\\b.txt";
const std::u16string DOC_C = u"\\My Documents\\c.txt";
const std::string POSITION_A2("\x01\x02\x00\x00\x00\x00", 6);
const char* const STATE_FILES[] = {"slogos.usr", "slogoo.usr", "slogos.usr.new", "slogoo.usr.new"};

// What a restore made of the state files.
struct CRestored {
  int loaded = 0;
  std::u16string path;
  int32_t page = 0;

  std::string Name() const {
    if (loaded == 0) return "idle";
    if (path == DOC_A) return "A/" + std::to_string(page);
    if (path == DOC_B) return "B/" + std::to_string(page);
    if (path == DOC_C) return "C/" + std::to_string(page);
    return "another path/" + std::to_string(page);
  }
};

class Faults : public CReaderFixture {
 protected:
  fs::path StateFolder() { return m_root / "windows"; }

  // The state of the last exit: document A on page 2; no save in progress.
  void WriteOldPair() {
    for (const char* name : STATE_FILES) fs::remove(StateFolder() / name);
    WriteFile(u"\\windows\\slogos.usr", EncodeForTest(DOC_A));
    WriteFile(u"\\windows\\slogoo.usr", POSITION_A2);
  }

  // A reader with `document` open on `page`, as at an exit.
  std::unique_ptr<CReader> ReaderOn(const std::u16string& document, int32_t page) {
    auto reader = std::make_unique<CReader>(m_services);
    reader->StartReader();
    TestState(*reader).m_strPath = document;
    TestState(*reader).m_bLoaded = 1;
    TestState(*reader).m_nPage = page;
    reader->LoadPage();
    return reader;
  }
  std::unique_ptr<CReader> ReaderOnB5() { return ReaderOn(DOC_B, 5); }

  // A fresh start's restore of the state files.
  CRestored Restore() {
    CReader reader(m_services);
    reader.StartReader();
    return {reader.State().m_bLoaded, reader.State().m_strPath, reader.State().m_nPage};
  }

  // Which state files exist, as "slogos.usr slogoo.usr.new".
  std::string StateFilesPresent() {
    std::string s;
    for (const char* name : STATE_FILES) {
      if (fs::exists(StateFolder() / name)) s += (s.empty() ? "" : " ") + std::string(name);
    }
    return s.empty() ? "none" : s;
  }

  void WriteDocuments() {
    WriteFile(DOC_A, std::string(380 * 9, 'a'));
    WriteFile(DOC_B, std::string(380 * 9, 'b'));
    WriteFile(DOC_C, std::string(380 * 9, 'c'));
  }
};

// --- The process killed during the save ---------------------------------

// A forked child that runs `work` under ptrace, one system call at a time.
class CTracedChild {
 public:
  CTracedChild() = default;
  CTracedChild(const CTracedChild&) = delete;
  CTracedChild& operator=(const CTracedChild&) = delete;
  ~CTracedChild() { Kill(); }

  // Forks; the child stops before the first system call of `work` that is
  // not the allocator's (whether one of those comes first depends on the
  // heap), so that counting such calls from here reaches the same step of
  // `work` in every run. False when it cannot be traced.
  bool Start(const std::function<void()>& work) {
    m_pid = ::fork();
    if (m_pid == 0) {
      if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(1);
      ::raise(SIGSTOP);
      ::syscall(SYS_getppid);  // marks where `work` begins
      work();
      ::_exit(0);
    }
    int status = 0;
    // WUNTRACED: an untraced child stops too, and must not be waited for.
    if (m_pid < 0 || ::waitpid(m_pid, &status, WUNTRACED) != m_pid || !WIFSTOPPED(status) ||
        ::ptrace(PTRACE_SETOPTIONS, m_pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) !=
            0) {
      Kill();
      return false;
    }
    while (RunToNextSystemCall() && m_nCall != SYS_getppid) {
    }
    bool stopped = RunToNextSystemCall();
    while (stopped && BeforeMemoryCall()) stopped = RunToNextSystemCall();
    return stopped;
  }

  // Lets the child make the system call it stands before and stops it
  // before the next one. False when `work` is over: the child stands before
  // its exit, or is gone.
  bool Step() { return Working() && RunToNextSystemCall() && Working(); }

  bool Working() const { return m_pid > 0 && m_nCall != SYS_exit_group; }
  // Stands before a sleep: waits for something, such as a lock.
  bool Sleeping() const { return m_nCall == SYS_clock_nanosleep || m_nCall == SYS_nanosleep; }
  // Stands before a call of the memory allocator. How many of these a save
  // makes depends on the heap it was forked with (a sanitizer's above all),
  // and none of them touches a file.
  bool BeforeMemoryCall() const {
    return m_nCall == SYS_mmap || m_nCall == SYS_munmap || m_nCall == SYS_mprotect ||
           m_nCall == SYS_mremap || m_nCall == SYS_madvise || m_nCall == SYS_brk;
  }
  long NextCall() const { return m_nCall; }

  void Kill() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }

 private:
  bool RunToNextSystemCall() {
    int pass = 0;  // a signal to hand on to the child
    for (;;) {
      int status = 0;
      if (::ptrace(PTRACE_SYSCALL, m_pid, nullptr, pass) != 0 ||
          ::waitpid(m_pid, &status, 0) != m_pid || WIFEXITED(status) || WIFSIGNALED(status)) {
        m_pid = -1;
        return false;
      }
      pass = 0;
      if (!WIFSTOPPED(status)) continue;
      if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
        pass = WSTOPSIG(status);
        continue;
      }
      __ptrace_syscall_info info{};
      if (::ptrace(PTRACE_GET_SYSCALL_INFO, m_pid, sizeof info, &info) <= 0) {
        Kill();
        return false;
      }
      if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
        m_nCall = static_cast<long>(info.entry.nr);
        return true;
      }
    }
  }

  pid_t m_pid = -1;
  long m_nCall = -1;  // the system call the child stands before
};

// A kill before each system call of the save in turn, from the first to the
// last: every state the files pass through on the way is restored once.
TEST_F(Faults, KilledBeforeAnySystemCallOfTheSaveRestoresOnePairOrTheOther) {
  WriteDocuments();
  Start();  // no state yet: idle
  const auto saver = ReaderOnB5();
  std::set<std::string> cutStates;  // the files present after each kill
  int kills = 0;
  for (int n = 0; n < 1000; ++n) {
    WriteOldPair();
    CTracedChild child;
    if (!child.Start([&] { saver->SaveReadingState(); })) GTEST_SKIP() << "ptrace is not permitted";
    // The n-th call that is not the allocator's, so that every run stops at
    // the same step of the save.
    for (int i = 0; i < n && child.Step();)
      if (!child.BeforeMemoryCall()) ++i;
    const bool over = !child.Working();
    const long killedAt = child.NextCall();
    child.Kill();
    const std::string files = StateFilesPresent();
    const std::string restored = Restore().Name();
    EXPECT_TRUE(restored == "A/2" || restored == "B/5")
        << "killed before system call " << n << " (number " << killedAt << ") with " << files
        << ": restored " << restored;
    if (over) {
      EXPECT_EQ(restored, "B/5") << "the whole save ran";
      break;
    }
    ++kills;
    cutStates.insert(files);
  }
  // The kills reached the window where the old position file is gone, and
  // the one between the two renames.
  EXPECT_TRUE(cutStates.count("slogos.usr slogos.usr.new slogoo.usr.new")) << kills << " kills";
  EXPECT_TRUE(cutStates.count("slogos.usr slogoo.usr.new")) << kills << " kills";
  std::cout << "[ info     ] the save makes " << kills
            << " system calls; states cut: " << cutStates.size() << "\n";
}

// Two readers that exit at once (two windows at a logout): whatever the
// order in which their system calls meet, the pair left is one of theirs.
// A reader that sleeps waits for the other (for the lock on the folder): it
// goes on only when the other is done, as it would in real time.
TEST_F(Faults, TwoSavesAtOnceLeaveOnePairOrTheOther) {
  WriteDocuments();
  Start();
  const auto onB = ReaderOn(DOC_B, 5);
  const auto onC = ReaderOn(DOC_C, 7);
  constexpr int RUNS = 200;
  std::map<std::string, int> outcomes;
  uint32_t seed = 1;
  for (int run = 0; run < RUNS; ++run) {
    WriteOldPair();
    CTracedChild b, c;
    if (!b.Start([&] { onB->SaveReadingState(); }) || !c.Start([&] { onC->SaveReadingState(); })) {
      GTEST_SKIP() << "ptrace is not permitted";
    }
    // Each run favours one of the two by another amount.
    const uint32_t favourB = 1 + run % 15;
    std::string order;
    const auto mayGo = [](const CTracedChild& x, const CTracedChild& other) {
      return x.Working() && (!x.Sleeping() || !other.Working() || other.Sleeping());
    };
    while ((b.Working() || c.Working()) && order.size() < 10000) {
      seed = seed * 1103515245u + 12345u;
      const bool takeB = !mayGo(c, b) || (mayGo(b, c) && (seed >> 16) % 16 < favourB);
      (takeB ? b : c).Step();
      order += takeB ? 'b' : 'c';
    }
    const std::string restored = Restore().Name();
    ++outcomes[restored];
    EXPECT_TRUE(restored == "B/5" || restored == "C/7")
        << "system calls in the order " << order << ": restored " << restored << ", with "
        << StateFilesPresent();
  }
  std::cout << "[ info     ] " << RUNS << " runs: B/5 " << outcomes["B/5"] << ", C/7 "
            << outcomes["C/7"] << ", other " << RUNS - outcomes["B/5"] - outcomes["C/7"] << "\n";
}

// The child says it begins over `ready`, then saves.
pid_t ForkSaver(CReader& saver, int ready[2]) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(ready[1], &byte, 1);
    saver.SaveReadingState();
    ::_exit(0);
  }
  return pid;
}

// Forks a saver, waits (at most 5 s) until it begins, lets `delay` pass and
// kills it; with no delay given it lets the save run to its end. Returns how
// long the child ran after it said it began.
std::chrono::nanoseconds SaveKilledAfter(CReader& saver,
                                         std::optional<std::chrono::nanoseconds> delay) {
  int ready[2];
  if (::pipe(ready) != 0) return {};
  const pid_t pid = ForkSaver(saver, ready);
  ::close(ready[1]);
  pollfd p{ready[0], POLLIN, 0};
  char byte;
  const bool began = ::poll(&p, 1, 5000) == 1 && ::read(ready[0], &byte, 1) == 1;
  const CClock::time_point start = CClock::now();
  if (began && delay) {
    while (CClock::now() - start < *delay) {
    }
  }
  if (!began || delay) ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(ready[0]);
  return CClock::now() - start;
}

// The same at moments spread over the time a save takes, measured here: a
// kill can also land inside a system call.
TEST_F(Faults, KilledAtMomentsSpreadOverTheSaveRestoresOnePairOrTheOther) {
  WriteDocuments();
  Start();
  const auto saver = ReaderOnB5();
  std::vector<std::chrono::nanoseconds> runs;
  for (int i = 0; i < 5; ++i) {
    WriteOldPair();
    runs.push_back(SaveKilledAfter(*saver, std::nullopt));
    ASSERT_EQ(Restore().Name(), "B/5");
  }
  std::sort(runs.begin(), runs.end());
  const std::chrono::nanoseconds save = runs[runs.size() / 2];

  constexpr int KILLS = 300;
  std::map<std::string, int> outcomes;
  int cut = 0;  // kills that left a save unfinished
  for (int i = 0; i < KILLS; ++i) {
    WriteOldPair();
    const auto delay = save * 5 / 4 * i / KILLS;
    SaveKilledAfter(*saver, delay);
    const std::string files = StateFilesPresent();
    if (files != "slogos.usr slogoo.usr") ++cut;
    const std::string restored = Restore().Name();
    ++outcomes[restored];
    EXPECT_TRUE(restored == "A/2" || restored == "B/5")
        << "killed " << delay.count() << " ns in, with " << files << ": restored " << restored;
  }
  std::cout << "[ info     ] one save: " << save.count() / 1000 << " us; " << KILLS << " kills, "
            << cut << " inside the save; restored A/2 " << outcomes["A/2"] << ", B/5 "
            << outcomes["B/5"] << "\n";
}

// --- The state folder at exit ---------------------------------------------

// Runs `work` with the effective user "nobody" when the process is root, so
// that permissions count.
void AsNobody(const std::function<void()>& work) {
  const bool root = ::geteuid() == 0;
  if (root && ::seteuid(65534) != 0) ADD_FAILURE() << "seteuid: " << std::strerror(errno);
  work();
  if (root && ::seteuid(0) != 0) std::abort();  // the rest of the run would be wrong
}

// A tmpfs mounted on a folder for one scope.
class CTinyMount {
 public:
  explicit CTinyMount(const fs::path& folder) : m_folder(folder) {
    m_bMounted = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=8k,mode=0755") == 0;
    if (!m_bMounted) m_strError = std::strerror(errno);
  }
  ~CTinyMount() {
    if (m_bMounted) ::umount2(m_folder.c_str(), MNT_DETACH);
  }
  bool m_bMounted;
  std::string m_strError;

 private:
  fs::path m_folder;
};

TEST_F(Faults, StateFolderMissingReadOnlyOrFull) {
  WriteDocuments();
  enum class EFault { MISSING, READ_ONLY, FULL };
  struct Case {
    const char* name;
    EFault fault;
    const char* reason;  // in the report; nullptr: the save succeeds
  };
  const Case cases[] = {
      {"missing: made by the save", EFault::MISSING, nullptr},
      {"read-only", EFault::READ_ONLY, "Permission denied"},
      {"full", EFault::FULL, "No space left on device"},
  };
  for (const Case& c : cases) {
    fs::remove_all(StateFolder());
    std::optional<CTinyMount> mount;
    if (c.fault == EFault::FULL) {
      fs::create_directories(StateFolder());
      mount.emplace(StateFolder());
      if (!mount->m_bMounted) {
        std::cout << "[ skipped  ] " << c.name << ": no tmpfs (" << mount->m_strError << ")\n";
        continue;
      }
      WriteOldPair();
      std::ofstream filler(StateFolder() / "filler", std::ios::binary);
      const std::string block(4096, 'f');
      while (filler.write(block.data(), block.size())) {
      }
    } else if (c.fault == EFault::READ_ONLY) {
      WriteOldPair();
      if (::geteuid() != 0) ::chmod(StateFolder().c_str(), 0555);
    }

    m_platform.m_reports.clear();
    m_platform.m_endCodes.clear();
    Start();  // A/2 restored where there is a state
    TestState(*m_reader).m_strPath = DOC_B;
    TestState(*m_reader).m_nPage = 5;
    TestState(*m_reader).m_bLoaded = 1;
    if (c.fault == EFault::READ_ONLY) {
      AsNobody([&] { m_reader->ExitReader(); });
      ::chmod(StateFolder().c_str(), 0755);
    } else {
      m_reader->ExitReader();
    }
    m_reader.reset();
    EXPECT_EQ(m_platform.m_endCodes, std::vector<int>{0}) << c.name;

    if (c.reason == nullptr) {
      EXPECT_TRUE(m_platform.m_reports.empty()) << c.name;
      EXPECT_EQ(Restore().Name(), "B/5") << c.name;
    } else {
      // One line naming the file and the reason; the old pair as it was.
      ASSERT_EQ(m_platform.m_reports.size(), 1u) << c.name;
      const std::string& line = m_platform.m_reports[0];
      EXPECT_NE(line.find((StateFolder() / "slogo").string()), std::string::npos)
          << c.name << ": " << line;
      EXPECT_NE(line.find(c.reason), std::string::npos) << c.name << ": " << line;
      EXPECT_EQ(ReadFile(u"\\windows\\slogos.usr"), EncodeForTest(DOC_A)) << c.name;
      EXPECT_EQ(ReadFile(u"\\windows\\slogoo.usr"), POSITION_A2) << c.name;
      EXPECT_EQ(Restore().Name(), "A/2") << c.name;
    }
  }
}

// --- The document changed while it is read --------------------------------

// A text of Cyrillic letters, digits and spaces, different for each seed, so
// that a page read from the wrong place shows.
std::u32string Text(int length, uint32_t seed) {
  std::u32string text;
  for (int i = 0; i < length; ++i) {
    seed = seed * 1103515245 + 12345;
    const uint32_t r = (seed >> 16) % 80;
    text += r < 64 ? char32_t(U'А' + r) : r < 74 ? char32_t(U'0' + r - 64) : U' ';
  }
  return text;
}

// Page k of `text` as the reader holds it: 380 characters, spaces after the end.
std::u32string PageOf(const std::u32string& text, int32_t page) {
  const size_t at = static_cast<size_t>(page) * PAGE_SIZE;
  std::u32string p = at < text.size() ? text.substr(at, PAGE_SIZE) : std::u32string();
  p.resize(PAGE_SIZE, U' ');
  return p;
}

struct CDocument {
  std::u32string text;
  bool utf8 = false;
  std::string Bytes() const { return utf8 ? Utf8(text) : Cp1251(text); }
};

// Reads the document from its first page; when page 1 is half read, `change`
// alters the file and `after` is the document from then on (none: gone).
// Each page loaded must be the page of the document as it is at that moment.
TEST_F(Faults, DocumentChangedWhileItIsRead) {
  const std::u16string DOC = u"\\My Documents\\doc.txt";
  const CDocument cp1251{Text(380 * 4 + 100, 1)};
  const CDocument utf8{Text(380 * 4 + 100, 2), true};
  // Same byte size as `utf8`, but 300 ASCII characters first: every page
  // starts somewhere else.
  CDocument shifted{std::u32string(300, U'x'), true};
  for (char32_t ch : Text(380 * 4, 3)) {
    if (Utf8(shifted.text + ch).size() > Utf8(utf8.text).size()) break;
    shifted.text += ch;
  }
  shifted.text.resize(shifted.text.size() + Utf8(utf8.text).size() - Utf8(shifted.text).size(),
                      U'x');
  ASSERT_EQ(Utf8(shifted.text).size(), Utf8(utf8.text).size());
  const CDocument other{Text(380 * 6 + 7, 4)};
  const CDocument otherUtf8{Text(380 * 3 + 300, 5), true};

  const auto replace = [](const CDocument& d) {
    return [d](const fs::path& file) {
      const fs::path temp = file.string() + ".tmp";
      std::ofstream(temp, std::ios::binary) << d.Bytes();
      fs::rename(temp, file);
    };
  };
  struct Case {
    const char* name;
    CDocument before;
    std::function<void(const fs::path&)> change;
    std::optional<CDocument> after;
  };
  const Case cases[] = {
      {"deleted", cp1251, [](const fs::path& f) { fs::remove(f); }, std::nullopt},
      {"replaced by a folder", cp1251,
       [](const fs::path& f) {
         fs::remove(f);
         fs::create_directory(f);
       },
       std::nullopt},
      {"cut inside the next page", cp1251,
       [](const fs::path& f) { fs::resize_file(f, 380 * 2 + 50); },
       CDocument{cp1251.text.substr(0, 380 * 2 + 50)}},
      {"cut before the page being read", cp1251, [](const fs::path& f) { fs::resize_file(f, 200); },
       CDocument{cp1251.text.substr(0, 200)}},
      {"UTF-8 cut inside the next page", utf8,
       [&](const fs::path& f) {
         fs::resize_file(f, Utf8(utf8.text.substr(0, 380 * 2 + 50)).size());
       },
       CDocument{utf8.text.substr(0, 380 * 2 + 50), true}},
      {"replaced by a longer document", cp1251, replace(other), other},
      {"replaced by a UTF-8 document", cp1251, replace(otherUtf8), otherUtf8},
      {"UTF-8 replaced by a Windows-1251 one", utf8, replace(other), other},
      {"UTF-8 rewritten in place, same size and times", utf8,
       [&](const fs::path& f) {
         struct stat st;
         ::stat(f.c_str(), &st);
         std::ofstream(f, std::ios::binary | std::ios::trunc) << shifted.Bytes();
         const timespec times[2] = {st.st_atim, st.st_mtim};
         ::utimensat(AT_FDCWD, f.c_str(), times, 0);
       },
       shifted},
  };

  for (const Case& c : cases) {
    fs::remove_all(Host(DOC));
    WriteFile(DOC, c.before.Bytes());
    m_platform.m_boxes.clear();
    Start();
    m_reader->SetLiteral(1);  // the buffer is the file's own bytes
    OpenDirectly(DOC);
    CReader& r = *m_reader;
    r.StartReading();

    const CDocument* now = &c.before;
    bool changed = false;
    int32_t loadedPage = -1;
    int ticks = 0;
    while (r.IsReadTimerRunning() && ticks < 20000) {
      if (!changed && r.State().m_nPage == 1 && r.State().m_nCursor >= 150) {
        c.change(Host(DOC));
        changed = true;
        now = c.after ? &*c.after : nullptr;
      }
      r.ReadTick(READ_TIMER_ID);
      ++ticks;
      ASSERT_EQ(r.State().m_page[PAGE_SIZE], 0) << c.name;
      ASSERT_TRUE(r.State().m_nCursor >= 0 && r.State().m_nCursor <= r.State().m_nLastIndex)
          << c.name << " " << r.State().m_nCursor;
      if (r.State().m_nCursor == 0 && r.State().m_nPage != loadedPage && now != nullptr &&
          r.IsReadTimerRunning()) {
        loadedPage = r.State().m_nPage;
        const std::u32string page = PageOf(now->text, r.State().m_nPage);
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(r.State().m_page), PAGE_SIZE),
                  Cp1251(page))
            << c.name << ", page " << r.State().m_nPage;
        ASSERT_EQ(Shown(), Utf8(page)) << c.name << ", page " << r.State().m_nPage;
        ASSERT_EQ(m_view.m_pageLabel, std::to_string(r.State().m_nPage)) << c.name;
      }
    }
    ASSERT_TRUE(changed) << c.name;
    EXPECT_FALSE(r.IsReadTimerRunning()) << c.name << ": still reading after " << ticks;
    EXPECT_EQ(r.State().m_bPlaying, 0) << c.name;
    EXPECT_EQ(r.State().m_nCursor, 0) << c.name;
    if (!c.after) {
      // One box, reading stopped on the page that was read, still shown.
      ASSERT_EQ(m_platform.m_boxes.size(), 1u) << c.name;
      EXPECT_EQ(m_platform.m_boxes[0].caption, "Error 1024b") << c.name;
      EXPECT_EQ(r.State().m_nPage, 1) << c.name;
      EXPECT_EQ(Shown(), Utf8(PageOf(c.before.text, 1))) << c.name;
      EXPECT_EQ(Buttons(), "1101111") << c.name;
    } else {
      // The end of the text is the end of the new document, or the page
      // after the one being read when that was already past it.
      const int32_t pages = static_cast<int32_t>(c.after->text.size() / PAGE_SIZE + 1);
      EXPECT_TRUE(m_platform.m_boxes.empty()) << c.name;
      EXPECT_EQ(r.State().m_nPage, std::max(2, pages - 1)) << c.name;
      EXPECT_EQ(r.State().m_nPageCount, pages) << c.name;
      EXPECT_EQ(r.State().m_bLastPage, 1) << c.name;
    }
    m_reader.reset();
  }
}

// --- Positions kept when a page or a document cannot be read --------------

// The document goes away while it is open on page 2: a page turn of any kind
// shows the box and leaves the page index, the page shown and the page saved
// at exit on page 2.
TEST_F(Faults, FailedPageTurnKeepsThePageShownAndSaved) {
  const struct {
    const char* name;
    std::function<void(CReader&)> turn;
  } cases[] = {
      {"next", [](CReader& r) { r.NextPage(); }},
      {"previous", [](CReader& r) { r.PreviousPage(); }},
      {"go to page 5", [](CReader& r) { r.GoToPage(5); }},
      {"three nexts", [](CReader& r) { r.NextPage(), r.NextPage(), r.NextPage(); }},
  };
  for (const auto& c : cases) {
    WriteDocuments();
    WriteOldPair();
    CReader& r = Start();
    ASSERT_EQ(r.State().m_nPage, 2) << c.name;
    TestState(r).m_nCursor = 40;
    const std::string shown = Shown();
    fs::remove(Host(DOC_A));
    m_platform.m_boxes.clear();

    c.turn(r);
    EXPECT_FALSE(m_platform.m_boxes.empty()) << c.name;
    for (const auto& box : m_platform.m_boxes) EXPECT_EQ(box.caption, "Error 1024b") << c.name;
    EXPECT_EQ(r.State().m_nPage, 2) << c.name;
    EXPECT_EQ(r.State().m_nCursor, 40) << c.name;
    EXPECT_EQ(Shown(), shown) << c.name;
    EXPECT_EQ(m_view.m_pageLabel, "2") << c.name;
    r.ExitReader();
    m_reader.reset();
    EXPECT_EQ(Restore().Name(), "A/2") << c.name;
  }
}

// Open chooses a document that cannot be opened; the program ends while its
// box is up (SIGTERM, a logout, the exit key): the pair saved is the open
// document with its own page.
TEST_F(Faults, ExitWhileTheOpenErrorBoxIsUpSavesTheOpenDocumentsPair) {
  WriteDocuments();
  WriteOldPair();
  CReader& r = Start();
  ASSERT_EQ(Restore().Name(), "A/2");
  int exits = 0;
  m_platform.m_onBox = [&] {
    ++exits;
    r.ExitReader();
  };
  r.OpenDocument(u"\\My Documents\\missing.txt");
  ASSERT_EQ(exits, 1);
  EXPECT_EQ(r.State().m_strPath, DOC_A);
  m_reader.reset();
  EXPECT_EQ(Restore().Name(), "A/2");
}

// A name that the path file cannot give back whole (it is read as one line)
// is not saved over the previous pair; one line says why. The document itself
// opens and reads as any other.
TEST_F(Faults, NameWithALineBreakIsNotSavedOverThePreviousPair) {
  for (const std::u16string name : {u"two\nlines.txt", u"two\rlines.txt", u"end\r\n.txt"}) {
    const std::u16string doc = u"\\My Documents\\" + name;
    WriteDocuments();
    WriteFile(doc, std::string(380 * 3, 'x'));
    WriteOldPair();
    m_platform.m_reports.clear();
    CReader& r = Start();
    OpenDirectly(doc);
    ASSERT_EQ(r.State().m_strPath, doc);
    EXPECT_EQ(Shown(), std::string(380, 'x'));
    r.NextPage();
    r.ExitReader();
    m_reader.reset();
    EXPECT_EQ(Restore().Name(), "A/2");
    ASSERT_EQ(m_platform.m_reports.size(), 1u);
    EXPECT_NE(m_platform.m_reports[0].find("line break"), std::string::npos)
        << m_platform.m_reports[0];
  }
}

// Symlinks planted under the names the save writes are replaced, never
// written through: their targets keep their bytes.
TEST_F(Faults, PlantedSymlinksAreReplacedNotWrittenThrough) {
  WriteDocuments();
  WriteOldPair();
  const fs::path victim = m_root / "victim";
  std::ofstream(victim, std::ios::binary) << "precious";
  for (const char* name : {"slogos.usr.new", "slogoo.usr.new", "slogos.usr", "slogoo.usr"}) {
    fs::remove(StateFolder() / name);
    fs::create_symlink(victim, StateFolder() / name);
  }
  ReaderOnB5()->ExitReader();
  std::ifstream in(victim, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
  for (const char* name : {"slogos.usr", "slogoo.usr"}) {
    EXPECT_FALSE(fs::is_symlink(StateFolder() / name)) << name;
  }
  EXPECT_EQ(Restore().Name(), "B/5");
}

// A document of more than INT32_MAX pages (sparse; its first byte is no
// UTF-8, so no scan) has its page count capped there: neither a page turn
// nor reading on passes the last page that can be counted.
TEST_F(Faults, PageIndexNeverPassesTheCappedPageCount) {
  const fs::path file = Host(DOC_A);
  { std::ofstream(file, std::ios::binary) << "\xff"; }
  std::error_code ec;
  fs::resize_file(file, uint64_t{PAGE_SIZE} * (uint64_t{INT32_MAX} + 2), ec);
  if (ec) GTEST_SKIP() << "no sparse file of 816 GB here: " << ec.message();
  constexpr int32_t LAST = INT32_MAX - 1;
  for (const bool reading : {false, true}) {
    WriteFile(u"\\windows\\slogos.usr", EncodeForTest(DOC_A));
    WriteFile(u"\\windows\\slogoo.usr", std::string("\x01\xfe\xff\xff\x7f\x00", 6));
    m_platform.m_endCodes.clear();
    CReader& r = Start();
    ASSERT_EQ(r.State().m_nPageCount, INT32_MAX);
    ASSERT_EQ(r.State().m_nPage, LAST);
    if (reading) {
      r.StartReading();
      TickWhileRunning(2 * PAGE_SIZE);
      EXPECT_FALSE(r.IsReadTimerRunning());
    } else {
      r.NextPage();
      r.NextPage();
    }
    EXPECT_EQ(r.State().m_nPage, LAST) << (reading ? "reading" : "next");
    r.ExitReader();
    m_reader.reset();
    EXPECT_EQ(ReadFile(u"\\windows\\slogoo.usr"), std::string("\x01\xfe\xff\xff\x7f\x00", 6));
  }
  fs::remove(file);
}

// --- The process killed while it keeps a place in the history ------------

// A kill before each system call of a history record in turn: the history
// read afterwards is the old list or the new one, never broken.
TEST_F(Faults, KilledBeforeAnySystemCallOfTheHistoryRecordKeepsOneListOrTheOther) {
  WriteDocuments();
  Start();
  const auto onA = ReaderOn(DOC_A, 2);
  onA->KeepPlace();
  const std::string oldList = ReadFile(u"\\windows\\history");
  const auto keeper = ReaderOnB5();
  int kills = 0;
  bool newSeen = false;
  for (int n = 0; n < 1000; ++n) {
    WriteFile(u"\\windows\\history", oldList);
    fs::remove(StateFolder() / "history.new");
    CTracedChild child;
    if (!child.Start([&] { keeper->KeepPlace(); })) GTEST_SKIP() << "ptrace is not permitted";
    for (int i = 0; i < n && child.Step();)
      if (!child.BeforeMemoryCall()) ++i;
    const bool over = !child.Working();
    child.Kill();
    std::string problem;
    const auto places = CDocumentHistory(StateFolder() / "history").Load(&problem);
    EXPECT_EQ(problem, "") << "killed before system call " << n;
    ASSERT_FALSE(places.empty()) << "killed before system call " << n;
    const std::string first =
        places.front().path == DOC_B ? "B/" + std::to_string(places.front().page) : "A";
    EXPECT_TRUE(first == "A" || (first == "B/5" && places.size() == 2))
        << "killed before system call " << n << ": " << first << " of " << places.size();
    newSeen = newSeen || first == "B/5";
    if (over) {
      EXPECT_EQ(first, "B/5") << "the whole record ran";
      break;
    }
    ++kills;
  }
  EXPECT_TRUE(newSeen);
  std::cout << "[ info     ] a history record makes " << kills << " system calls\n";
}

}  // namespace
