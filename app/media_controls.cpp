#include "app/media_controls.h"

#include <unistd.h>

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFile>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "reader/reader.h"
#include "sounds/unit_speed.h"

namespace {

const QString OBJECT_PATH = QStringLiteral("/org/mpris/MediaPlayer2");
const QString SERVICE_NAME = QStringLiteral("org.mpris.MediaPlayer2.slogo");
const QString PLAYER_INTERFACE = QStringLiteral("org.mpris.MediaPlayer2.Player");
// The track id MPRIS sets aside for "no track".
const QString NO_TRACK = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");

// Whether a session bus is there to connect to: the address the session
// gives, or the user bus socket. Without either, libdbus would try to start
// a bus of its own for the X display, which a reader has no business doing.
bool SessionBusAdvertised() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  std::error_code error;
  return std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", error);
}

}  // namespace

// org.mpris.MediaPlayer2: the player as an application.
class CMprisRootAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
  Q_PROPERTY(bool CanQuit READ CanQuit)
  Q_PROPERTY(bool CanRaise READ CanRaise)
  Q_PROPERTY(bool HasTrackList READ HasTrackList)
  Q_PROPERTY(QString Identity READ Identity)
  Q_PROPERTY(QString DesktopEntry READ DesktopEntry)
  Q_PROPERTY(QStringList SupportedUriSchemes READ SupportedUriSchemes)
  Q_PROPERTY(QStringList SupportedMimeTypes READ SupportedMimeTypes)

 public:
  explicit CMprisRootAdaptor(CMediaControls* controls)
      : QDBusAbstractAdaptor(controls), m_controls(controls) {}

  bool CanQuit() const { return true; }
  bool CanRaise() const { return true; }
  bool HasTrackList() const { return false; }
  QString Identity() const { return QStringLiteral("Slogo"); }
  QString DesktopEntry() const { return QStringLiteral("slogo"); }
  // The files a reader opens, as the desktop entry lists them.
  QStringList SupportedUriSchemes() const { return {QStringLiteral("file")}; }
  QStringList SupportedMimeTypes() const {
    return {QStringLiteral("text/plain"), QStringLiteral("application/x-fictionbook+xml"),
            QStringLiteral("application/x-zip-compressed-fb2"),
            QStringLiteral("application/epub+zip")};
  }

 public Q_SLOTS:
  void Raise() { m_controls->Raise(); }
  void Quit() { m_controls->Quit(); }

 private:
  CMediaControls* m_controls;
};

