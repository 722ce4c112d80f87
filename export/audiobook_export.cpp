#include "export/audiobook_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

#include "bookcache/book_cache.h"
#include "bookcache/document_open.h"
#include "document/book_facts.h"
#include "document/book_text.h"
#include "document/document_file.h"
#include "export/document_walk.h"
#include "sounds/recordings.h"

namespace {

constexpr uint64_t SAMPLES_PER_MINUTE = uint64_t{RECORDING_RATE} * 60;

bool IsPause(std::string_view unit) { return unit == "NA" || unit == "NA2"; }

// Where the parts of a split export end: at the first pause once the part
// has its length, so that no word is cut, or a minute later in text without
// pauses. The same rule in both passes gives the same parts.
class CPartSplitter {
 public:
  explicit CPartSplitter(int32_t minutes)
      : m_nLimit(static_cast<uint64_t>(std::max(minutes, 0)) * SAMPLES_PER_MINUTE) {}
  // Does the part end after `unit`, now that it holds `partSamples`?
  bool EndsPart(std::string_view unit, uint64_t partSamples) const {
    if (m_nLimit == 0 || partSamples < m_nLimit) return false;
    return IsPause(unit) || partSamples >= m_nLimit + SAMPLES_PER_MINUTE;
  }

 private:
  uint64_t m_nLimit;  // 0: one part
};

uint64_t UnitSampleCount(std::string_view unit) {
  const CRecording* r = FindRecording(unit);
  return r ? r->size - WAVE_HEADER_SIZE : 0;
}

// The first pass: how long the speech and each part will be, and where each
// chapter starts, without writing anything, for the progress line, the
// limits of WAVE, the parts and the tags.
class CPlanSink final : public IUnitSink {
 public:
  CPlanSink(const CPartSplitter& splitter, const std::vector<CChapter>& chapters,
            const volatile std::sig_atomic_t& stop)
      : m_splitter(splitter), m_chapters(chapters), m_stop(stop) {}
  // A chapter starts with the first unit at or after its place; one that
  // starts before the first page chosen starts with the export, and of
  // chapters that start with the same unit the last is kept.
  void UnitAt(int32_t page, int32_t index) override {
    for (; m_nNextChapter < m_chapters.size(); ++m_nNextChapter) {
      const CChapter& c = m_chapters[m_nNextChapter];
      if (c.page > page || (c.page == page && c.index > index)) break;
      if (!m_marks.empty() && m_marks.back().start == m_nTotal) m_marks.pop_back();
      m_marks.push_back({c.title, m_nTotal});
    }
  }
  bool Unit(std::string_view name) override {
    if (m_nPartSamples == 0) {
      ++m_nParts;
      m_partStarts.push_back(m_nTotal);
    }
    const uint64_t n = UnitSampleCount(name);
    m_nPartSamples += n;
    m_nTotal += n;
    m_nLongestPart = std::max(m_nLongestPart, m_nPartSamples);
    if (!IsPause(name)) ++m_nVoiced;
    if (m_splitter.EndsPart(name, m_nPartSamples)) m_nPartSamples = 0;
    return m_stop == 0;
  }

  uint64_t m_nTotal = 0;
  uint64_t m_nLongestPart = 0;
  uint64_t m_nVoiced = 0;  // units that are not pauses
  int m_nParts = 0;
  std::vector<uint64_t> m_partStarts;  // in samples from the export's start
  std::vector<CChapterMark> m_marks;   // the same

 private:
  const CPartSplitter& m_splitter;
  const std::vector<CChapter>& m_chapters;
  size_t m_nNextChapter = 0;
  const volatile std::sig_atomic_t& m_stop;
  uint64_t m_nPartSamples = 0;
};

// The units as the writer takes them, (s - 128) * 256, in the order of
// ActiveRecordings() (at the reading speed).
class CUnitSamples {
 public:
  CUnitSamples() {
    for (const CRecording& r : ActiveRecordings()) {
      std::vector<int16_t> v;
      for (uint8_t s : RecordingSamples(r)) v.push_back(static_cast<int16_t>((s - 128) * 256));
      m_samples.push_back(std::move(v));
    }
  }
  const std::vector<int16_t>& Of(std::string_view unit) const {
    const CRecording* r = FindRecording(unit);
    return r ? m_samples[static_cast<size_t>(r - ActiveRecordings().data())] : m_none;
  }

