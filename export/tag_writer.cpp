/*
 * Puts an exported file's tags, cover and chapter marks into it once its audio is there.
 * `WriteTrackTags` lends TagLib a duplicate of the caller's descriptor and picks the container by
 * format. FLAC and Ogg share the Vorbis comment that `FillXiph` fills, while MP3 and WAV share the
 * ID3v2 frames of `FillId3`. Both fill steps only change TagLib's objects in memory, and the file
 * changes at the `save` that follows. Chapter starts are kept in samples and become times through
 * one rounding rule, so both kinds of tag agree to the millisecond.
 */
#include "export/tag_writer.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/chapterframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tableofcontentsframe.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfilestream.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sounds/recordings.h"

namespace {

// The encoding has to be named: TagLib reads a plain std::string as Latin-1, which would garble
// Cyrillic titles.
TagLib::String Text(const std::string& utf8) { return TagLib::String(utf8, TagLib::String::UTF8); }

TagLib::ByteVector Bytes(const std::vector<uint8_t>& bytes) {
  return TagLib::ByteVector(reinterpret_cast<const char*>(bytes.data()),
                            static_cast<unsigned int>(bytes.size()));
}

// Empty texts and a track of 0 leave their fields out altogether rather than writing blank ones.
void FillXiph(TagLib::Ogg::XiphComment& comment, const CTrackTags& tags) {
  for (const char* field : {"TITLE", "ARTIST", "ALBUM", "GENRE", "TRACKNUMBER", "TRACKTOTAL"}) {
    comment.removeFields(field);
  }
  if (!tags.title.empty()) comment.addField("TITLE", Text(tags.title));
  if (!tags.artist.empty()) comment.addField("ARTIST", Text(tags.artist));
  if (!tags.album.empty()) comment.addField("ALBUM", Text(tags.album));
  if (!tags.genre.empty()) comment.addField("GENRE", Text(tags.genre));
  if (tags.track > 0) {
    comment.addField("TRACKNUMBER", TagLib::String::number(tags.track));
    comment.addField("TRACKTOTAL", TagLib::String::number(tags.trackTotal));
  }
  for (size_t i = 0; i < tags.chapters.size(); ++i) {
    char key[32];
    // Numbers start at 1 and three digits is a minimum width: index 0 gives CHAPTER001 and
    // CHAPTER001NAME, index 999 gives CHAPTER1000.
    std::snprintf(key, sizeof key, "CHAPTER%03zu", i + 1);
    comment.addField(key, Text(ChapterTime(tags.chapters[i].start)));
    comment.addField(std::string(key) + "NAME", Text(tags.chapters[i].title));
  }
}

// A new picture block of the cover; the caller's file or comment takes it.
TagLib::FLAC::Picture* CoverPicture(const CTrackTags& tags) {
  auto* picture = new TagLib::FLAC::Picture;
  picture->setType(TagLib::FLAC::Picture::FrontCover);
  picture->setMimeType(Text(tags.coverMime));
  picture->setData(Bytes(tags.cover));
  return picture;
}

// The new frame belongs to whatever takes it next, the tag through `addFrame` or a chapter as its
// embedded title, so no caller deletes it.
TagLib::ID3v2::TextIdentificationFrame* TextFrame(const char* id, const std::string& text) {
  auto* frame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::UTF8);
  frame->setText(Text(text));
  return frame;
}

// `samples` serves only as the end of the last chapter.
void FillId3(TagLib::ID3v2::Tag& tag, const CTrackTags& tags, uint64_t samples) {
  for (const char* id : {"TIT2", "TPE1", "TALB", "TCON", "TRCK", "APIC", "CHAP", "CTOC"}) {
    tag.removeFrames(id);
  }
  if (!tags.title.empty()) tag.addFrame(TextFrame("TIT2", tags.title));
  if (!tags.artist.empty()) tag.addFrame(TextFrame("TPE1", tags.artist));
  if (!tags.album.empty()) tag.addFrame(TextFrame("TALB", tags.album));
  if (!tags.genre.empty()) tag.addFrame(TextFrame("TCON", tags.genre));
  if (tags.track > 0) {
    tag.addFrame(
        TextFrame("TRCK", std::to_string(tags.track) + "/" + std::to_string(tags.trackTotal)));
  }
  if (!tags.cover.empty()) {
    auto* picture = new TagLib::ID3v2::AttachedPictureFrame;
    picture->setTextEncoding(TagLib::String::UTF8);
    picture->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    picture->setMimeType(Text(tags.coverMime));
    picture->setPicture(Bytes(tags.cover));
    tag.addFrame(picture);
  }
  if (tags.chapters.empty()) return;
  // Byte offsets all ones: not given, the times alone place a chapter.
  constexpr unsigned int NO_OFFSET = 0xFFFFFFFF;
  TagLib::ByteVectorList children;
  for (size_t i = 0; i < tags.chapters.size(); ++i) {
    const TagLib::ByteVector id(("chp" + std::to_string(i + 1)).c_str());
    // A chapter lasts until the next one starts. With starts 0 and 22050 in a file of 44100
    // samples at 22050 Hz, chp1 runs 0 to 1000 ms and chp2 1000 to 2000 ms.
    const uint64_t end = i + 1 < tags.chapters.size() ? tags.chapters[i + 1].start : samples;
    TagLib::ID3v2::FrameList title;
    title.append(TextFrame("TIT2", tags.chapters[i].title));
    tag.addFrame(new TagLib::ID3v2::ChapterFrame(id, ChapterMilliseconds(tags.chapters[i].start),
                                                 ChapterMilliseconds(end), NO_OFFSET, NO_OFFSET,
                                                 title));
    // The table of contents finds chapters by these ids, so they must equal the ids given to the
    // CHAP frames.
    children.append(id);
  }
  auto* toc = new TagLib::ID3v2::TableOfContentsFrame("toc", children);
  toc->setIsTopLevel(true);
  toc->setIsOrdered(true);
  tag.addFrame(toc);
}

