#include "export/document_walk.h"

#include <optional>
#include <string>

#include "device/absent_device.h"
#include "platform/clip_player.h"
#include "platform/platform.h"
#include "reader/reader.h"
#include "reader/reader_observer.h"
#include "reader/reader_view.h"

namespace {

// The one device path of a walk: the reader opens it, and it is the document.
constexpr std::u16string_view DOCUMENT_PATH = u"\\document";

// The reader's services for one document and nothing else: no state files,
// no command line, no process to end; a box is kept as having come up.
class CDocumentPlatform final : public IPlatform {
 public:
  explicit CDocumentPlatform(std::filesystem::path file) : m_file(std::move(file)) {}
  // The only box a walk can bring is the one for a document that cannot be
  // read.
  void MessageBox(const std::string&, const std::string&) override { m_bBox = true; }
  void EndProcess(int) override {}
  std::optional<std::filesystem::path> HostPath(std::u16string_view devicePath) override {
    if (devicePath == DOCUMENT_PATH) return m_file;
    return std::nullopt;
  }
  std::u16string CommandLine() override { return {}; }
  void Report(const std::string&) override {}

  bool m_bBox = false;

 private:
  std::filesystem::path m_file;
};

// Hands each unit the reader plays to the sink of the walk, at once.
class CSinkPlayer final : public IClipPlayer {
 public:
  void Start(IUnitSink& sink) {
    m_sink = &sink;
    m_bStopped = false;
  }
  void Play(std::string_view name) override {
    if (m_sink != nullptr && !m_sink->Unit(name)) m_bStopped = true;
  }
  void Drain() override {}

  bool m_bStopped = false;  // the sink ended the walk

 private:
  IUnitSink* m_sink = nullptr;
};

// Keeps whether the reading timer runs, and hears which page was voiced to
// its end.
class CSilentView final : public IReaderView, public IReaderObserver {
 public:
  void PageVoiced(int32_t page) override { m_voiced = page; }
  void SetReadTimer() override { m_bTimer = true; }
  void KillReadTimer() override { m_bTimer = false; }
  bool IsReadTimerRunning() const override { return m_bTimer; }

  std::optional<int32_t> m_voiced;  // the page voiced to its end by the last tick

 private:
  bool m_bTimer = false;
};

}  // namespace

// The player hands units to the sink of the walk under way.
struct CDocumentWalk::CParts {
  explicit CParts(const std::filesystem::path& file)
      : platform(file), services{player, platform, hotKeys, display}, reader(services) {
    reader.AttachView(&view);
    reader.AddObserver(&view);
  }

  CDocumentPlatform platform;
  CSinkPlayer player;
  CNoHotKeys hotKeys;
  CNoDisplayEscapes display;
  CReaderServices services;
  CSilentView view;
  CReader reader;
};

CDocumentWalk::CDocumentWalk(const std::filesystem::path& file, bool literal,
                             const volatile std::sig_atomic_t* stop)
    : m_parts(std::make_unique<CParts>(file)), m_stop(stop) {
  CReader& reader = m_parts->reader;
  // A document is voiced to the end of every page, as after the reader's
  // start-up without a command line.
  reader.SetLastIndex(PAGE_SIZE - 1);
  reader.SetLiteral(literal ? 1 : 0);
  if (stop != nullptr) reader.SetScanProgress([stop] { return *stop == 0; });
}

CDocumentWalk::~CDocumentWalk() = default;

int32_t CDocumentWalk::PageCount() const { return m_parts->reader.State().m_nPageCount; }

CWalkResult CDocumentWalk::Open() {
  m_parts->platform.m_bBox = false;
  m_parts->reader.OpenDocument(std::u16string(DOCUMENT_PATH));
  if (m_stop != nullptr && *m_stop != 0) return {EWalkEnd::Stopped, 0};
  if (m_parts->platform.m_bBox) return {EWalkEnd::Unreadable, 0};
  return {EWalkEnd::Done, 0};
}

CWalkResult CDocumentWalk::Walk(int32_t first, int32_t last, IUnitSink& sink) {
  CReader& reader = m_parts->reader;
  CSilentView& view = m_parts->view;
  CDocumentPlatform& platform = m_parts->platform;
  CSinkPlayer& player = m_parts->player;
  player.Start(sink);
  reader.StopReading();  // where an earlier walk ended inside the document
  // Opened again at its first page, from the page index already made.
  if (const CWalkResult opened = Open(); opened.end != EWalkEnd::Done) return opened;
  if (first != 0) reader.GoToPage(first);
  if (m_stop != nullptr && *m_stop != 0) return {EWalkEnd::Stopped, first};
  // No such page any more (the document shrank), or it could not be read.
  if (platform.m_bBox || reader.State().m_nPage != first) return {EWalkEnd::Unreadable, first};

  reader.StartReading();
  while (view.IsReadTimerRunning()) {
    const int32_t page = reader.State().m_nPage;
    sink.UnitAt(page, reader.State().m_nCursor);
    view.m_voiced.reset();
    reader.ReadTick(READ_TIMER_ID);
    if (player.m_bStopped) return {EWalkEnd::Stopped, page};
    // The tick that voices a page's last unit reads the next page, or ends
    // the reading at the document's last page, or stops it with the box when
    // the next page cannot be read.
    if (!view.m_voiced) continue;
    sink.PageDone(page);
    if (page >= last) return {EWalkEnd::Done, page};
    if (platform.m_bBox) return {EWalkEnd::Unreadable, page + 1};
  }
  return {EWalkEnd::Done, reader.State().m_nPage};
}

CWalkResult WalkDocument(const std::filesystem::path& file, int32_t first, int32_t last,
                         bool literal, IUnitSink& sink) {
  CDocumentWalk walk(file, literal);
  return walk.Walk(first, last, sink);
}