 private:
  std::vector<std::vector<int16_t>> m_samples;
  std::vector<int16_t> m_none;
};

std::string Duration(double seconds) {
  const long s = std::lround(std::max(seconds, 0.0));
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  }
  return text;
}

// One line on a terminal, rewritten a few times a second.
class CProgressLine {
 public:
  CProgressLine(std::FILE* out, bool on) : m_out(out), m_bOn(on) {}

  void Update(int32_t pagesDone, int32_t pages, uint64_t written, uint64_t planned, bool force) {
    if (!m_bOn) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - m_last < std::chrono::milliseconds(250)) return;
    m_last = now;
    const double elapsed = std::chrono::duration<double>(now - m_start).count();
    std::string left = "--:--";
    if (written > 0 && planned >= written) {
      left =
          Duration(elapsed * static_cast<double>(planned - written) / static_cast<double>(written));
    }
    std::fprintf(m_out, "\r\033[K%d of %d pages, %.1f min of speech, %s left", pagesDone, pages,
                 static_cast<double>(written) / SAMPLES_PER_MINUTE, left.c_str());
    std::fflush(m_out);
    m_bShown = true;
  }
  // Ends the line, so that a message can follow.
  void Break() {
    if (m_bShown) std::fputc('\n', m_out);
    m_bShown = false;
  }

 private:
  std::FILE* m_out;
  bool m_bOn;
  bool m_bShown = false;
  std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point m_last{};
};

struct CPart {
  std::filesystem::path final;  // its name once the export is complete
  std::filesystem::path temp;   // the hidden name it is written under
};

// "page 5", "pages 5-9", "pages 5-".
std::string RangeText(int32_t first, const std::optional<int32_t>& last) {
  if (last && *last == first) return "page " + std::to_string(first);
  return "pages " + std::to_string(first) + "-" + (last ? std::to_string(*last) : "");
}

class CExport {
 public:
  CExport(const CExportRequest& request, const volatile std::sig_atomic_t& stop,
          std::FILE* messages)
      : m_request(request),
        m_stop(stop),
        m_messages(messages),
        m_splitter(request.splitMinutes),
        m_progress(messages, request.progress) {
    m_writer.StopOn(stop);
  }

  int Run();

 private:
  class CWriteSink;

  int Fail(const std::string& message);
  bool CheckDocument();
  bool CheckOutput(const std::filesystem::path& final);
  bool StartStream();
  bool KeepsWhole(const CPart& part, bool last);
  bool StartPart();
  bool EndPart();
  bool WriteUnit(std::string_view name);
  bool WriterFailed();
  bool Split() const { return m_request.splitMinutes > 0 || m_request.splitChapters; }
  CTrackTags PartTags(size_t part, uint64_t& samples) const;
  int Finish(CWalkResult walk);
  void Discard();
  void KeepPartial();

  const CExportRequest& m_request;
  const volatile std::sig_atomic_t& m_stop;
  std::FILE* m_messages;
  CPartSplitter m_splitter;
  CProgressLine m_progress;
  CUnitSamples m_samples;
  CSoundFileWriter m_writer;
  struct stat m_document {};
  std::string m_strError;  // why the walk was ended, when it was for an error
  std::vector<CPart> m_parts;
  bool m_bPartOpen = false;
  bool m_bStream = false;  // to the standard output, written as it comes
  int m_nDigits = 3;
  int32_t m_nFirst = 0;
  int32_t m_nPages = 0;  // pages chosen
  int32_t m_nPagesDone = 0;
  uint64_t m_nPlanned = 0;
  uint64_t m_nWritten = 0;
  uint64_t m_nPartSamples = 0;
  CBookFacts m_facts;
  std::vector<uint64_t> m_partStarts;            // where each part starts, from the first pass
  std::vector<CChapterMark> m_marks;             // where each chapter starts, the same
  uint64_t m_nWaveRoom = MAX_WAVE_PART_SAMPLES;  // samples a WAVE part holds beside its tags
};

class CExport::CWriteSink final : public IUnitSink {
 public:
  explicit CWriteSink(CExport& e) : m_export(e) {}
  bool Unit(std::string_view name) override { return m_export.WriteUnit(name); }
  void PageDone(int32_t) override { ++m_export.m_nPagesDone; }

 private:
  CExport& m_export;
};

int CExport::Fail(const std::string& message) {
  m_progress.Break();
  std::fprintf(m_messages, "slogo-export: %s\n", message.c_str());
  std::fflush(m_messages);
  return 1;
}

