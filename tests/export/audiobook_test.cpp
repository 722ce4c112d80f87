// Audiobooks from slogo-export: the tags, cover and chapter marks of every
// format as ffprobe (FFmpeg's reader, which players share) shows them, and
// --split chapter. The chapters' places are checked against the samples:
// the WAVE parts of --split chapter give each chapter's first sample, and
// the first of them is checked to start with the chapter title's speech.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "export/audiobook_export.h"
#include "export/export_options.h"
#include "export/sound_file_writer.h"
#include "export/track_tags.h"
#include "tests/export/export_files.h"

namespace {

using namespace std::chrono_literals;

// A 2x2 PNG, whole and valid, as a FictionBook binary holds it.
constexpr const char* COVER_PNG_BASE64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEUlEQVR4nGP4z8AARAxg8j8AG/ID/"
    "fPnS7EAAAAASUVORK5CYII=";

const std::string BOOK_TITLE = Utf8(U"Большая книга");
const std::string AUTHORS = Utf8(U"Иван Сидоров, Аноним");
// The lead-in (the body's title) is a chapter of the book's title; one
// title has a '/', one a leading dot, as file names cannot.
const std::vector<std::string> CHAPTERS = {BOOK_TITLE, Utf8(U"Глава первая"),
                                           Utf8(U"Глава / вторая"), Utf8(U".Третья")};
const std::vector<std::string> CHAPTER_FILES = {"001 " + BOOK_TITLE, "002 " + Utf8(U"Глава первая"),
                                                "003 " + Utf8(U"Глава - вторая"),
                                                "004 " + Utf8(U"Третья")};

std::string FictionBook() {
  const std::u32string text = RepeatText(U"Мама мыла раму, а папа читал книгу. ", 430);
  return Utf8(
             U"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
             U"<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" "
             U"xmlns:l=\"http://www.w3.org/1999/xlink\">\n"
             U"<description><title-info><author><first-name>Иван</first-name>"
             U"<last-name>Сидоров</last-name></author><author><nickname>Аноним</nickname>"
             U"</author><book-title>Большая книга</book-title>"
             U"<coverpage><image l:href=\"#c.png\"/></coverpage></title-info></description>\n"
             U"<body><title><p>Книга</p></title>\n"
             U"<section><title><p>Глава первая</p></title><p>" +
             text + U"</p></section>\n<section><title><p>Глава / вторая</p></title><p>" + text +
             U"</p><p>" + text +
             U"</p></section>\n<section><title><p>.Третья</p></title><p>Кошка спит.</p>"
             U"</section>\n</body><binary id=\"c.png\" content-type=\"image/png\">") +
         COVER_PNG_BASE64 + "</binary></FictionBook>\n";
}

// What ffprobe says of a file: the format's and the audio stream's tags
// (keys in lower case), the attached picture, the chapters, the duration.
struct CProbe {
  std::map<std::string, std::string> tags;
  std::string coverCodec;                                // empty: no attached picture
  std::vector<std::pair<double, std::string>> chapters;  // start (s), title
  double duration = 0;
};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

CProbe Probe(const std::filesystem::path& file) {
  CProbe probe;
  const std::string ffprobe = FindProgram("ffprobe");
  if (ffprobe.empty()) {
    ADD_FAILURE() << "no ffprobe (Debian's ffmpeg; scripts/install-deps.sh installs it)";
    return probe;
  }
  const CRunResult run = RunProgram({ffprobe, "-v", "error", "-show_format", "-show_streams",
                                     "-show_chapters", "-of", "flat", file.string()},
                                    {}, 60s);
  EXPECT_EQ(run.exitCode, 0) << file << ": " << run.stdErr;
  // Lines of key="value", with \" and \\ escaped in the value.
  std::map<std::string, std::string> flat;
  std::istringstream in(run.stdOut);
  for (std::string line; std::getline(in, line);) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    std::string plain;
    for (size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      plain += value[i];
    }
    flat[line.substr(0, eq)] = plain;
  }
  for (const auto& [key, value] : flat) {
    if (key.rfind("format.tags.", 0) == 0) probe.tags[Lower(key.substr(12))] = value;
  }
  for (int i = 0; flat.count("streams.stream." + std::to_string(i) + ".index"); ++i) {
    const std::string stream = "streams.stream." + std::to_string(i) + ".";
    if (flat[stream + "codec_type"] == "audio") {
      for (const auto& [key, value] : flat) {
        if (key.rfind(stream + "tags.", 0) == 0) {
          probe.tags[Lower(key.substr(stream.size() + 5))] = value;
        }
      }
    }
    if (flat[stream + "disposition.attached_pic"] == "1")
      probe.coverCodec = flat[stream + "codec_name"];
  }
  for (int i = 0; flat.count("chapters.chapter." + std::to_string(i) + ".start_time"); ++i) {
    const std::string chapter = "chapters.chapter." + std::to_string(i) + ".";
    probe.chapters.emplace_back(std::stod(flat[chapter + "start_time"]),
                                flat[chapter + "tags.title"]);
  }
  if (flat.count("format.duration")) probe.duration = std::stod(flat["format.duration"]);
  return probe;
}

