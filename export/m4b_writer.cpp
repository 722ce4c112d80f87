/*
 * Feeds 16-bit samples through an AAC encoder into FFmpeg's MP4 muxer, whose bytes leave through
 * callbacks on an IByteOutput. Open builds the muxer, encoder, streams, tags and chapters and
 * writes the header; Write and Close then share Encode, which cuts the queued samples into encoder
 * frames and muxes the packets that come out. Time is counted in samples up to the encoder and
 * rescaled to the stream's own unit for the muxer. Close drains the encoder, trims the chapters to
 * the real length and writes the trailer, in that order. The FFmpeg objects live in one CState, so
 * an Open that fails halfway is cleaned up by its destructor.
 */
#include "export/m4b_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sounds/recordings.h"

namespace {

constexpr int BIT_RATE = 48000;
constexpr int IO_BUFFER = 64 * 1024;

// A short write counts as an error: the muxer gets either the full size or EIO, never a smaller
// number to carry on from.
int WritePacket(void* opaque, uint8_t* data, int size) {
  const int64_t n = static_cast<IByteOutput*>(opaque)->Write(data, size);
  return n == size ? size : AVERROR(EIO);
}

// The library also uses this callback to ask for the file's size, with AVSEEK_SIZE in whence and
// no move wanted. AVSEEK_FORCE is only a hint, and is masked off so that the output sees a plain
// lseek whence.
int64_t SeekOutput(void* opaque, int64_t offset, int whence) {
  auto* out = static_cast<IByteOutput*>(opaque);
  if (whence & AVSEEK_SIZE) return out->Length();
  return out->Seek(offset, whence & ~AVSEEK_FORCE);
}

// The width and height of an image, decoded: the muxer needs them, and an
// image that does not decode is no cover. False for one that does not.
bool ImageSize(AVCodecID codecId, const std::vector<uint8_t>& bytes, int& width, int& height) {
  const AVCodec* decoder = avcodec_find_decoder(codecId);
  if (decoder == nullptr) return false;
  AVCodecContext* context = avcodec_alloc_context3(decoder);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bool ok = context != nullptr && packet != nullptr && frame != nullptr &&
            avcodec_open2(context, decoder, nullptr) >= 0 &&
            av_new_packet(packet, static_cast<int>(bytes.size())) >= 0;
  if (ok) {
    std::memcpy(packet->data, bytes.data(), bytes.size());
    // The null packet ends the input, so a decoder that holds frames back gives up its single
    // picture at once instead of asking for more data.
    ok = avcodec_send_packet(context, packet) >= 0 && avcodec_send_packet(context, nullptr) >= 0 &&
         avcodec_receive_frame(context, frame) >= 0 && frame->width > 0 && frame->height > 0;
  }
  if (ok) {
    width = frame->width;
    height = frame->height;
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  return ok;
}

std::string FfmpegError(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

}  // namespace

struct CM4bWriter::CState {
  // Each pointer may still be null, as Open can stop at any step. The I/O context goes before the
  // format context that points to it, and its buffer is freed through pb because the library may
  // have replaced the one Open allocated.
  ~CState() {
    avcodec_free_context(&codec);
    av_frame_free(&frame);
    av_packet_free(&packet);
    if (format != nullptr) {
      if (format->pb != nullptr) {
        av_freep(&format->pb->buffer);
        avio_context_free(&format->pb);
      }
      avformat_free_context(format);
    }
  }

  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* audio = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  std::vector<float> pending;  // samples not yet a whole frame
  int64_t next = 0;            // the time stamp of the next frame, in samples
  bool headerWritten = false;
  bool closed = false;
};

CM4bWriter::CM4bWriter() = default;
// Finishes a file its owner left open, so the IByteOutput given to Open must still exist here. The
// result is lost; a caller that wants to know of a failure calls Close itself.
CM4bWriter::~CM4bWriter() { Close(m_state ? static_cast<uint64_t>(m_state->next) : 0); }

// Returns false in every case, so that callers can report and leave in one statement. An error of
// 0 means there is no FFmpeg code to explain, and only `what` is kept.
bool CM4bWriter::Fail(const std::string& what, int error) {
  m_strError = what + (error != 0 ? ": " + FfmpegError(error) : std::string());
  return false;
}

bool CM4bWriter::Open(IByteOutput& out, const CTrackTags& tags, uint64_t samples) {
  // The libraries' own notes (the encoder's statistics, the muxer's advice
  // on extensions) would go to standard error beside the tool's messages;
  // their errors come back as codes, and are reported as ours.
  av_log_set_level(AV_LOG_QUIET);
  m_state = std::make_unique<CState>();
  CState& s = *m_state;
  int error = avformat_alloc_output_context2(&s.format, nullptr, "ipod", nullptr);
  if (error < 0) return Fail("no MP4 muxer", error);
  auto* buffer = static_cast<uint8_t*>(av_malloc(IO_BUFFER));
  // The muxer keeps the bare address of `out`, which therefore has to outlive this writer's last
  // call.
  s.format->pb = avio_alloc_context(buffer, IO_BUFFER, 1, &out, nullptr, &WritePacket, &SeekOutput);
  if (s.format->pb == nullptr) {
    av_free(buffer);
    return Fail("out of memory", 0);
  }
  // Marks pb as supplied by the caller, so the library leaves closing it to CState.
  s.format->flags |= AVFMT_FLAG_CUSTOM_IO;

  const AVCodec* aac = avcodec_find_encoder_by_name("aac");
  if (aac == nullptr) return Fail("no AAC encoder in libavcodec", 0);
  s.codec = avcodec_alloc_context3(aac);
  s.codec->sample_rate = RECORDING_RATE;
  av_channel_layout_default(&s.codec->ch_layout, 1);
  s.codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
  s.codec->bit_rate = BIT_RATE;
  s.codec->time_base = AVRational{1, RECORDING_RATE};
  // MP4 keeps the encoder's configuration in the file's header instead of in the packets. The flag
  // has to be set before avcodec_open2, which produces that configuration.
  if (s.format->oformat->flags & AVFMT_GLOBALHEADER) s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // The encoder's fast coder: five times the speed of its default search
  // for a little less quality, which speech of these recordings does not miss.
  AVDictionary* coding = nullptr;
  av_dict_set(&coding, "aac_coder", "fast", 0);
  error = avcodec_open2(s.codec, aac, &coding);
  av_dict_free(&coding);
  if (error < 0) return Fail("cannot start AAC", error);

  s.audio = avformat_new_stream(s.format, nullptr);
  if (s.audio == nullptr) return Fail("out of memory", 0);
  s.audio->time_base = AVRational{1, RECORDING_RATE};
  // Copied only after the encoder is open, since the parameters include the configuration data
  // that opening creates.
  avcodec_parameters_from_context(s.audio->codecpar, s.codec);

  AVStream* cover = nullptr;
  // Another image type, or an image that does not decode, leaves the file without a cover; it does
  // not fail the export.
  const AVCodecID coverCodec = tags.coverMime == "image/jpeg"  ? AV_CODEC_ID_MJPEG
                               : tags.coverMime == "image/png" ? AV_CODEC_ID_PNG
                                                               : AV_CODEC_ID_NONE;
  int width = 0;
  int height = 0;
  if (!tags.cover.empty() && coverCodec != AV_CODEC_ID_NONE &&
      tags.cover.size() < size_t{INT32_MAX} && ImageSize(coverCodec, tags.cover, width, height)) {
    cover = avformat_new_stream(s.format, nullptr);
    if (cover == nullptr) return Fail("out of memory", 0);
    cover->disposition |= AV_DISPOSITION_ATTACHED_PIC;
    cover->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    cover->codecpar->codec_id = coverCodec;
    cover->codecpar->width = width;
    cover->codecpar->height = height;
    cover->time_base = AVRational{1, 90000};
  }

  auto set = [](AVDictionary** dict, const char* key, const std::string& value) {
    if (!value.empty()) av_dict_set(dict, key, value.c_str(), 0);
  };
  set(&s.format->metadata, "title", tags.title);
  set(&s.format->metadata, "artist", tags.artist);
  set(&s.format->metadata, "album", tags.album);
  set(&s.format->metadata, "genre", tags.genre);
  // Track 3 of 12 is stored as "3/12"; a track of 0 stores nothing.
  if (tags.track > 0) {
    set(&s.format->metadata, "track",
        std::to_string(tags.track) + "/" + std::to_string(tags.trackTotal));
  }

  // Chapters in samples; the muxer frees them with the context.
  if (!tags.chapters.empty()) {
    s.format->chapters =
        static_cast<AVChapter**>(av_calloc(tags.chapters.size(), sizeof(AVChapter*)));
    if (s.format->chapters == nullptr) return Fail("out of memory", 0);
    for (size_t i = 0; i < tags.chapters.size(); ++i) {
      auto* chapter = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
      if (chapter == nullptr) return Fail("out of memory", 0);
      chapter->id = static_cast<int64_t>(i + 1);
      chapter->time_base = AVRational{1, RECORDING_RATE};
      chapter->start = static_cast<int64_t>(tags.chapters[i].start);
      // A chapter ends where the next begins, and the last one at the expected total. With starts
      // 0 and 1323000 and 2000000 samples, the chapters are 0 to 1323000 and 1323000 to 2000000.
      chapter->end =
          static_cast<int64_t>(i + 1 < tags.chapters.size() ? tags.chapters[i + 1].start : samples);
      av_dict_set(&chapter->metadata, "title", tags.chapters[i].title.c_str(), 0);
      s.format->chapters[i] = chapter;
      // Raised only once the entry is stored, so that if a later allocation fails the context
      // frees exactly the chapters that exist.
      s.format->nb_chapters = static_cast<unsigned int>(i + 1);
    }
  }

  AVDictionary* options = nullptr;
  av_dict_set(&options, "brand", "M4B ", 0);
  // The muxer may replace the streams' time bases here, which is why packets are rescaled later
  // even though both sides were set to the same unit.
  error = avformat_write_header(s.format, &options);
  av_dict_free(&options);
  if (error < 0) return Fail("cannot start the MP4 file", error);
  s.headerWritten = true;

  if (cover != nullptr) {
    AVPacket* picture = av_packet_alloc();
    if (picture == nullptr || av_new_packet(picture, static_cast<int>(tags.cover.size())) < 0) {
      av_packet_free(&picture);
      return Fail("out of memory", 0);
    }
    std::memcpy(picture->data, tags.cover.data(), tags.cover.size());
    picture->stream_index = cover->index;
    picture->pts = picture->dts = 0;
    picture->flags |= AV_PKT_FLAG_KEY;
    error = av_write_frame(s.format, picture);
    av_packet_free(&picture);
    if (error < 0) return Fail("cannot add the cover", error);
  }

  s.frame = av_frame_alloc();
  s.packet = av_packet_alloc();
  if (s.frame == nullptr || s.packet == nullptr) return Fail("out of memory", 0);
  return true;
}

// Sends whole frames only, and keeps the rest for the next call unless `last` is set. With frames
// of 1024, 2500 pending samples give two frames and leave 452, which a last call sends as one
// short frame.
bool CM4bWriter::Encode(bool last) {
  CState& s = *m_state;
  const size_t frameSize = static_cast<size_t>(s.codec->frame_size);
  size_t used = 0;
  while (s.pending.size() - used >= frameSize || (last && used < s.pending.size())) {
    const size_t n = std::min(frameSize, s.pending.size() - used);
    // Drops the previous buffer, which the encoder may still hold a reference to, and resets the
    // fields. They are set again each time because av_frame_get_buffer sizes the new buffer from
    // them.
    av_frame_unref(s.frame);
    s.frame->nb_samples = static_cast<int>(n);
    s.frame->format = s.codec->sample_fmt;
    s.frame->sample_rate = s.codec->sample_rate;
    av_channel_layout_copy(&s.frame->ch_layout, &s.codec->ch_layout);
    if (const int error = av_frame_get_buffer(s.frame, 0); error < 0) {
      return Fail("out of memory", error);
    }
    // One plane is enough: the format is planar float and there is a single channel.
    std::memcpy(s.frame->data[0], s.pending.data() + used, n * sizeof(float));
    s.frame->pts = s.next;
    s.next += static_cast<int64_t>(n);
    used += n;
    if (const int error = avcodec_send_frame(s.codec, s.frame); error < 0) {
      return Fail("cannot encode AAC", error);
    }
    for (;;) {
      const int got = avcodec_receive_packet(s.codec, s.packet);
      // The encoder wants more input before it can give another packet; this is the normal way
      // out, and early frames may yield none.
      if (got == AVERROR(EAGAIN)) break;
      if (got < 0) return Fail("cannot encode AAC", got);
      av_packet_rescale_ts(s.packet, s.codec->time_base, s.audio->time_base);
      s.packet->stream_index = s.audio->index;
      // Takes over the packet's data and leaves the packet blank, so the same one serves for the
      // next receive.
      if (const int error = av_interleaved_write_frame(s.format, s.packet); error < 0) {
        return Fail("cannot write", error);
      }
    }
  }
  s.pending.erase(s.pending.begin(), s.pending.begin() + static_cast<long>(used));
  return true;
}

bool CM4bWriter::Write(const int16_t* samples, size_t count) {
  if (!m_state || m_state->closed || !m_state->headerWritten) return false;
  // Scales to the encoder's range of -1 up to just under 1: -32768 becomes -1.0 and 16384 becomes
  // 0.5.
  for (size_t i = 0; i < count; ++i) m_state->pending.push_back(samples[i] / 32768.0f);
  return Encode(false);
}

bool CM4bWriter::Close(uint64_t samples) {
  if (!m_state || m_state->closed) return true;
  CState& s = *m_state;
  // Set before the work, so that after a failure the destructor does not try to finish the file a
  // second time.
  s.closed = true;
  // Without a header there is nothing to finish, and the trailer may not be written.
  if (!s.headerWritten) return false;
  if (!Encode(true)) return false;
  // The encoder's delayed frames, then the end of the file.
  if (const int error = avcodec_send_frame(s.codec, nullptr); error < 0) {
    return Fail("cannot encode AAC", error);
  }
  for (;;) {
    const int got = avcodec_receive_packet(s.codec, s.packet);
    if (got == AVERROR_EOF) break;
    if (got < 0) return Fail("cannot encode AAC", got);
    av_packet_rescale_ts(s.packet, s.codec->time_base, s.audio->time_base);
    s.packet->stream_index = s.audio->index;
    if (const int error = av_interleaved_write_frame(s.format, s.packet); error < 0) {
      return Fail("cannot write", error);
    }
  }
  // The chapters of a file cut short end with it.
  const auto end = static_cast<int64_t>(samples);
  // Must come before the trailer, which is written from this list. With starts 0, 1000 and 5000
  // and an end of 4000, the third chapter goes and the second ends at 4000. One that starts
  // exactly at the end goes too, as it would be empty.
  while (s.format->nb_chapters > 0 && s.format->chapters[s.format->nb_chapters - 1]->start >= end) {
    AVChapter* chapter = s.format->chapters[--s.format->nb_chapters];
    // Once the count has dropped, the context no longer sees this chapter, so it is freed by hand.
    av_dict_free(&chapter->metadata);
    av_freep(&chapter);
  }
  if (s.format->nb_chapters > 0) {
    AVChapter* lastChapter = s.format->chapters[s.format->nb_chapters - 1];
    lastChapter->end = std::min(lastChapter->end, end);
  }
  if (const int error = av_write_trailer(s.format); error < 0) {
    return Fail("cannot finish the MP4 file", error);
  }
  avio_flush(s.format->pb);
  // Bytes still in the I/O buffer reach the output only at the flush, and a failure there shows up
  // in pb->error, not in a return value.
  if (s.format->pb->error < 0) return Fail("cannot write", s.format->pb->error);
  return true;
}