bool CExport::CheckDocument() {
  const std::string name = m_request.document.string();
  if (::stat(m_request.document.c_str(), &m_document) != 0) {
    m_strError = "cannot read " + name + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(m_document.st_mode)) {
    m_strError = "cannot read " + name + ": not a regular file";
    return false;
  }
  const int fd = ::open(m_request.document.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    m_strError = "cannot read " + name + ": " + std::strerror(errno);
    return false;
  }
  ::close(fd);
  return true;
}

bool CExport::CheckOutput(const std::filesystem::path& final) {
  struct stat st;
  if (::stat(final.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      m_strError = "cannot write " + final.string() + ": it is a folder";
      return false;
    }
    // Only a file is replaced: a device, a pipe or a socket is left as it is.
    if (!S_ISREG(st.st_mode)) {
      m_strError = "cannot write " + final.string() +
                   ": not a regular file (- writes to the standard output)";
      return false;
    }
    if (st.st_dev == m_document.st_dev && st.st_ino == m_document.st_ino) {
      m_strError = "cannot write " + final.string() + ": it is the document itself";
      return false;
    }
  }
  return true;
}

bool CExport::StartStream() {
  const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  if (fd < 0 || !m_writer.Open(fd, m_request.format, true)) {
    m_strError = "cannot write to the standard output: " +
                 (fd < 0 ? std::string(std::strerror(errno)) : m_writer.Error());
    return false;
  }
  m_bPartOpen = true;
  return true;
}

// The tags of part `part` (0-based) and its length in samples.
CTrackTags CExport::PartTags(size_t part, uint64_t& samples) const {
  const uint64_t start = part < m_partStarts.size() ? m_partStarts[part] : 0;
  const uint64_t end = part + 1 < m_partStarts.size() ? m_partStarts[part + 1] : m_nPlanned;
  samples = end - start;
  CTrackTags tags;
  for (const std::string& author : m_facts.authors) {
    tags.artist += (tags.artist.empty() ? "" : ", ") + author;
  }
  tags.album = m_facts.title;
  tags.coverMime = m_facts.coverMime;
  tags.cover = m_facts.cover;
  // The part's chapters, and the one under way where it starts.
  const CChapterMark* under = nullptr;
  for (const CChapterMark& mark : m_marks) {
    if (mark.start < start) {
      under = &mark;
    } else if (mark.start < end) {
      tags.chapters.push_back({mark.title, mark.start - start});
    }
  }
  if (under != nullptr && (tags.chapters.empty() || tags.chapters.front().start > 0)) {
    tags.chapters.insert(tags.chapters.begin(), {under->title, 0});
  }
  // Speech before the first chapter is a chapter of the book's title: an
  // MP4 chapter track has no gaps, and every format says the same.
  if (!tags.chapters.empty() && tags.chapters.front().start > 0) {
    tags.chapters.insert(tags.chapters.begin(), {m_facts.title, 0});
  }
  const std::string number = std::to_string(part + 1);
  const std::string total = std::to_string(m_partStarts.size());
  if (m_request.splitChapters) {
    // Each part is a chapter, or what comes before the first.
    tags.title = !tags.chapters.empty() ? tags.chapters.front().title : m_facts.title;
  } else if (m_request.splitMinutes > 0) {
    tags.title = m_facts.title + " (" + number + "/" + total + ")";
  } else {
    tags.title = m_facts.title;
  }
  if (Split()) {
    tags.track = static_cast<int>(part + 1);
    tags.trackTotal = static_cast<int>(m_partStarts.size());
  }
  return tags;
}

bool CExport::StartPart() {
  if (m_bStream) return StartStream();
  const int index = static_cast<int>(m_parts.size()) + 1;
  uint64_t partSamples = 0;
  const CTrackTags tags = PartTags(m_parts.size(), partSamples);
  const std::filesystem::path final =
      m_request.splitChapters      ? ChapterPartPath(m_request.output, index, m_nDigits, tags.title)
      : m_request.splitMinutes > 0 ? PartPath(m_request.output, index, m_nDigits)
                                   : m_request.output;
  if (!CheckOutput(final)) return false;
  std::filesystem::path folder = final.parent_path();
  if (folder.empty()) folder = ".";
  // Hidden beside it, and no longer than a name can be: a long name is cut.
  std::string stem = final.filename().string();
  stem.resize(std::min<size_t>(stem.size(), NAME_MAX - std::strlen("..XXXXXX")));
  std::string name = (folder / ("." + stem + ".XXXXXX")).string();
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    m_strError = "cannot write in folder " + folder.string() + ": " + std::strerror(errno);
    return false;
  }
  // mkostemp makes the file private; the result gets a new file's usual mode.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  m_parts.push_back({final, name});
  if (!m_writer.Open(fd, m_request.format, false, &tags, partSamples)) {
    m_strError = "cannot write " + final.string() + ": " + m_writer.Error();
    return false;
  }
  m_bPartOpen = true;
  m_nPartSamples = 0;
  return true;
}