// org.mpris.MediaPlayer2.Player: the command bar, and the document's speech
// time to seek in. No volume of its own.
class CMprisPlayerAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
  Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
  Q_PROPERTY(double Rate READ Rate WRITE SetRate)
  Q_PROPERTY(double MinimumRate READ MinimumRate)
  Q_PROPERTY(double MaximumRate READ MaximumRate)
  Q_PROPERTY(QVariantMap Metadata READ Metadata)
  Q_PROPERTY(double Volume READ Volume WRITE SetVolume)
  Q_PROPERTY(qlonglong Position READ Position)
  Q_PROPERTY(bool CanGoNext READ CanGoNext)
  Q_PROPERTY(bool CanGoPrevious READ CanGoPrevious)
  Q_PROPERTY(bool CanPlay READ CanPlay)
  Q_PROPERTY(bool CanPause READ CanPause)
  Q_PROPERTY(bool CanSeek READ CanSeek)
  Q_PROPERTY(bool CanControl READ CanControl)

 public:
  explicit CMprisPlayerAdaptor(CMediaControls* controls)
      : QDBusAbstractAdaptor(controls), m_controls(controls) {}

  QString PlaybackStatus() const { return m_controls->PlaybackStatus(); }
  double Rate() const { return m_controls->Rate(); }
  void SetRate(double rate) { m_controls->SetRate(rate); }
  double MinimumRate() const { return SPEED_LEAST / 100.0; }
  double MaximumRate() const { return SPEED_MOST / 100.0; }
  QVariantMap Metadata() const { return m_controls->Metadata(); }
  double Volume() const { return 1.0; }
  void SetVolume(double) {}  // the recordings play as recorded
  qlonglong Position() const { return m_controls->Position(); }
  bool CanGoNext() const { return m_controls->CanGoNext(); }
  bool CanGoPrevious() const { return m_controls->CanGoPrevious(); }
  bool CanPlay() const { return m_controls->CanPlay(); }
  bool CanPause() const { return m_controls->CanPause(); }
  bool CanSeek() const { return m_controls->CanSeek(); }
  // The player always takes commands; which ones the Can* properties say.
  bool CanControl() const { return true; }

 public Q_SLOTS:
  void Next() { m_controls->Next(); }
  void Previous() { m_controls->Previous(); }
  void Pause() { m_controls->Pause(); }
  void PlayPause() { m_controls->PlayPause(); }
  void Stop() { m_controls->Stop(); }
  void Play() { m_controls->Play(); }
  void Seek(qlonglong offset) {
    m_controls->Seek(offset);
    Q_EMIT Seeked(m_controls->Position());
  }
  void SetPosition(const QDBusObjectPath& track, qlonglong position) {
    m_controls->SetPosition(track.path(), position);
    Q_EMIT Seeked(m_controls->Position());
  }
  void OpenUri(const QString& uri) { m_controls->OpenUri(uri); }

 Q_SIGNALS:
  void Seeked(qlonglong position);

 private:
  CMediaControls* m_controls;
};

CMediaControls::CMediaControls(IMediaReader& reader, CReader& core, QObject* parent)
    : QObject(parent), m_reader(reader), m_core(core) {
  new CMprisRootAdaptor(this);
  new CMprisPlayerAdaptor(this);
  m_announce.setSingleShot(true);
  m_announce.setInterval(0);
  connect(&m_announce, &QTimer::timeout, this, &CMediaControls::AnnounceChanges);
  m_announced = Current();
  m_reader.SetChangeHandler([this] { Changed(); });
  m_core.AddObserver(this);
}

void CMediaControls::Changed() {
  if (!m_strService.isEmpty()) m_announce.start();
}

CMediaControls::~CMediaControls() {
  m_core.RemoveObserver(this);
  m_reader.SetChangeHandler(nullptr);
  if (m_strService.isEmpty()) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  bus.unregisterService(m_strService);
  bus.unregisterObject(OBJECT_PATH);
}

bool CMediaControls::Register() {
  if (!m_strService.isEmpty()) return true;
  if (!SessionBusAdvertised()) return false;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  if (!bus.registerObject(OBJECT_PATH, this)) return false;
  // MPRIS's rule for a second instance: the name with ".instance<pid>".
  for (const QString& name :
       {SERVICE_NAME, SERVICE_NAME + QStringLiteral(".instance") + QString::number(::getpid())}) {
    if (bus.registerService(name)) {
      m_strService = name;
      m_announced = Current();
      return true;
    }
  }
  bus.unregisterObject(OBJECT_PATH);
  return false;
}

void CMediaControls::Flush() {
  if (m_strService.isEmpty()) return;
  if (m_announce.isActive()) {
    m_announce.stop();
    AnnounceChanges();
  }
  // Messages leave in the order they were sent, so once the bus has answered
  // this call everything before it has gone out.
  const QDBusMessage ping = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
      QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
  QDBusConnection::sessionBus().call(ping, QDBus::Block, 1000);
}

void CMediaControls::Raise() { m_reader.Raise(); }

void CMediaControls::Quit() {
  // After the reply to this call has been sent: the exit does not return.
  QTimer::singleShot(0, this, [this] { m_reader.Exit(); });
}

