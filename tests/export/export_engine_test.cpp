// The exported speech against the reading engine's own: the reader core on a
// recording view and a recording clip player reads a document from a page to
// its end, and the tool's WAVE file of the same pages must hold exactly those
// units' samples.

#include <algorithm>
#include <functional>

#include "export/audiobook_export.h"
#include "export/document_walk.h"
#include "tests/export/export_files.h"
#include "tests/reader/reader_fixture.h"

namespace {

class CNameSink final : public IUnitSink {
 public:
  bool Unit(std::string_view name) override {
    m_names.emplace_back(name);
    if (m_onUnit) return m_onUnit(m_names.size());
    return true;
  }
  void PageDone(int32_t page) override {
    m_pagesDone.push_back(page);
    m_unitsAtPageEnd.push_back(m_names.size());
  }

  std::vector<std::string> m_names;
  std::vector<int32_t> m_pagesDone;
  std::vector<size_t> m_unitsAtPageEnd;
  std::function<bool(size_t units)> m_onUnit;  // false ends the walk
};

class ExportAgainstEngine : public CReaderFixture {
 protected:
  // The units the engine voices reading `path` from page `first` to the end.
  std::vector<std::string> EngineUnits(const std::u16string& path, int32_t first, bool literal) {
    CReader& r = Start();
    m_player.m_played.clear();
    OpenDirectly(path);
    TestState(r).m_bLiteral = literal ? 1 : 0;
    TestState(r).m_nPage = first;
    r.LoadPage();
    r.StartReading();
    TickWhileRunning();
    EXPECT_FALSE(r.IsReadTimerRunning()) << "the engine did not reach the end";
    return m_player.m_played;
  }
};

struct Case {
  const char* name;
  std::string bytes;
};

TEST_F(ExportAgainstEngine, WaveHoldsTheEnginesUnitsExactly) {
  const std::u32string text = RepeatText(RussianText(), 3 * PAGE_SIZE + 150);
  const Case cases[] = {
      {"Windows-1251, 3 pages and a part", Cp1251(text)},
      {"UTF-8, a character with no Windows-1251 byte", Utf8(text + U"中 конец.")},
      {"UTF-8 with the byte-order mark", "\xEF\xBB\xBF" + Utf8(text)},
      // Two full pages: the third holds nothing of the document and is
      // voiced as 380 pauses.
      {"Windows-1251, exactly two pages", Cp1251(RepeatText(RussianText(), 2 * PAGE_SIZE))},
  };
  for (const Case& c : cases) {
    WriteFile(u"\\My Documents\\book.txt", c.bytes);
    const auto document = Host(u"\\My Documents\\book.txt");
    for (const bool literal : {false, true}) {
      for (const int32_t first : {0, 1}) {
        const std::string label = std::string(c.name) + (literal ? ", literal" : "") +
                                  ", from page " + std::to_string(first);
        const std::vector<std::string> engine =
            EngineUnits(u"\\My Documents\\book.txt", first, literal);
        ASSERT_GT(engine.size(), 300u) << label;

        CNameSink walk;
        WalkDocument(document, first, INT32_MAX, literal, walk);
        EXPECT_EQ(walk.m_names, engine) << label;

        const auto wav = m_root / "book.wav";
        std::vector<std::string> args{"--pages", std::to_string(first) + "-", document.string(),
                                      wav.string()};
        if (literal) args.insert(args.begin(), "--literal");
        const CRunResult run = RunExportTool(args);
        ASSERT_EQ(run.exitCode, 0) << label << ": " << run.stdErr;
        EXPECT_EQ(run.stdErr, "") << label;
        EXPECT_TRUE(ReadWave8(wav) == UnitSamples(engine)) << label;
      }
    }
  }
}

TEST_F(ExportAgainstEngine, RewritingChangesTheUnitsAndLiteralKeepsThem) {
  // A guard that the comparison above can tell the two apart at all.
  WriteFile(u"\\My Documents\\w.txt", Cp1251(U"что его город"));
  EXPECT_NE(EngineUnits(u"\\My Documents\\w.txt", 0, false),
            EngineUnits(u"\\My Documents\\w.txt", 0, true));
}

TEST_F(ExportAgainstEngine, WalkEndsAtTheLastPageChosenWhereTheDocumentGoesOrWhenStopped) {
  WriteFile(u"\\My Documents\\book.txt", Cp1251(RepeatText(RussianText(), 3 * PAGE_SIZE + 20)));
  const auto document = Host(u"\\My Documents\\book.txt");
  CNameSink whole;
  ASSERT_EQ(WalkDocument(document, 0, INT32_MAX, false, whole).end, EWalkEnd::Done);
  ASSERT_EQ(whole.m_pagesDone, (std::vector<int32_t>{0, 1, 2, 3}));

  enum class EDuring { Nothing, RemoveOnPage0, StopAtUnit5 };
  struct WalkCase {
    const char* name;
    int32_t first, last;
    EDuring during;
    EWalkEnd end;
    int32_t endPage;
    std::vector<int32_t> pagesDone;
  };
  const WalkCase cases[] = {
      {"to the last page chosen", 0, 1, EDuring::Nothing, EWalkEnd::Done, 1, {0, 1}},
      {"one page inside", 2, 2, EDuring::Nothing, EWalkEnd::Done, 2, {2}},
      {"past the document's end", 2, 9, EDuring::Nothing, EWalkEnd::Done, 3, {2, 3}},
      {"gone after the page", 0, INT32_MAX, EDuring::RemoveOnPage0, EWalkEnd::Unreadable, 1, {0}},
      {"gone after the last page chosen", 0, 0, EDuring::RemoveOnPage0, EWalkEnd::Done, 0, {0}},
      {"stopped by the sink", 1, 3, EDuring::StopAtUnit5, EWalkEnd::Stopped, 1, {}},
  };
  for (const WalkCase& c : cases) {
    WriteFile(u"\\My Documents\\book.txt", Cp1251(RepeatText(RussianText(), 3 * PAGE_SIZE + 20)));
    CNameSink walk;
    if (c.during == EDuring::RemoveOnPage0) {
      walk.m_onUnit = [&](size_t units) {
        if (units == 1) std::filesystem::remove(document);
        return true;
      };
    } else if (c.during == EDuring::StopAtUnit5) {
      walk.m_onUnit = [](size_t units) { return units < 5; };
    }
    const CWalkResult result = WalkDocument(document, c.first, c.last, false, walk);
    EXPECT_EQ(result.end, c.end) << c.name;
    EXPECT_EQ(result.page, c.endPage) << c.name;
    EXPECT_EQ(walk.m_pagesDone, c.pagesDone) << c.name;

    // The units are the whole walk's, from the first page's start to the
    // end of the last page done (5 of them when stopped).
    const size_t begin = c.first == 0 ? 0 : whole.m_unitsAtPageEnd[c.first - 1];
    const size_t end = c.pagesDone.empty() ? begin + 5 : whole.m_unitsAtPageEnd[c.pagesDone.back()];
    EXPECT_TRUE(std::equal(walk.m_names.begin(), walk.m_names.end(),
                           whole.m_names.begin() + long(begin), whole.m_names.begin() + long(end)))
        << c.name;
  }
}

// Bytes this process has read so far (every read and pread).
uint64_t BytesRead() {
  std::ifstream io("/proc/self/io");
  for (std::string key; io >> key;) {
    uint64_t value = 0;
    io >> value;
    if (key == "rchar:") return value;
  }
  ADD_FAILURE() << "no rchar in /proc/self/io";
  return 0;
}

TEST(ExportScan, DocumentIsScannedOnceForThePageCountAndBothPasses) {
  // Zero bytes, sparse: valid UTF-8 to the end, so the page index takes a
  // scan of the whole document.
  const auto folder =
      std::filesystem::temp_directory_path() / ("slogo-export-scan-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const uint64_t size = uint64_t{256} << 20;
  std::ofstream(folder / "big.txt") << "";
  std::filesystem::resize_file(folder / "big.txt", size);
  CExportRequest request;
  request.document = folder / "big.txt";
  request.output = folder / "page0.wav";
  request.lastPage = 0;
  volatile std::sig_atomic_t stop = 0;
  std::FILE* messages = std::tmpfile();
  const uint64_t before = BytesRead();
  // Page 0 holds only pauses: refused, but after both the count and the plan.
  EXPECT_EQ(RunExport(request, stop, messages), 1);
  const uint64_t read = BytesRead() - before;
  EXPECT_LT(read, size + size / 8) << read / (1 << 20) << " MiB read of a 256 MiB document";
  std::fclose(messages);
  std::filesystem::remove_all(folder);
}

}  // namespace