template <class TFile>
bool Opened(const TFile& file, std::string& error) {
  if (file.isValid()) return true;
  error = "cannot read the file back to tag it";
  return false;
}

bool Saved(bool ok, std::string& error) {
  if (!ok) error = "cannot write its tags";
  return ok;
}

}  // namespace

uint64_t TagBytesAtMost(const CTrackTags& tags) {
  // An ID3v2 frame is a 10-byte header, an encoding byte and its text; a
  // CHAP frame 4 times and an id more, its title a frame inside it; a CTOC
  // entry an id; TagLib pads the tag to at most 1 KiB past 1 KiB; the "ID3 "
  // chunk's header and pad byte.
  uint64_t bytes = 4096 + tags.cover.size() + tags.coverMime.size() + tags.title.size() +
                   tags.artist.size() + tags.album.size() + tags.genre.size();
  // For chp12 the CHAP frame takes 10 + 6 + 16 bytes, the frame around its title 11 and the CTOC
  // entry 6: 49 of the 64.
  for (const CChapterMark& mark : tags.chapters) bytes += 64 + mark.title.size();
  return bytes;
}

// Popping from the back is enough because starts increase. A chapter left past `samples` would get
// an end before its start in `FillId3`.
void CutChapters(CTrackTags& tags, uint64_t samples) {
  while (!tags.chapters.empty() && tags.chapters.back().start >= samples) tags.chapters.pop_back();
}

uint32_t ChapterMilliseconds(uint64_t samples) {
  // Adding half the rate before dividing rounds to nearest: at 22050 Hz, 11 samples give 0 ms and
  // 12 give 1. The result fits 32 bits up to about 49 days.
  return static_cast<uint32_t>((samples * 1000 + RECORDING_RATE / 2) / RECORDING_RATE);
}

std::string ChapterTime(uint64_t samples) {
  // Rounding comes before the split into fields, so it carries: 1322999 samples, one short of a
  // minute at 22050 Hz, give 00:01:00.000 and not a seconds field of 60.
  const uint64_t ms = (samples * 1000 + RECORDING_RATE / 2) / RECORDING_RATE;
  char text[40];
  std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu.%03llu",
                static_cast<unsigned long long>(ms / 3'600'000),
                static_cast<unsigned long long>(ms / 60'000 % 60),
                static_cast<unsigned long long>(ms / 1000 % 60),
                static_cast<unsigned long long>(ms % 1000));
  return text;
}

bool WriteTrackTags(int fd, EAudioFormat format, const CTrackTags& tags, uint64_t samples,
                    std::string& error) {
  // TagLib's stream owns (and closes) a descriptor of its own.
  const int own = ::dup(fd);
  if (own < 0) {
    error = std::strerror(errno);
    return false;
  }
  // Declared before the `file` objects below, which use the stream without owning it, so it
  // outlives them.
  TagLib::FileStream stream(own);
  if (!stream.isOpen() || stream.readOnly()) {
    // A stream that failed to open has not taken the descriptor, so it is closed here; a read-only
    // one closes it itself, and a second close could hit an unrelated file.
    if (!stream.isOpen()) ::close(own);
    error = "cannot open the file to tag it";
    return false;
  }
  switch (format) {
    case EAudioFormat::Flac: {
      // The false skips reading the audio properties, which tagging does not need.
      TagLib::FLAC::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
      if (!Opened(file, error)) return false;
      // The true creates a comment when the file has none, so the pointer can be dereferenced.
      FillXiph(*file.xiphComment(true), tags);
      // FLAC pictures are blocks apart from the comment, so `FillXiph` does not touch them.
      file.removePictures();
      if (!tags.cover.empty()) file.addPicture(CoverPicture(tags));
      return Saved(file.save(), error);
    }
    case EAudioFormat::Ogg: {
      TagLib::Ogg::Vorbis::File file(&stream, false);
      if (!Opened(file, error)) return false;
      FillXiph(*file.tag(), tags);
      file.tag()->removeAllPictures();
      if (!tags.cover.empty()) file.tag()->addPicture(CoverPicture(tags));
      return Saved(file.save(), error);
    }
    case EAudioFormat::Mp3: {
      TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
      if (!Opened(file, error)) return false;
      FillId3(*file.ID3v2Tag(true), tags, samples);
      // Only the ID3v2 tag stays: other tags are stripped, and DoNotDuplicate keeps TagLib from
      // copying fields between ID3v1 and ID3v2.
      return Saved(file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers,
                             TagLib::ID3v2::v4, TagLib::File::DoNotDuplicate),
                   error);
    }
    case EAudioFormat::Wav: {
      TagLib::RIFF::WAV::File file(&stream, false);
      if (!Opened(file, error)) return false;
      FillId3(*file.ID3v2Tag(), tags, samples);
      return Saved(
          file.save(TagLib::RIFF::WAV::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4),
          error);
    }
    case EAudioFormat::M4b:
      break;  // the muxer writes its own
  }
  return true;
}