// A format, and how near its times can be: chapter marks are milliseconds
// (rounded from the exact sample), but AAC is coded in frames of 1024
// samples. The length ffprobe gives an MP3 file holds the encoder's delay
// and the last frame's padding (frames of 576 samples; some 1,100 to 1,700
// in all), an M4B's up to a frame's worth.
struct CFormat {
  const char* extension;
  double chapterTolerance;   // seconds
  double durationTolerance;  // seconds, for each file
};
const CFormat FORMATS[] = {
    {"wav", 0.0005, 0.0},
    {"flac", 0.0005, 0.0},
    {"ogg", 0.0005, 0.0},
    {"mp3", 0.0005, 3 * 576.0 / RECORDING_RATE},
    {"m4b", 1024.0 / RECORDING_RATE, 1024.0 / RECORDING_RATE},
};

class Audiobook : public ::testing::Test {
 protected:
  Audiobook() {
    m_dir = std::filesystem::temp_directory_path() /
            ("slogo-audiobook-test-" + std::to_string(::getpid()) + "-" + std::to_string(++s_n));
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir / "out");
    m_book = (m_dir / "book.fb2").string();
    std::ofstream(m_book, std::ios::binary) << FictionBook();
  }
  ~Audiobook() override { std::filesystem::remove_all(m_dir); }

  // The tool, with the book cache in the test's folder.
  CRunResult Export(std::vector<std::string> args) {
    std::vector<std::string> argv{SLOGO_EXPORT_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, {{"XDG_CACHE_HOME", (m_dir / "cache").string()}}, 120s);
  }
  std::filesystem::path Out(const std::string& name) const { return m_dir / "out" / name; }

  // Each chapter's first sample, from the WAVE parts of --split chapter.
  std::vector<uint64_t> ChapterStarts() {
    const std::filesystem::path folder = m_dir / "wave-parts";
    std::filesystem::create_directories(folder);
    const CRunResult run = Export({"--split", "chapter", m_book, (folder / "book.wav").string()});
    EXPECT_EQ(run.exitCode, 0) << run.stdErr;
    std::vector<uint64_t> starts;
    uint64_t at = 0;
    for (const std::string& name : CHAPTER_FILES) {
      starts.push_back(at);
      at += ReadWave8(folder / (name + ".wav")).size();
    }
    m_nTotal = at;
    return starts;
  }

  static inline int s_n = 0;
  std::filesystem::path m_dir;
  std::string m_book;
  uint64_t m_nTotal = 0;
};

TEST_F(Audiobook, ChapterStartsWithTheSpeechOfItsTitle) {
  const std::vector<uint64_t> starts = ChapterStarts();
  const auto whole = Out("whole.wav");
  ASSERT_EQ(Export({m_book, whole.string()}).exitCode, 0);
  const std::vector<uint8_t> book = ReadWave8(whole);
  ASSERT_EQ(book.size(), m_nTotal) << "the parts do not add up to the whole";
  // The first chapter's title, voiced at the start of a page of its own.
  const auto title = m_dir / "title.txt";
  std::ofstream(title, std::ios::binary) << Utf8(U"Глава первая\r\n");
  ASSERT_EQ(Export({title.string(), Out("title.wav").string()}).exitCode, 0);
  const std::vector<uint8_t> voiced = ReadWave8(Out("title.wav"));
  const size_t n = 20000;  // about 0.9 s: "Глава пе..."
  ASSERT_GE(voiced.size(), n);
  ASSERT_GE(book.size(), starts[1] + n);
  EXPECT_TRUE(std::equal(voiced.begin(), voiced.begin() + n, book.begin() + starts[1]))
      << "the chapter does not start with its title, at sample " << starts[1];
  EXPECT_FALSE(std::equal(voiced.begin(), voiced.begin() + n, book.begin() + starts[1] - 1));
}