void CMediaControls::Play() {
  if (m_reader.IsEnabled(IMediaReader::ECommand::Play)) m_reader.Play();
}

void CMediaControls::Pause() {
  if (m_reader.IsEnabled(IMediaReader::ECommand::Stop)) m_reader.Stop();
}

void CMediaControls::PlayPause() {
  if (m_reader.IsPlaying()) {
    Pause();
  } else {
    Play();
  }
}

void CMediaControls::Stop() { Pause(); }

void CMediaControls::Next() {
  if (m_reader.IsEnabled(IMediaReader::ECommand::NextPage)) m_reader.NextPage();
}

void CMediaControls::Previous() {
  if (m_reader.IsEnabled(IMediaReader::ECommand::PreviousPage)) m_reader.PreviousPage();
}

QString CMediaControls::PlaybackStatus() const {
  if (m_reader.IsPlaying()) return QStringLiteral("Playing");
  return m_reader.DocumentPath().empty() ? QStringLiteral("Stopped") : QStringLiteral("Paused");
}

// Both belong to the document, not to the moment: while it reads Play is
// disabled, yet a client shows the document as playable; while it pauses,
// Pause is still a thing the document can do. So both hold whenever Play or
// Stop is enabled.
bool CMediaControls::CanPlay() const {
  return m_reader.IsEnabled(IMediaReader::ECommand::Play) ||
         m_reader.IsEnabled(IMediaReader::ECommand::Stop);
}

bool CMediaControls::CanPause() const { return CanPlay(); }

// The Next button stays enabled on the last page, where it turns nothing:
// a client shows Next only where it would go somewhere.
bool CMediaControls::CanGoNext() const {
  return m_reader.IsEnabled(IMediaReader::ECommand::NextPage) &&
         static_cast<int64_t>(m_reader.Page()) + 1 < m_reader.PageCount();
}

void CMediaControls::OpenUri(const QString& uri) {
  const QUrl url(uri, QUrl::StrictMode);
  if (!url.isValid() || !url.isLocalFile()) return;
  // Opened once the call has been answered: the caller waits for the answer
  // only a few seconds, then opens the file itself, and a box ("Error
  // 1024b") or a long book extraction here must not make two Slogos of it.
  QTimer::singleShot(0, this, [this, host = QFile::encodeName(url.toLocalFile()).toStdString()] {
    m_reader.Open(host);
  });
}

bool CMediaControls::OpenInRunningReader(const std::string& file) {
  constexpr int HANDOFF_MS = 5000;
  if (!SessionBusAdvertised()) return false;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()->isServiceRegistered(SERVICE_NAME)) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(
      SERVICE_NAME, QStringLiteral("/org/mpris/MediaPlayer2"),
      QStringLiteral("org.mpris.MediaPlayer2.Player"), QStringLiteral("OpenUri"));
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
  call << QUrl::fromLocalFile(QFile::decodeName(absolute.c_str())).toString(QUrl::FullyEncoded);
  return bus.call(call, QDBus::Block, HANDOFF_MS).type() == QDBusMessage::ReplyMessage;
}

bool CMediaControls::CanGoPrevious() const {
  return m_reader.IsEnabled(IMediaReader::ECommand::PreviousPage);
}

