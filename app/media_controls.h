#pragma once
// CMediaControls: the reader as a desktop media player, so that the media
// keys, the media controls of the panel and the lock screen and a headset's
// buttons reach it. It speaks MPRIS 2 on the session bus: bus name
// org.mpris.MediaPlayer2.slogo (org.mpris.MediaPlayer2.slogo.instance<pid>
// while another Slogo holds that one), object /org/mpris/MediaPlayer2,
// interfaces org.mpris.MediaPlayer2 and org.mpris.MediaPlayer2.Player.
//
// The controls see the reader only through IMediaReader. Everything runs on
// the user-interface thread: bus calls arrive through its event loop.

#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <string>

#include "document/book_facts.h"
#include "reader/reader_observer.h"

class CReader;

// What the media controls ask of the reader.
class IMediaReader {
 public:
  enum class ECommand { Play, Stop, NextPage, PreviousPage };

  virtual ~IMediaReader() = default;

  // Whether the command's button on the command bar is enabled.
  virtual bool IsEnabled(ECommand command) const = 0;
  // The commands, as their buttons give them: Play starts reading from the
  // cursor, Stop pauses it (the cursor stays), the page commands turn pages.
  // A command the reader cannot take now (a dialog of its own in front) is
  // dropped.
  virtual void Play() = 0;
  virtual void Stop() = 0;
  virtual void NextPage() = 0;
  virtual void PreviousPage() = 0;
  // Ends the reader as Exit does, the position saved. In the program it does
  // not return.
  virtual void Exit() = 0;
  // Shows the reader window in front of the others.
  virtual void Raise() = 0;
  // Opens the file `host` of this machine as Open does, in front; while a
  // dialog of the reader is open, once it has closed.
  virtual void Open(const std::string& host) = 0;

  virtual bool IsPlaying() const = 0;
  // The device path of the open document ("\My Documents\a.txt"); empty
  // when no document is open.
  virtual std::u16string DocumentPath() const = 0;
  // The current page, zero-based as the page button shows it, and the pages
  // of the open document.
  virtual int32_t Page() const = 0;
  virtual int32_t PageCount() const = 0;

  // --- What is read. ---
  // The open document's facts (title, authors, series, cover); null when
  // none is open.
  virtual const CBookFacts* Facts() const { return nullptr; }
  // The open document's speech time and the reader's place in it, in
  // microseconds; -1 while not known.
  virtual int64_t LengthMicroseconds() const { return -1; }
  virtual int64_t PositionMicroseconds() const { return -1; }
  // Puts the reader's place on the unit voiced at `microseconds`; dropped as
  // the commands are.
  virtual void SeekMicroseconds(int64_t /*microseconds*/) {}

  // `changed` is called after something above that the core does not tell
  // its observers of may have changed (the reading speed). It may come
  // several times for one change, or when nothing changed.
  virtual void SetChangeHandler(std::function<void()> changed) = 0;

  // The reading speed, 0.75 to 2.5 times; a rate set is brought onto its
  // nearest step within that range. Without a speed control: 1.0 always.
  virtual double Rate() const { return 1.0; }
  virtual void SetRate(double /*rate*/) {}
};

class CMediaControls : public QObject, public IReaderObserver {
  Q_OBJECT

 public:
  // Observes `core` until destroyed: every change it tells may change what
  // is announced. `reader` and `core` outlive it.
  CMediaControls(IMediaReader& reader, CReader& core, QObject* parent = nullptr);
  ~CMediaControls() override;
  CMediaControls(const CMediaControls&) = delete;
  CMediaControls& operator=(const CMediaControls&) = delete;

  // Hands `file` to the Slogo that holds the player's bus name, as its
  // OpenUri. False when there is no session bus or no such Slogo, or it does
  // not answer within a few seconds: the caller then opens the file itself.
  static bool OpenInRunningReader(const std::string& file);

  // Puts the player on the session bus. False, with nothing registered and
  // nothing said, when there is no session bus or no name can be had.
  bool Register();
  // The bus name held, empty before Register succeeds.
  const QString& ServiceName() const { return m_strService; }
  // Returns once every reply and signal sent so far has been handed to the
  // bus, or after a second at most: the process may end right after.
  void Flush();

  // --- What the core tells its observers. ---
  void DocumentOpened() override { Changed(); }
  void PageChanged(uint32_t, int32_t, int32_t, int32_t) override { Changed(); }
  void CommandEnabled(int, bool) override { Changed(); }
  void PlayingChanged(bool) override { Changed(); }
  void SpeechTimed() override { Changed(); }

  // --- org.mpris.MediaPlayer2 ---
  void Raise();
  void Quit();

  // --- org.mpris.MediaPlayer2.Player ---
  void Play();
  void Pause();
  void PlayPause();
  void Stop();
  void Next();
  void Previous();
  // A file: URI opens that file; any other is ignored.
  void OpenUri(const QString& uri);
  // "Playing" while reading, "Paused" while a document is open, otherwise
  // "Stopped".
  QString PlaybackStatus() const;
  // Whether a document is there to read: Play or Stop is enabled.
  bool CanPlay() const;
  bool CanPause() const;
  bool CanGoNext() const;
  bool CanGoPrevious() const;
  // mpris:trackid the page, xesam:title the document's title (its file name
  // when it has none), xesam:comment the page in words ("Page 3 of 12");
  // where known xesam:artist the authors, xesam:album the series,
  // mpris:artUrl the cover's file and mpris:length the speech time.
  QVariantMap Metadata() const;
  // The reading speed; a rate of 0 or less (which MPRIS leaves to Pause) or
  // not a number is ignored.
  double Rate() const;
  void SetRate(double rate);
  // The reader's place in the speech time, in microseconds (0 while not
  // known); Seek moves it by `offset`, SetPosition to `position` of the
  // current track, both to the start of a unit.
  qlonglong Position() const;
  bool CanSeek() const;
  void Seek(qlonglong offset);
  void SetPosition(const QString& trackId, qlonglong position);

 private:
  // The Player properties that change, as last announced.
  struct CAnnounced {
    QString status;
    bool canPlay = false;
    bool canPause = false;
    bool canGoNext = false;
    bool canGoPrevious = false;
    QVariantMap metadata;
    double rate = 1.0;
  };

  // Announces the changes once the current command is done.
  void Changed();
  CAnnounced Current() const;
  // The current track: the page.
  QString TrackId() const;
  // Sends PropertiesChanged for what differs from the last announcement.
  void AnnounceChanges();

  IMediaReader& m_reader;
  CReader& m_core;
  QString m_strService;
  CAnnounced m_announced;
  // One announcement for the several notifications of one command.
  QTimer m_announce;
};