TEST_F(Audiobook, EveryFormatCarriesTagsCoverAndChaptersAtTheirSamples) {
  const std::vector<uint64_t> starts = ChapterStarts();
  const double seconds = static_cast<double>(m_nTotal) / RECORDING_RATE;
  for (const CFormat& f : FORMATS) {
    const auto file = Out(std::string("book.") + f.extension);
    const CRunResult run = Export({m_book, file.string()});
    ASSERT_EQ(run.exitCode, 0) << f.extension << ": " << run.stdErr;
    EXPECT_EQ(run.stdErr, "") << f.extension;
    CProbe probe = Probe(file);
    EXPECT_EQ(probe.tags["title"], BOOK_TITLE) << f.extension;
    EXPECT_EQ(probe.tags["artist"], AUTHORS) << f.extension;
    EXPECT_EQ(probe.tags["album"], BOOK_TITLE) << f.extension;
    EXPECT_EQ(probe.tags["genre"], "Audiobook") << f.extension;
    EXPECT_EQ(probe.tags.count("track"), 0u) << f.extension << ": one file has no number";
    EXPECT_EQ(probe.coverCodec, "png") << f.extension;
    ASSERT_EQ(probe.chapters.size(), CHAPTERS.size()) << f.extension;
    for (size_t i = 0; i < CHAPTERS.size(); ++i) {
      EXPECT_EQ(probe.chapters[i].second, CHAPTERS[i]) << f.extension << " chapter " << i;
      EXPECT_NEAR(probe.chapters[i].first, static_cast<double>(starts[i]) / RECORDING_RATE,
                  f.chapterTolerance)
          << f.extension << " chapter " << i << " should start at sample " << starts[i];
    }
    if (f.durationTolerance == 0) {
      EXPECT_EQ(Decode(file).samples.size(), m_nTotal) << f.extension;
    } else {
      EXPECT_NEAR(probe.duration, seconds, f.durationTolerance) << f.extension;
    }
  }
}

TEST_F(Audiobook, SplitChapterGivesOneTaggedFilePerChapterAddingUpToTheWhole) {
  const std::vector<uint64_t> starts = ChapterStarts();
  const double seconds = static_cast<double>(m_nTotal) / RECORDING_RATE;
  for (const CFormat& f : FORMATS) {
    const std::filesystem::path folder = m_dir / f.extension;
    std::filesystem::create_directories(folder);
    const std::string ext = std::string(".") + f.extension;
    const CRunResult run = Export({"--split", "chapter", m_book, (folder / ("b" + ext)).string()});
    ASSERT_EQ(run.exitCode, 0) << f.extension << ": " << run.stdErr;
    std::set<std::string> expected;
    for (const std::string& name : CHAPTER_FILES) expected.insert(name + ext);
    EXPECT_EQ(FolderNames(folder), expected) << f.extension;
    double sum = 0;
    for (size_t i = 0; i < CHAPTER_FILES.size(); ++i) {
      CProbe probe = Probe(folder / (CHAPTER_FILES[i] + ext));
      const std::string where = std::string(f.extension) + " part " + std::to_string(i + 1);
      EXPECT_EQ(probe.tags["title"], CHAPTERS[i]) << where;
      EXPECT_EQ(probe.tags["album"], BOOK_TITLE) << where;
      EXPECT_EQ(probe.tags["artist"], AUTHORS) << where;
      // Vorbis comments keep the total apart; ID3 and MP4 as "n/total".
      const std::string track = probe.tags["track"];
      EXPECT_TRUE(track == std::to_string(i + 1) + "/4" ||
                  (track == std::to_string(i + 1) && probe.tags["tracktotal"] == "4"))
          << where << ": track " << track;
      EXPECT_EQ(probe.coverCodec, "png") << where;
      // Its own chapter, from its start (the lead-in has none of its own).
      if (i > 0) {
        ASSERT_EQ(probe.chapters.size(), 1u) << where;
        EXPECT_EQ(probe.chapters[0].second, CHAPTERS[i]) << where;
        EXPECT_NEAR(probe.chapters[0].first, 0.0, f.chapterTolerance) << where;
      }
      const uint64_t length = (i + 1 < starts.size() ? starts[i + 1] : m_nTotal) - starts[i];
      EXPECT_NEAR(probe.duration, static_cast<double>(length) / RECORDING_RATE,
                  std::max(f.durationTolerance, 0.0001))
          << where;
      sum += probe.duration;
    }
    EXPECT_NEAR(sum, seconds, std::max(4 * f.durationTolerance, 0.0004)) << f.extension;
  }
}

TEST_F(Audiobook, PartsOfMinutesKeepTheChapterUnderWayAndPlainTextHasItsName) {
  const std::vector<uint64_t> starts = ChapterStarts();
  ASSERT_EQ(Export({"--split", "1", m_book, Out("m.flac").string()}).exitCode, 0);
  // Part 2 starts a minute or more in, inside the second chapter.
  ASSERT_GT(starts[3], 60u * RECORDING_RATE);
  CProbe second = Probe(Out("m-002.flac"));
  ASSERT_FALSE(second.chapters.empty());
  EXPECT_EQ(second.chapters[0], std::make_pair(0.0, CHAPTERS[2]));
  EXPECT_EQ(second.tags["tracknumber"].empty() ? second.tags["track"] : second.tags["tracknumber"],
            "2");

  const auto text = m_dir / "Мама.txt";
  std::ofstream(text, std::ios::binary) << Utf8(U"Мама мыла раму.\r\n");
  ASSERT_EQ(Export({text.string(), Out("t.mp3").string()}).exitCode, 0);
  CProbe plain = Probe(Out("t.mp3"));
  EXPECT_EQ(plain.tags["title"], Utf8(U"Мама.txt"));
  EXPECT_EQ(plain.tags.count("artist"), 0u);
  EXPECT_TRUE(plain.chapters.empty());
  EXPECT_EQ(plain.coverCodec, "");
  const CRunResult none = Export({"--split", "chapter", text.string(), Out("t.flac").string()});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_NE(none.stdErr.find("has no chapters"), std::string::npos) << none.stdErr;
}