// Why the writer failed, in m_strError; left empty when the stream was cut
// by a stop signal, which is reported as the interruption. False.
bool CExport::WriterFailed() {
  if (m_bStream && m_writer.GaveUp()) return false;
  m_strError = "cannot write " +
               (m_bStream ? std::string("to the standard output") : m_parts.back().final.string()) +
               ": " + m_writer.Error();
  return false;
}

bool CExport::EndPart() {
  m_bPartOpen = false;
  return m_writer.Close() || WriterFailed();
}

bool CExport::WriteUnit(std::string_view name) {
  if (!m_bPartOpen && !StartPart()) return false;
  const std::vector<int16_t>& samples = m_samples.Of(name);
  if (m_request.format == EAudioFormat::Wav && m_nPartSamples + samples.size() > m_nWaveRoom) {
    // Only when the document grew after the first pass.
    m_strError =
        "cannot write " +
        (m_bStream ? std::string("to the standard output") : m_parts.back().final.string()) +
        ": longer than one WAVE file can hold";
    return false;
  }
  if (!m_writer.Write(samples.data(), samples.size())) return WriterFailed();
  m_nPartSamples += samples.size();
  m_nWritten += samples.size();
  // The part ends where the first pass saw the next one start.
  const size_t next = m_parts.size();
  if (!m_bStream && next < m_partStarts.size() && m_partStarts[next] == m_nWritten && !EndPart()) {
    return false;
  }
  m_progress.Update(m_nPagesDone, m_nPages, m_nWritten, m_nPlanned, false);
  return m_stop == 0;
}

void CExport::Discard() {
  if (m_bPartOpen) m_writer.Close();
  m_bPartOpen = false;
  for (const CPart& p : m_parts) ::unlink(p.temp.c_str());
}

// True when the WAVE file `fd` says it holds what it does: its RIFF size
// and its data chunk end at the file's end.
bool WaveSizesMatch(int fd) {
  struct stat st;
  uint8_t header[44];
  if (::fstat(fd, &st) != 0 || ::pread(fd, header, sizeof header, 0) != sizeof header) return false;
  auto le32 = [&](int at) {
    return uint32_t{header[at]} | uint32_t{header[at + 1]} << 8 | uint32_t{header[at + 2]} << 16 |
           uint32_t{header[at + 3]} << 24;
  };
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const uint64_t data = le32(40);
  return std::memcmp(header + 36, "data", 4) == 0 && le32(4) + uint64_t{8} >= size - 1 &&
         le32(4) + uint64_t{8} <= size + 1 && 44 + data <= size && 44 + data + 1 >= size;
}

bool CExport::KeepsWhole(const CPart& part, bool last) {
  // Parts before the last were closed whole; the last one, when a write
  // failed, only as a WAVE file whose sizes say what it holds.
  if (!last || !m_writer.CutShort()) return true;
  if (m_request.format != EAudioFormat::Wav) return false;
  const CFile file(part.temp);
  return file.Fd() >= 0 && WaveSizesMatch(file.Fd());
}

void CExport::KeepPartial() {
  if (m_bPartOpen) m_writer.Close();
  m_bPartOpen = false;
  for (const CPart& p : m_parts) {
    if (!KeepsWhole(p, &p == &m_parts.back())) {
      std::fprintf(m_messages, "slogo-export: cannot keep %s: it was cut short by the error\n",
                   p.final.c_str());
      ::unlink(p.temp.c_str());
    } else if (::rename(p.temp.c_str(), p.final.c_str()) == 0) {
      std::fprintf(m_messages, "slogo-export: kept %s\n", p.final.c_str());
    } else {
      std::fprintf(m_messages, "slogo-export: cannot keep %s: %s\n", p.final.c_str(),
                   std::strerror(errno));
      ::unlink(p.temp.c_str());
    }
  }
}

