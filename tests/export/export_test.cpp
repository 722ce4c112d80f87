// slogo-export: the page ranges and formats it takes, and the built tool run
// as a user runs it: the pages it voices, its parts, its formats, its errors
// and its interruption.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "document/page.h"
#include "export/export_options.h"
#include "tests/export/export_files.h"

namespace {

using namespace std::chrono_literals;

// A Windows-1251 document of `pages` pages, the last one part full.
std::string Book(int pages) {
  // One Windows-1251 byte stands for one character, so the character count is also the file size.
  // Book(4) is three full pages of PAGE_SIZE characters and 200 more, which makes pages 0 to 3;
  // Book(1) is just the 200.
  return Cp1251(RepeatText(RussianText(), static_cast<size_t>(pages - 1) * PAGE_SIZE + 200));
}

// Each test gets a folder of its own. Documents lie directly in it and exports go to its "out"
// folder, so a listing of "out" shows exactly what the tool left there, hidden files included.
class ExportTool : public ::testing::Test {
 protected:
  ExportTool() {
    // The process id keeps test processes running at the same time apart, and the counter keeps
    // the tests of one process apart. A folder left behind under a reused id is removed first,
    // since old files would spoil the checks of folder contents.
    m_dir = std::filesystem::temp_directory_path() /
            ("slogo-export-test-" + std::to_string(::getpid()) + "-" + std::to_string(++s_n));
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir / "out");
  }
  ~ExportTool() override {
    // A mount point cannot be removed as a folder, so the unmount has to come before remove_all.
    // MNT_DETACH takes the mount out of the tree even if something still holds it open.
    if (m_bMounted) ::umount2((m_dir / "out").c_str(), MNT_DETACH);
    std::filesystem::remove_all(m_dir);
  }

  std::string Write(const std::string& name, const std::string& bytes) {
    const auto file = m_dir / name;
    // The stream is a temporary, closed and flushed at the end of this statement, so the tool
    // started next reads the whole document. Writing to the same name again replaces the contents.
    std::ofstream(file, std::ios::binary) << bytes;
    return file.string();
  }
  std::string Out(const std::string& name) { return (m_dir / "out" / name).string(); }

  // Exports and expects success; the file's samples.
  std::vector<uint8_t> ExportWave(std::vector<std::string> args) {
    // The output file has to be the last argument, because args.back() is read afterwards. The
    // checks here do not stop the test: after a failed run the samples come back empty if no WAVE
    // file was written, and callers that need some assert it themselves.
    const CRunResult run = RunExportTool(args);
    EXPECT_EQ(run.exitCode, 0) << run.stdErr;
    EXPECT_EQ(run.stdErr, "");
    return ReadWave8(args.back());
  }

  // Shared by all the tests of the process, while gtest builds a new fixture object for each one;
  // a plain member would start at 0 every time.
  static inline int s_n = 0;
  std::filesystem::path m_dir;
  bool m_bMounted = false;
};

TEST(ExportOptions, PageRanges) {
  struct Case {
    const char* text;
    bool ok;
    int32_t first;
    std::optional<int32_t> last;
  };
  // An absent last page means "to the end" and an absent first page means 0, so "-5" is pages 0 to
  // 5 and no negative number. 2147483647 is the largest int32_t; one more must be refused, not
  // wrapped round to a negative page.
  const Case cases[] = {
      {"10-20", true, 10, 20},      {"0-", true, 0, std::nullopt},
      {"-5", true, 0, 5},           {"7", true, 7, 7},
      {"3-3", true, 3, 3},          {"2147483647", true, INT32_MAX, INT32_MAX},
      {"", false, 0, {}},           {"-", false, 0, {}},
      {"5-3", false, 0, {}},        {"a", false, 0, {}},
      {"1-b", false, 0, {}},        {"+1", false, 0, {}},
      {"1--2", false, 0, {}},       {" 1", false, 0, {}},
      {"2147483648", false, 0, {}},
  };
  for (const Case& c : cases) {
    CPageRange r;
    EXPECT_EQ(ParsePageRange(c.text, r), c.ok) << '"' << c.text << '"';
    // Nothing is asked of the range after a refusal, so a parser may leave it half filled.
    if (!c.ok) continue;
    EXPECT_EQ(r.first, c.first) << c.text;
    EXPECT_EQ(r.last, c.last) << c.text;
  }
}