// A file written straight through the writer: `written` samples of a tone,
// of a file told it would be `planned` long.
void WriteFile(const std::filesystem::path& file, EAudioFormat format, const CTrackTags& tags,
               uint64_t planned, uint64_t written) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  CSoundFileWriter writer;
  ASSERT_TRUE(writer.Open(fd, format, false, &tags, planned)) << writer.Error();
  std::vector<int16_t> samples(written);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = i % 50 < 25 ? 8000 : -8000;
  ASSERT_TRUE(writer.Write(samples.data(), samples.size())) << writer.Error();
  ASSERT_TRUE(writer.Close()) << writer.Error();
}

TEST(TaggedFile, CutShortKeepsOnlyTheChaptersWithinIt) {
  const auto folder =
      std::filesystem::temp_directory_path() / ("slogo-cut-chapters-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  CTrackTags tags;
  tags.title = "t";
  tags.chapters = {{"a", 0}, {"b", 11025}, {"c", 33075}};
  for (const CFormat& f : FORMATS) {
    // M4B's chapter track is written with its header, for the whole book;
    // only its "chpl" list, which ffprobe does not show, is cut.
    if (std::string(f.extension) == "m4b") continue;
    const auto file = folder / (std::string("cut.") + f.extension);
    WriteFile(file, *AudioFormatFromName(f.extension), tags, 44100, 22050);
    CProbe probe = Probe(file);
    ASSERT_EQ(probe.chapters.size(), 2u) << f.extension;
    EXPECT_EQ(probe.chapters[1].second, "b") << f.extension;
    EXPECT_NEAR(probe.chapters[1].first, 0.5, f.chapterTolerance) << f.extension;
  }
  std::filesystem::remove_all(folder);
}

TEST(TaggedFile, WaveTagsStayWithinTheRoomKeptForThem) {
  const auto file = std::filesystem::temp_directory_path() /
                    ("slogo-tag-room-" + std::to_string(::getpid()) + ".wav");
  CTrackTags tags;
  tags.title = tags.album = Utf8(std::u32string(300, U'ж'));
  tags.artist = Utf8(U"Иван Сидоров, Аноним");
  tags.coverMime = "image/jpeg";
  tags.cover.assign(300'000, 0xAB);
  for (int i = 0; i < 300; ++i) {
    tags.chapters.push_back(
        {Utf8(std::u32string(static_cast<size_t>(i), U'г')), static_cast<uint64_t>(i) * 70});
  }
  const uint64_t samples = 22050;
  WriteFile(file, EAudioFormat::Wav, tags, samples, samples);
  const uint64_t added = std::filesystem::file_size(file) - (WAVE_HEADER_SIZE + samples);
  EXPECT_GT(added, tags.cover.size());
  EXPECT_LE(added, TagBytesAtMost(tags));
  EXPECT_EQ(Decode(file).samples.size(), samples);
  std::filesystem::remove(file);
}

TEST(ChapterFileNames, AreSafeAndBounded) {
  struct Case {
    const char* name;
    std::string title;
    std::string file;
  };
  const std::string longTitle = Utf8(std::u32string(200, U'я'));  // 400 bytes
  const Case cases[] = {
      {"plain", Utf8(U"Глава 1"), Utf8(U"007 Глава 1.ogg")},
      {"slash", "a/b//c", "007 a-b--c.ogg"},
      {"control characters and NUL", std::string("a\tb\nc\0d", 7), "007 a b c d.ogg"},
      {"leading dots and spaces", " ..hidden", "007 hidden.ogg"},
      {"dots only", "...", "007.ogg"},
      {"empty", "", "007.ogg"},
      {"dot dot", "..", "007.ogg"},
      {"long, cut between letters", longTitle, "007 " + longTitle.substr(0, 160) + ".ogg"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChapterPartPath("dir/book.ogg", 7, 3, c.title), std::filesystem::path("dir") / c.file)
        << c.name;
  }
  // A cut inside a two-byte letter goes back to its start.
  EXPECT_EQ(SafeFileName(Utf8(U"яяя"), 5), Utf8(U"яя"));
}

}  // namespace