QVariantMap CMediaControls::Metadata() const {
  const std::u16string path = m_reader.DocumentPath();
  if (path.empty()) {
    return {{QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(NO_TRACK))}};
  }
  const int32_t page = m_reader.Page();
  const QString words = QStringLiteral("Page %1 of %2").arg(page).arg(m_reader.PageCount());
  QVariantMap metadata = {
      {QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(TrackId()))},
      {QStringLiteral("xesam:comment"), QStringList{words}}};
  QString title = QString::fromStdU16String(path.substr(path.find_last_of(u"\\/") + 1));
  if (const CBookFacts* facts = m_reader.Facts()) {
    if (!facts->title.empty()) title = QString::fromStdString(facts->title);
    QStringList authors;
    for (const std::string& author : facts->authors) authors << QString::fromStdString(author);
    if (!authors.isEmpty()) metadata[QStringLiteral("xesam:artist")] = authors;
    if (!facts->series.empty()) {
      metadata[QStringLiteral("xesam:album")] = QString::fromStdString(facts->series);
    }
    if (!facts->coverFile.empty()) {
      metadata[QStringLiteral("mpris:artUrl")] =
          QUrl::fromLocalFile(QString::fromStdString(facts->coverFile.string())).toString();
    }
  }
  metadata[QStringLiteral("xesam:title")] = title;
  const int64_t length = m_reader.LengthMicroseconds();
  if (length >= 0) metadata[QStringLiteral("mpris:length")] = qlonglong{length};
  return metadata;
}

QString CMediaControls::TrackId() const {
  return QStringLiteral("/org/slogo/page/%1").arg(static_cast<uint32_t>(m_reader.Page()));
}

qlonglong CMediaControls::Position() const {
  return std::max<qlonglong>(m_reader.PositionMicroseconds(), 0);
}

bool CMediaControls::CanSeek() const {
  return !m_reader.DocumentPath().empty() && m_reader.LengthMicroseconds() >= 0;
}

void CMediaControls::Seek(qlonglong offset) {
  const int64_t length = m_reader.LengthMicroseconds();
  const int64_t position = m_reader.PositionMicroseconds();
  if (!CanSeek() || position < 0) return;
  // Before the start is the start; past the end, the last unit.
  m_reader.SeekMicroseconds(std::clamp<int64_t>(position + offset, 0, length));
  m_announce.start();
}

void CMediaControls::SetPosition(const QString& trackId, qlonglong position) {
  // A position for another track (the page turned since), or outside this
  // one, is ignored.
  if (!CanSeek() || trackId != TrackId() || position < 0 ||
      position > m_reader.LengthMicroseconds()) {
    return;
  }
  m_reader.SeekMicroseconds(position);
  m_announce.start();
}

double CMediaControls::Rate() const { return m_reader.Rate(); }

void CMediaControls::SetRate(double rate) {
  if (rate > 0 && std::isfinite(rate)) m_reader.SetRate(rate);
}

CMediaControls::CAnnounced CMediaControls::Current() const {
  return {PlaybackStatus(), CanPlay(),  CanPause(), CanGoNext(),
          CanGoPrevious(),  Metadata(), Rate()};
}

void CMediaControls::AnnounceChanges() {
  if (m_strService.isEmpty()) return;
  const CAnnounced now = Current();
  QVariantMap changed;
  if (now.status != m_announced.status) changed[QStringLiteral("PlaybackStatus")] = now.status;
  if (now.canPlay != m_announced.canPlay) changed[QStringLiteral("CanPlay")] = now.canPlay;
  if (now.canPause != m_announced.canPause) changed[QStringLiteral("CanPause")] = now.canPause;
  if (now.canGoNext != m_announced.canGoNext) changed[QStringLiteral("CanGoNext")] = now.canGoNext;
  if (now.canGoPrevious != m_announced.canGoPrevious) {
    changed[QStringLiteral("CanGoPrevious")] = now.canGoPrevious;
  }
  if (now.metadata != m_announced.metadata) changed[QStringLiteral("Metadata")] = now.metadata;
  if (now.rate != m_announced.rate) changed[QStringLiteral("Rate")] = now.rate;
  m_announced = now;
  if (changed.isEmpty()) return;
  QDBusMessage signal =
      QDBusMessage::createSignal(OBJECT_PATH, QStringLiteral("org.freedesktop.DBus.Properties"),
                                 QStringLiteral("PropertiesChanged"));
  signal << PLAYER_INTERFACE << changed << QStringList();
  QDBusConnection::sessionBus().send(signal);
}

#include "media_controls.moc"