int CExport::Finish(CWalkResult walk) {
  bool closeFailed = false;
  if (walk.end == EWalkEnd::Done && m_bPartOpen && !EndPart()) {
    closeFailed = !m_strError.empty();
    // Otherwise a stop signal cut the stream's last bytes.
    if (!closeFailed) walk.end = EWalkEnd::Stopped;
  }
  if (closeFailed) {
    Fail(m_strError);
    // The last bytes are written at the close: a full disk met there leaves
    // what it leaves when met earlier.
    if (m_request.keepPartial && m_writer.CutShort()) {
      KeepPartial();
    } else {
      Discard();
    }
    return 1;
  }
  if (walk.end == EWalkEnd::Done) {
    m_progress.Update(m_nPagesDone, m_nPages, m_nWritten, m_nPlanned, true);
    if (m_bStream) {
      m_progress.Break();
      return 0;
    }
    for (const CPart& p : m_parts) {
      if (::rename(p.temp.c_str(), p.final.c_str()) != 0) {
        Fail("cannot write " + p.final.string() + ": " + std::strerror(errno));
        Discard();
        return 1;
      }
    }
    m_progress.Break();
    return 0;
  }

  int code = 1;
  if (walk.end == EWalkEnd::Unreadable) {
    Fail("cannot read " + m_request.document.string() + " at page " + std::to_string(walk.page) +
         ": it has gone or cannot be opened");
  } else if (!m_strError.empty()) {
    Fail(m_strError);
  } else {
    m_progress.Break();
    std::fprintf(m_messages, "slogo-export: interrupted at page %d\n", walk.page);
    code = 128 + static_cast<int>(m_stop);
  }
  if (m_bStream) {
    if (m_bPartOpen) EndPart();  // the stream ends where it was cut
    m_bPartOpen = false;
  } else if (m_request.keepPartial) {
    KeepPartial();
  } else {
    Discard();
  }
  return code;
}

