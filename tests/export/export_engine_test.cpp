// The exported speech against the reading engine's own: the reader core on a
// recording view and a recording clip player reads a document from a page to
// its end, and the tool's WAVE file of the same pages must hold exactly those
// units' samples.

#include "export/document_units.h"
#include "tests/export/export_files.h"
#include "tests/reader/reader_fixture.h"

namespace {

class CNameSink final : public IUnitSink {
 public:
  bool Unit(const char* name) override {
    m_names.emplace_back(name);
    return true;
  }
  std::vector<std::string> m_names;
};

class ExportAgainstEngine : public CReaderFixture {
 protected:
  // The units the engine voices reading `path` from page `first` to the end.
  std::vector<std::string> EngineUnits(const std::u16string& path, int32_t first, bool literal) {
    CReader& r = Start();
    m_player.m_played.clear();
    OpenDirectly(path);
    r.m_bLiteral = literal ? 1 : 0;
    r.m_nPage = first;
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
        const std::vector<std::string> engine = EngineUnits(u"\\My Documents\\book.txt", first,
                                                            literal);
        ASSERT_GT(engine.size(), 300u) << label;

        CPageSource source;
        CNameSink walk;
        WalkDocument(source, document, first, INT32_MAX, literal, walk);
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

}  // namespace