TEST(ExportOptions, FormatFollowsTheExtension) {
  struct Case {
    const char* path;
    std::optional<EAudioFormat> format;
  };
  // Letter case does not matter, and only what follows the last dot counts: "x.wav.part" has the
  // extension "part" and so no format. A bare "wav" is a name without an extension, not a format.
  const Case cases[] = {
      {"книга.wav", EAudioFormat::Wav},
      {"a/b.FLAC", EAudioFormat::Flac},
      {"x.ogg", EAudioFormat::Ogg},
      {"x.oga", EAudioFormat::Ogg},
      {"x.Mp3", EAudioFormat::Mp3},
      {"книга.m4b", EAudioFormat::M4b},
      {"x.txt", std::nullopt},
      {"wav", std::nullopt},
      {"x.", std::nullopt},
      {"x.wav.part", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(AudioFormatFromPath(c.path), c.format) << c.path;
}

TEST_F(ExportTool, PagesAtBothEndsJoinToTheWhole) {
  const std::string book = Write("book.txt", Book(4));  // pages 0..3
  const auto whole = ExportWave({book, Out("whole.wav")});
  const auto first = ExportWave({"--pages", "0-0", book, Out("first.wav")});
  const auto middle = ExportWave({"--pages=1-2", book, Out("middle.wav")});
  const auto last = ExportWave({"-p", "3-", book, Out("last.wav")});
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(last.empty());
  std::vector<uint8_t> joined = first;
  // The parts must be appended in page order. Equality with the whole shows that a page border
  // neither drops nor doubles a sample, and that no silence is added where an export starts or
  // ends.
  joined.insert(joined.end(), middle.begin(), middle.end());
  joined.insert(joined.end(), last.begin(), last.end());
  EXPECT_TRUE(joined == whole) << joined.size() << " samples joined, " << whole.size() << " whole";
  // The short forms must select the same pages as the long ones: "3" equals "3-" because page 3 is
  // the last, and "-0" equals "0-0".
  EXPECT_TRUE(ExportWave({"--pages", "3", book, Out("3.wav")}) == last);
  EXPECT_TRUE(ExportWave({"--pages", "-0", book, Out("0.wav")}) == first);
  EXPECT_FALSE(ExportWave({"--literal", "-p", "0-0", book, Out("literal.wav")}) == first);
}

// At a speed the export is the stretched units, about 1/speed as long;
// at 1 it is the recordings.
TEST_F(ExportTool, SpeedShortensTheSpeech) {
  const std::string book = Write("book.txt", Book(2));
  const auto normal = ExportWave({book, Out("normal.wav")});
  ASSERT_FALSE(normal.empty());
  EXPECT_TRUE(ExportWave({"--speed", "1", book, Out("one.wav")}) == normal);
  for (const char* speed : {"0.75", "1.5", "2.5"}) {
    const auto faster = ExportWave({"--speed", speed, book, Out(std::string(speed) + ".wav")});
    // A speed below 1 lengthens the speech, in spite of the name of the variable above: 300000
    // samples become about 400000 at 0.75 and about 120000 at 2.5. The 8% margin then allows
    // 110400 to 129600 for the latter.
    const double want = double(normal.size()) / std::stod(speed);
    // Pauses shrink less than speech.
    EXPECT_NEAR(double(faster.size()), want, want * 0.08) << speed;
  }
}

TEST_F(ExportTool, SplitPartsAreNumberedAndJoinToTheWhole) {
  const std::string book = Write("book.txt", Book(6));  // about four minutes
  const auto whole = ExportWave({book, Out("whole.wav")});
  const CRunResult run = RunExportTool({"--split", "1", book, Out("book.wav")});
  ASSERT_EQ(run.exitCode, 0) << run.stdErr;

  // 22050 samples a second for 60 seconds are 1323000 samples. As the samples are 8-bit mono, this
  // is also a number of bytes.
  const size_t minute = size_t{RECORDING_RATE} * 60;
  const auto pause = RecordingSamples(*FindRecording("NA"));
  const auto stop = RecordingSamples(*FindRecording("NA2"));
  std::set<std::string> expected{"whole.wav"};
  std::vector<uint8_t> joined;
  int parts = 0;
  while (std::filesystem::exists(Out("book-00" + std::to_string(parts + 1) + ".wav"))) ++parts;
  // Counting stops at the first missing number. The names are made as "book-00" and one digit,
  // which fits parts 1 to 9 only; a file under any other name is caught by the comparison of the
  // whole folder below.
  ASSERT_GE(parts, 3);
  ASSERT_LE(parts, 9);
  for (int i = 1; i <= parts; ++i) {
    const std::string name = "book-00" + std::to_string(i) + ".wav";
    expected.insert(name);
    const auto part = ReadWave8(Out(name));
    joined.insert(joined.end(), part.begin(), part.end());
    // The last part holds whatever is left, so it may be shorter than a minute and has no pause to
    // end with. Its samples are joined before the loop ends.
    if (i == parts) break;
    // The split length is a lower bound: a part goes on past the minute until a pause lets it end.
    // Two minutes is a generous upper bound, which would be broken if pauses were missed.
    EXPECT_GE(part.size(), minute) << name;
    EXPECT_LT(part.size(), 2 * minute) << name;
    // No word cut: each part ends with a pause.
    auto endsWith = [&](std::span<const uint8_t> tail) {
      // The sizes are compared first, because for a part shorter than the tail the iterator would
      // point before its beginning.
      return part.size() >= tail.size() &&
             std::equal(tail.begin(), tail.end(), part.end() - static_cast<long>(tail.size()));
    };
    EXPECT_TRUE(endsWith(pause) || endsWith(stop)) << name;
  }
  // An exact match of names also rules out an unnumbered book.wav and hidden temporary files.
  EXPECT_EQ(FolderNames(m_dir / "out"), expected);
  EXPECT_TRUE(joined == whole) << joined.size() << " samples in the parts, " << whole.size();
}

TEST_F(ExportTool, FlacIsExactAndLossyFormatsLastAsLong) {
  const std::string book = Write("book.txt", Book(2));
  const auto wave = ExportWave({book, Out("book.wav")});
  // Thirty seconds are 661500 samples, so the 1% allowed to the lossy formats below is at least
  // 6615 samples, about 0.3 s. Encoders work in whole frames and may pad the ends, which would be
  // a large share of a very short export.
  ASSERT_GT(wave.size(), size_t{RECORDING_RATE} * 30);
  for (const char* ext : {"flac", "ogg", "mp3"}) {
    const std::string out = Out(std::string("book.") + ext);
    const CRunResult run = RunExportTool({book, out});
    ASSERT_EQ(run.exitCode, 0) << ext << ": " << run.stdErr;
    EXPECT_EQ(run.stdErr, "") << ext << ": no progress line when not on a terminal";
    const CDecoded d = Decode(out);
    EXPECT_EQ(d.info.samplerate, static_cast<int>(RECORDING_RATE)) << ext;
    EXPECT_EQ(d.info.channels, 1) << ext;
    if (std::string(ext) == "flac") {
      // The mask leaves the sample encoding and drops the container type. The 8-bit source must
      // stay 8-bit in FLAC; storing it at 16 bits would decode to the same values and go unnoticed
      // by the next check.
      EXPECT_EQ(d.info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_S8);
      // The decoder gives 16-bit values, so the WAVE samples are brought to the same scale first:
      // 128 is silence and becomes 0, and 200 becomes (200 - 128) * 256 = 18432.
      EXPECT_TRUE(d.samples == Widen(wave)) << "FLAC decodes to other samples";
    } else {
      EXPECT_NEAR(static_cast<double>(d.samples.size()), static_cast<double>(wave.size()),
                  0.01 * static_cast<double>(wave.size()))
          << ext;
    }
  }
  // --format wins over the extension.
  const CRunResult run = RunExportTool({"--format", "flac", book, Out("book.snd")});
  ASSERT_EQ(run.exitCode, 0) << run.stdErr;
  EXPECT_TRUE(Decode(Out("book.snd")).samples == Widen(wave));
}

TEST_F(ExportTool, ErrorsExitWithOneAndLeaveNoFile) {
  const std::string book = Write("book.txt", Book(4));
  // Some 60 hours of speech (about 41 s a page): more than one WAVE file holds.
  const std::string longBook = Write("long.txt", Book(5300));
  const std::string empty = Write("empty.txt", "");
  const std::string broken = Write("broken.fb2", "<FictionBook><body>\n<p>а</body></FictionBook>");
  const std::string latin = Write("latin.txt", std::string(900, 'a') + " 12345, hello.");
  // Page 0 Russian, page 1 only Latin letters and digits.
  const std::string mixed = Write(
      "mixed.txt", Cp1251(RepeatText(RussianText(), PAGE_SIZE)) + std::string(PAGE_SIZE, 'x'));
  // The folder and the pipe are made before the list of names is taken, so they belong to the
  // expected state of "out" and must still be there after every case.
  std::filesystem::create_directories(m_dir / "out" / "folder.wav");
  ASSERT_EQ(::mkfifo(Out("pipe.wav").c_str(), 0644), 0);
  // A device of its own (/dev/null's numbers), which the export must not replace.
  const bool device = ::mknod(Out("null.wav").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  };
  // The message is only a part of the expected line, so that paths and system texts need not be
  // spelled out in full. Making a device node needs privileges; where that failed, the device row
  // uses the pipe again, which has to give the same words.
  const Case cases[] = {
      {"no arguments", {}, "a document and an output file are needed"},
      {"one argument", {book}, "a document and an output file are needed"},
      {"three arguments", {book, Out("a.wav"), Out("b.wav")}, "too many arguments"},
      {"unknown option", {"--fast", book, Out("a.wav")}, "bad option --fast"},
      {"option without its value", {book, Out("a.wav"), "--pages"}, "--pages needs a value"},
      {"bad range", {"--pages", "3-1", book, Out("a.wav")}, "bad page range \"3-1\""},
      {"bad split", {"--split", "0", book, Out("a.wav")}, "bad --split \"0\""},
      {"split by a word not known",
       {"--split", "chapters", book, Out("a.wav")},
       "bad --split \"chapters\" (chapter, or whole minutes"},
      {"split by chapter, none there",
       {"--split", "chapter", book, Out("a.wav")},
       book + " has no chapters to split at"},
      {"speed too high", {"--speed", "3", book, Out("a.wav")}, "bad --speed \"3\""},
      {"speed between steps", {"--speed", "1.33", book, Out("a.wav")}, "bad --speed \"1.33\""},
      {"speed with a comma", {"--speed", "1,5", book, Out("a.wav")}, "bad --speed \"1,5\""},
      {"missing document",
       {Out("none.txt"), Out("a.wav")},
       "cannot read " + Out("none.txt") + ": No such file or directory"},
      {"document is a folder", {m_dir.string(), Out("a.wav")}, "not a regular file"},
      {"first page past the end",
       {"--pages", "4-", book, Out("a.wav")},
       "pages 4- are outside " + book + ", which has pages 0 to 3"},
      {"last page past the end", {"--pages", "2-9", book, Out("a.wav")}, "pages 2-9 are outside"},
      {"one page past the end", {"-p", "4", book, Out("a.wav")}, "page 4 is outside"},
      {"no such output folder",
       {book, Out("none/a.wav")},
       "cannot write in folder " + Out("none") + ": No such file"},
      {"output is a folder", {book, Out("folder.wav")}, "it is a folder"},
      {"unknown extension", {book, Out("a.aiff")}, "unknown format of " + Out("a.aiff")},
      {"unknown --format", {"--format", "aiff", book, Out("a.aiff")}, "unknown format \"aiff\""},
      {"output is the document", {"--format", "wav", book, book}, "it is the document itself"},
      {"too long for WAVE", {longBook, Out("a.wav")}, "longer than one WAVE file can hold"},
      {"output is a pipe",
       {book, Out("pipe.wav")},
       "cannot write " + Out("pipe.wav") + ": not a regular file"},
      {"output is a device",
       {book, device ? Out("null.wav") : Out("pipe.wav")},
       ": not a regular file"},
      {"split to the standard output",
       {"-f", "wav", "--split", "1", book, "-"},
       "--split needs an output file"},
      {"M4B to the standard output", {"-f", "m4b", book, "-"}, "M4B needs an output file"},
      {"empty document", {empty, Out("a.wav")}, empty + " has nothing to voice"},
      {"broken book",
       {broken, Out("a.wav")},
       "cannot read " + broken + ": malformed XML at line 2: Opening and ending tag mismatch"},
      {"no Russian letters", {latin, Out("a.wav")}, latin + " has nothing to voice"},
      {"a page with no Russian letters",
       {"-p", "1", mixed, Out("a.wav")},
       "page 1 of " + mixed + " has nothing to voice"},
  };
  // Taken once, before the first run, so a file left by any case also fails the cases that follow
  // it.
  const auto before = FolderNames(m_dir / "out");
  for (const Case& c : cases) {
    const CRunResult run = RunExportTool(c.args);
    EXPECT_EQ(run.exitCode, 1) << c.name;
    // Searching backwards from position 0 can match only at the very start, so this checks the
    // prefix without scanning the rest of the text.
    EXPECT_EQ(run.stdErr.rfind("slogo-export: ", 0), 0u) << c.name << ": " << run.stdErr;
    EXPECT_NE(run.stdErr.find(c.message), std::string::npos)
        << c.name << ": expected \"" << c.message << "\" in: " << run.stdErr;
    // One line feed means one message: no usage text after it and no second error caused by the
    // first.
    EXPECT_EQ(std::count(run.stdErr.begin(), run.stdErr.end(), '\n'), 1) << c.name;
    EXPECT_EQ(FolderNames(m_dir / "out"), before) << c.name;
  }
  // One of the cases names the document as its own output; opening it for writing before the check
  // would have cut it to nothing.
  EXPECT_EQ(std::filesystem::file_size(book), Book(4).size()) << "the document was touched";
  EXPECT_TRUE(std::filesystem::is_fifo(Out("pipe.wav")));
  if (device) EXPECT_TRUE(std::filesystem::is_character_file(Out("null.wav")));
}

TEST_F(ExportTool, DashStreamsToStandardOutputThroughAPipe) {
  const std::string book = Write("book.txt", Book(2));
  const auto wave = ExportWave({book, Out("book.wav")});
  ASSERT_FALSE(wave.empty());
  for (const std::string format : {"wav", "flac", "ogg", "mp3"}) {
    const std::string out = Out("stream." + format);
    // The shell gets the tool as $0, then the format, the document and the result file. Without
    // pipefail the status would be that of cat, which succeeds even when the tool fails. The pipe
    // matters because an encoder cannot seek back in it to fill in its header.
    const CRunResult run =
        RunProgram({"/bin/bash", "-c", "set -o pipefail; \"$0\" -f \"$1\" \"$2\" - | cat > \"$3\"",
                    SLOGO_EXPORT_BINARY, format, book, out},
                   {}, 60s);
    ASSERT_EQ(run.exitCode, 0) << format << ": " << run.stdErr;
    EXPECT_EQ(run.stdErr, "") << format;
    if (format == "wav") {
      // ReadWave8 would report this stream as a cut data chunk, since its size field claims
      // 4294967295 bytes. The bytes are therefore read directly: the header is 12 bytes of RIFF,
      // 24 of the format chunk and 8 of the data chunk's start, 44 in all.
      std::ifstream in(out, std::ios::binary);
      const std::string bytes{std::istreambuf_iterator<char>(in), {}};
      ASSERT_GT(bytes.size(), 44u);
      EXPECT_EQ(bytes.substr(4, 4), "\xFF\xFF\xFF\xFF") << "RIFF size of a stream";
      EXPECT_EQ(bytes.substr(36, 8), "data\xFF\xFF\xFF\xFF") << "data size of a stream";
      EXPECT_TRUE(std::vector<uint8_t>(bytes.begin() + 44, bytes.end()) == wave);
      continue;
    }
    const CDecoded d = Decode(out);
    if (format == "flac") {
      EXPECT_TRUE(d.samples == Widen(wave)) << "FLAC streamed other samples";
    } else if (format == "mp3") {
      // The file's first frame holds its totals, which a stream leaves out
      // (a silent frame in its place); every frame after it is the same.
      ASSERT_EQ(RunExportTool({book, Out("book.mp3")}).exitCode, 0);
      std::ifstream a(out, std::ios::binary), b(Out("book.mp3"), std::ios::binary);
      const std::string streamed{std::istreambuf_iterator<char>(a), {}};
      std::string file{std::istreambuf_iterator<char>(b), {}};
      // The file starts with its ID3v2 tag (title, genre), which a stream
      // has not: its size is the header's four 7-bit bytes.
      ASSERT_EQ(file.compare(0, 3, "ID3"), 0) << "the MP3 file has no ID3v2 tag";
      size_t tag = 10;
      // Seven bits come from each byte, the highest first: bytes 0, 0, 2, 1 give 2 * 128 + 1 =
      // 257, and with the 10 bytes of the header itself 267 are removed.
      for (int i = 6; i < 10; ++i) tag += size_t{static_cast<uint8_t>(file[i])} << (7 * (9 - i));
      file.erase(0, tag);
      ASSERT_EQ(streamed.size(), file.size());
      // Starting at byte 1024 skips the differing first frame with room to spare. A Layer III
      // frame at 22050 Hz takes 72 * bit rate / 22050 bytes, about 522 even at 160 kbit/s.
      EXPECT_EQ(streamed.substr(1024), file.substr(1024));
    } else {
      EXPECT_NEAR(static_cast<double>(d.samples.size()), static_cast<double>(wave.size()),
                  0.01 * static_cast<double>(wave.size()))
          << format;
    }
  }
}

TEST_F(ExportTool, EndSignalActsWhileTheStreamsReaderTakesNothing) {
  const std::string book = Write("book.txt", Book(40));
  const auto fifo = m_dir / "stream";
  // The pipe lies beside the "out" folder, not in it, so "out" must stay empty throughout.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  const struct Case {
    const char* format;
    int signo;
  } cases[] = {{"ogg", SIGINT}, {"wav", SIGTERM}, {"flac", SIGHUP}, {"mp3", SIGINT}};
  for (const Case& c : cases) {
    // Held open and never read: the pipe fills and the exporter's write waits.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // Opening a FIFO for reading without O_NONBLOCK would wait for a writer that is not started
    // yet. With this end already open, the shell's redirection into the FIFO does not wait either.
    ASSERT_GE(reader, 0) << std::strerror(errno);
    // exec puts the tool in the place of bash under the same process id, so the signal sent to
    // Pid() reaches the tool and not a shell waiting for it.
    CProcess process({"/bin/bash", "-c", "exec \"$0\" \"$1\" - --format \"$2\" > \"$3\"",
                      SLOGO_EXPORT_BINARY, book, c.format, fifo.string()},
                     {});
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    int queued = 0;
    // FIONREAD tells how many bytes wait in the pipe without taking any. The mark is 49152 bytes,
    // under the usual Linux capacity of 65536, so it can be reached although nothing is read.
    while (queued < 48 * 1024 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
      ::ioctl(reader, FIONREAD, &queued);
    }
    ASSERT_GE(queued, 48 * 1024) << c.format << ": the pipe did not fill";
    std::this_thread::sleep_for(300ms);  // the write surely waits now
    ::kill(process.Pid(), c.signo);
    // The reader is closed only after this wait. Closing it earlier would make the blocked write
    // fail and end the tool for another reason than the signal.
    const CRunResult run = process.Wait(2s);
    ::close(reader);
    EXPECT_FALSE(run.timedOut) << c.format << ": the signal was not acted on within 2 s";
    // The shell's convention for an end by signal: 130 for SIGINT, 143 for SIGTERM and 129 for
    // SIGHUP.
    EXPECT_EQ(run.exitCode, 128 + c.signo) << c.format << ": " << run.stdErr;
    EXPECT_EQ(run.stdErr.rfind("slogo-export: interrupted at page ", 0), 0u) << run.stdErr;
    EXPECT_EQ(std::count(run.stdErr.begin(), run.stdErr.end(), '\n'), 1) << run.stdErr;
    EXPECT_EQ(FolderNames(m_dir), (std::set<std::string>{"book.txt", "out", "stream"}));
    EXPECT_EQ(FolderNames(m_dir / "out"), std::set<std::string>{});
  }
}

TEST_F(ExportTool, LongestNameThatFitsIsWritten) {
  const std::string book = Write("book.txt", Book(1));
  // While an export runs, its hidden file is called a dot, the output name, a dot and more, as the
  // interruption tests rely on. For this name that would be at least 256 bytes, over the limit, so
  // the tool must cope without the full name in it.
  const std::string name = std::string(250, 'k') + ".wav";  // 254 bytes, NAME_MAX is 255
  const CRunResult run = RunExportTool({book, Out(name)});
  ASSERT_EQ(run.exitCode, 0) << run.stdErr;
  EXPECT_EQ(FolderNames(m_dir / "out"), std::set<std::string>{name});
}

TEST_F(ExportTool, MessagesReaderGoneThenInterruptedStillCleansUp) {
  const std::string book = Write("book.txt", Book(40));
  // Standard error a pipe whose reader has ended.
  CProcess process({"/bin/bash", "-c", "exec \"$0\" \"$1\" \"$2\" 2> >(exit 0)",
                    SLOGO_EXPORT_BINARY, book, Out("book.flac")},
                   {});
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  for (bool started = false; !started && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(5ms);
    for (const auto& e : std::filesystem::directory_iterator(m_dir / "out")) {
      // The hidden file shows that the export has begun, so the signal comes in the middle of the
      // work and there is something to clean up.
      started |= e.path().filename().string().rfind(".book.flac.", 0) == 0;
    }
  }
  std::this_thread::sleep_for(100ms);  // the reader of standard error has surely gone
  ::kill(process.Pid(), SIGINT);
  const CRunResult run = process.Wait(20s);
  // Writing to a pipe without a reader raises SIGPIPE, which by default ends a process at once,
  // before it can remove its file. The interruption has to be reported as 130 all the same, though
  // its message can reach nobody.
  EXPECT_EQ(run.exitCode, 128 + SIGINT) << "ended by a signal";
  EXPECT_EQ(FolderNames(m_dir / "out"), std::set<std::string>{});
}

TEST_F(ExportTool, InterruptActsDuringTheFirstScanOfAHugeDocument) {
  // 64 GiB of nothing but zero bytes (sparse): valid UTF-8 to its end, so
  // its page index takes a scan of all of it, about a minute.
  const auto document = m_dir / "huge.txt";
  std::ofstream(document) << "";
  // The file must exist before it can be resized, hence the empty write. 64 << 30 is 68719476736,
  // which does not fit in 32 bits, so the shift is done on a uint64_t.
  std::filesystem::resize_file(document, uint64_t{64} << 30);
  CProcess process({SLOGO_EXPORT_BINARY, document.string(), Out("huge.ogg")}, {});
  std::this_thread::sleep_for(300ms);
  ::kill(process.Pid(), SIGINT);
  const CRunResult run = process.Wait(5s);
  EXPECT_FALSE(run.timedOut) << "SIGINT was not acted on within 5 s";
  EXPECT_EQ(run.exitCode, 128 + SIGINT) << run.stdErr;
  EXPECT_EQ(FolderNames(m_dir / "out"), std::set<std::string>{});
}

TEST_F(ExportTool, FullDiskKeepsTheOldFileAndLeavesNoPartial) {
  const auto out = m_dir / "out";
  if (::mount("tmpfs", out.c_str(), "tmpfs", 0, "size=128k,mode=0755") != 0) {
    GTEST_SKIP() << "no tmpfs (" << std::strerror(errno) << ")";
  }
  // Set as soon as the mount succeeds, so the destructor unmounts it even when an assertion below
  // leaves the test early.
  m_bMounted = true;
  struct Case {
    const char* file;
    bool keep;
    int pages = 4;  // a few MB of WAVE, 600 KB of Ogg
  };
  // Every encoder: one of them once closed a file cut short as if complete.
  const Case cases[] = {
      {"book.wav", false},
      {"book.flac", false},
      {"book.ogg", false},
      {"book.mp3", false},
      {"book.wav", true},
      {"book.ogg", true},
      // Under a megabyte of WAVE: the disk fills at the close, when the
      // last of the samples are written.
      {"book.wav", true, 1},
  };
  for (const Case& c : cases) {
    const std::string book = Write("book.txt", Book(c.pages));
    std::filesystem::remove_all(out / c.file);
    // The old file has to survive a failed export, so the tool may replace it only once the new
    // one is complete. It is written anew for each case because the previous case ends by removing
    // it.
    std::ofstream(out / c.file) << "the old export";
    std::vector<std::string> args{book, Out(c.file)};
    if (c.keep) args.insert(args.begin(), "--keep-partial");
    const CRunResult run = RunExportTool(args);
    EXPECT_EQ(run.exitCode, 1) << c.file;
    EXPECT_NE(run.stdErr.find("slogo-export: cannot write " + Out(c.file) +
                              ": No space left on device\n"),
              std::string::npos)
        << run.stdErr;
    EXPECT_EQ(FolderNames(out), std::set<std::string>{c.file}) << c.file;
    std::ifstream in(out / c.file);
    const std::string kept{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (c.keep && std::string(c.file) == "book.wav") {
      // Kept, and its sizes say what it holds.
      EXPECT_NE(run.stdErr.find("slogo-export: kept " + Out(c.file)), std::string::npos);
      const std::vector<uint8_t> samples = ReadWave8(out / c.file);
      // ReadWave8 goes by the size written in the data chunk. With the 44 bytes of header this
      // must make up the whole file, so the header was corrected to the samples that really
      // reached the disk.
      EXPECT_EQ(samples.size() + 44, kept.size()) << "sizes of the kept file";
      // Written beside the small file system, not on it, so this export has room to finish.
      const std::vector<uint8_t> whole = ExportWave({book, (m_dir / "whole.wav").string()});
      // This has to stop the test on failure: std::equal below reads as many samples from the
      // whole as the kept file has, and would run past its end if the kept file were longer.
      ASSERT_LT(samples.size(), whole.size()) << "the disk did not fill";
      EXPECT_TRUE(std::equal(samples.begin(), samples.end(), whole.begin()))
          << "the kept file is not the start of the speech (pages " << c.pages << ")";
    } else if (c.keep) {
      // Its last pages cut: not kept, and the old file stays.
      EXPECT_NE(run.stdErr.find("slogo-export: cannot keep " + Out(c.file)), std::string::npos)
          << run.stdErr;
      EXPECT_EQ(kept, "the old export") << c.file;
    } else {
      EXPECT_EQ(kept, "the old export") << c.file;
    }
    // Gives the room on the small file system back, so the next case starts with an empty disk.
    std::filesystem::remove(out / c.file);
  }
}

TEST_F(ExportTool, InterruptRemovesThePartialFileOrKeepsItValid) {
  const std::string book = Write("book.txt", Book(40));  // some 27 minutes of speech
  // The reference is made as WAVE and widened to 16 bits, the form in which the FLAC file is
  // decoded below. It stays in "out", so the expected folder contents include it.
  const auto whole = Widen(ExportWave({book, Out("whole.wav")}));
  for (const bool keep : {false, true}) {
    std::vector<std::string> argv{SLOGO_EXPORT_BINARY, book, Out("book.flac")};
    if (keep) argv.insert(argv.begin() + 1, "--keep-partial");
    CProcess process(argv, {});
    // Interrupted once the hidden file has some speech in it.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (bool started = false; !started && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(5ms);
      for (const auto& e : std::filesystem::directory_iterator(m_dir / "out")) {
        // The size is asked only for a matching name. More than 20000 bytes means that encoded
        // speech is already on the disk, so the case that keeps the file has something to keep.
        started |= e.path().filename().string().rfind(".book.flac.", 0) == 0 &&
                   std::filesystem::file_size(e.path()) > 20000;
      }
    }
    ::kill(process.Pid(), SIGINT);
    const CRunResult run = process.Wait(20s);
    EXPECT_EQ(run.exitCode, 128 + SIGINT) << run.stdErr;
    EXPECT_NE(run.stdErr.find("slogo-export: interrupted at page "), std::string::npos)
        << run.stdErr;
    if (!keep) {
      EXPECT_EQ(FolderNames(m_dir / "out"), std::set<std::string>{"whole.wav"});
      continue;
    }
    // The kept part has moved to its final name and no hidden file remains. The exit status is
    // that of an interruption in both cases, so --keep-partial does not turn it into a success.
    EXPECT_EQ(FolderNames(m_dir / "out"), (std::set<std::string>{"whole.wav", "book.flac"}));
    const CDecoded kept = Decode(Out("book.flac"));
    ASSERT_GT(kept.samples.size(), 0u);
    ASSERT_LT(kept.samples.size(), whole.size()) << "it was not interrupted";
    // The frame count comes from the file's header and the sample count from decoding to the end;
    // in mono they are the same unit. They agree only if the header was completed after the
    // interruption.
    EXPECT_EQ(kept.info.frames, static_cast<sf_count_t>(kept.samples.size()));
    EXPECT_TRUE(std::equal(kept.samples.begin(), kept.samples.end(), whole.begin()))
        << "the kept part is not the start of the speech";
  }
}

// The tool run with its standard error on a terminal (a pseudo-terminal):
// what it wrote there; nullopt when there is no pseudo-terminal to be had.
std::optional<std::string> RunOnTerminal(const std::vector<std::string>& args) {
  std::vector<std::string> argv{SLOGO_EXPORT_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  // The pointers lead into the strings of argv, which therefore must not change or move until
  // execv. The null pointer added after them is the end mark execv needs.
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return std::nullopt;
  // The child has the terminal as its standard input, output and error. If execv fails it must
  // leave by _exit, as returning would run the remaining tests a second time in the copy.
  if (pid == 0) {
    ::execv(raw[0], raw.data());
    ::_exit(127);
  }
  std::string out;
  char buffer[4096];
  // The terminal is read to its end before the child is waited for: a child blocked on a full
  // terminal would not exit, and the wait would not return. On Linux the read fails with EIO once
  // the child's side is closed, so an error ends the loop as well as 0.
  for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  return out;
}

TEST_F(ExportTool, ProgressLineOnlyOnATerminal) {
  const std::string book = Write("book.txt", Book(3));
  const std::optional<std::string> terminal = RunOnTerminal({book, Out("book.ogg")});
  if (!terminal) GTEST_SKIP() << "no pseudo-terminal (" << std::strerror(errno) << ")";
  const std::string& shown = *terminal;
  // The carriage return and the erase sequence clear the line before each update, so a shorter
  // text leaves nothing of a longer one behind.
  EXPECT_NE(shown.find("\r\033[K3 of 3 pages, "), std::string::npos) << shown;
  // The tool's line feed arrives as "\r\n" because the terminal adds the carriage return on
  // output.
  EXPECT_NE(shown.find(" min of speech, 0:00 left\r\n"), std::string::npos) << shown;
  EXPECT_EQ(RunOnTerminal({"--quiet", book, Out("quiet.ogg")}), std::string());
  // Not a terminal: FlacIsExactAndLossyFormatsLastAsLong sees nothing either.
}

}  // namespace