int CExport::Run() {
  if (!CheckDocument()) return Fail(m_strError);
  m_bStream = m_request.output == "-";
  if (m_bStream && Split()) {
    return Fail("--split needs an output file, not the standard output");
  }
  if (m_bStream && m_request.format == EAudioFormat::M4b) {
    return Fail("M4B needs an output file, not the standard output (its index is written last)");
  }

  // The document is opened once, and its page index made once, for the page
  // count and both passes.
  CDocumentWalk walk(m_request.document, m_request.literal, &m_stop);
  if (const CWalkResult opened = walk.Open(); opened.end == EWalkEnd::Stopped) {
    return Finish(opened);
  } else if (opened.end != EWalkEnd::Done) {
    const std::string why =
        BookFormatOf(m_request.document) != EBookFormat::NotABook ? LastBookFailure() : "";
    return Fail("cannot read " + m_request.document.string() + (why.empty() ? "" : ": " + why));
  }
  // Its title, authors, cover and chapters, found beside the text the walk
  // has just read.
  m_facts = DocumentFacts(m_request.document);
  const int32_t count = walk.PageCount();
  const int32_t last = m_request.lastPage.value_or(count - 1);
  if (m_request.firstPage >= count || last >= count) {
    return Fail(RangeText(m_request.firstPage, m_request.lastPage) + " " +
                (m_request.lastPage && *m_request.lastPage == m_request.firstPage ? "is" : "are") +
                " outside " + m_request.document.string() + ", which has pages 0 to " +
                std::to_string(count - 1));
  }
  m_nFirst = m_request.firstPage;
  m_nPages = last - m_nFirst + 1;

  if (!m_bStream) {
    if (!Split() && !CheckOutput(m_request.output)) return Fail(m_strError);
    std::filesystem::path folder = m_request.output.parent_path();
    if (folder.empty()) folder = ".";
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) {
      return Fail("cannot write in folder " + folder.string() + ": " + std::strerror(errno));
    }
    if (!S_ISDIR(st.st_mode)) return Fail("cannot write in " + folder.string() + ": not a folder");
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
      return Fail("cannot write in folder " + folder.string() + ": " + std::strerror(errno));
    }
  }

  // First pass: the length of the speech and of each part.
  CPlanSink plan(m_splitter, m_facts.chapters, m_stop);
  const CWalkResult planned = walk.Walk(m_nFirst, last, plan);
  if (planned.end != EWalkEnd::Done) return Finish(planned);
  if (plan.m_nVoiced == 0) {
    const bool whole = m_nFirst == 0 && last == count - 1;
    return Fail((whole ? m_request.document.string() + " has"
                       : RangeText(m_nFirst, last) + " of " + m_request.document.string() +
                             (m_nPages == 1 ? " has" : " have")) +
                " nothing to voice: no Russian letters");
  }
  m_nPlanned = plan.m_nTotal;
  m_marks = std::move(plan.m_marks);
  m_partStarts = std::move(plan.m_partStarts);
  if (m_request.splitChapters) {
    if (m_marks.empty()) {
      return Fail(m_request.document.string() + " has no chapters" +
                  (m_nFirst == 0 && last == count - 1 ? "" : " in " + RangeText(m_nFirst, last)) +
                  " to split at; use --split MINUTES");
    }
    // One part before the first chapter, when the speech starts before it.
    m_partStarts.clear();
    if (m_marks.front().start > 0) m_partStarts.push_back(0);
    for (const CChapterMark& mark : m_marks) m_partStarts.push_back(mark.start);
    plan.m_nParts = static_cast<int>(m_partStarts.size());
    plan.m_nLongestPart = 0;
    for (size_t i = 0; i < m_partStarts.size(); ++i) {
      const uint64_t end = i + 1 < m_partStarts.size() ? m_partStarts[i + 1] : plan.m_nTotal;
      plan.m_nLongestPart = std::max(plan.m_nLongestPart, end - m_partStarts[i]);
    }
  }
  // A WAVE file's tags count in its 32-bit size too: room for the longest.
  uint64_t tagBytes = 256;
  for (const CChapterMark& mark : m_marks) tagBytes += 64 + mark.title.size();
  uint64_t partSamples = 0;
  tagBytes += TagBytesAtMost(PartTags(0, partSamples));
  m_nWaveRoom = MAX_WAVE_PART_SAMPLES - std::min(MAX_WAVE_PART_SAMPLES, tagBytes);
  if (m_request.format == EAudioFormat::Wav && plan.m_nLongestPart > m_nWaveRoom) {
    char hours[32];
    std::snprintf(hours, sizeof hours, "%.1f",
                  static_cast<double>(plan.m_nLongestPart) / (60.0 * SAMPLES_PER_MINUTE));
    return Fail("the speech of " + RangeText(m_nFirst, last) + " lasts " + hours +
                " hours, longer than one WAVE file can hold (about 54); use --split, --pages or "
                "another format");
  }
  m_nDigits = std::max(3, static_cast<int>(std::to_string(plan.m_nParts).size()));

  // Second pass: the same units, written.
  CWriteSink sink(*this);
  m_progress.Update(0, m_nPages, 0, m_nPlanned, true);
  return Finish(walk.Walk(m_nFirst, last, sink));
}

}  // namespace

std::filesystem::path PartPath(const std::filesystem::path& output, int index, int digits) {
  std::string number = std::to_string(index);
  if (static_cast<int>(number.size()) < digits) {
    number.insert(0, static_cast<size_t>(digits) - number.size(), '0');
  }
  return output.parent_path() /
         (output.stem().string() + "-" + number + output.extension().string());
}

std::string SafeFileName(std::string_view title, size_t maxBytes) {
  std::string name;
  for (const char c : title) {
    const auto u = static_cast<unsigned char>(c);
    const char made = c == '/' ? '-' : (u < 0x20 || u == 0x7F) ? ' ' : c;
    if (made == ' ' && (name.empty() || name.back() == ' ')) continue;
    if (made == '.' && name.empty()) continue;
    name += made;
  }
  if (name.size() > maxBytes) {
    size_t cut = maxBytes;
    // Back to the start of the UTF-8 character the cut falls in.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

std::filesystem::path ChapterPartPath(const std::filesystem::path& output, int index, int digits,
                                      std::string_view title) {
  std::string number = std::to_string(index);
  if (static_cast<int>(number.size()) < digits) {
    number.insert(0, static_cast<size_t>(digits) - number.size(), '0');
  }
  // Room for the number, the extension and the hidden name it is written
  // under first, within the file system's 255 bytes.
  constexpr size_t MAX_TITLE_BYTES = 160;
  const std::string safe = SafeFileName(title, MAX_TITLE_BYTES);
  return output.parent_path() /
         (number + (safe.empty() ? "" : " " + safe) + output.extension().string());
}

int RunExport(const CExportRequest& request, const volatile std::sig_atomic_t& stop,
              std::FILE* messages) {
  CExport job(request, stop, messages);
  return job.Run();
}
