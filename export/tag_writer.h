#pragma once
// Tags and chapter marks written into a finished audio file with TagLib:
//   FLAC  a Vorbis comment (TITLE, ARTIST, ALBUM, GENRE, TRACKNUMBER,
//         TRACKTOTAL, CHAPTERnnn=HH:MM:SS.mmm, CHAPTERnnnNAME) and a
//         picture block for the cover
//   Ogg   the same comment, the cover as its METADATA_BLOCK_PICTURE
//   MP3   an ID3v2.4 tag: TIT2, TPE1, TALB, TCON, TRCK "n/total", APIC, a
//         CHAP frame per chapter (times in ms, no byte offsets) with its
//         title in a TIT2, and one top-level ordered CTOC listing them
//   WAV   the same ID3v2 tag, in the file's "ID3 " chunk

#include <string>

#include "export/sound_file_writer.h"
#include "export/track_tags.h"

// Writes `tags` into the audio file open on `fd` (read and write; the
// descriptor stays open and its offset is left undefined). `samples`: the
// file's length, where the last chapter ends. False with `error` set when
// TagLib cannot read the file back or save it.
bool WriteTrackTags(int fd, EAudioFormat format, const CTrackTags& tags, uint64_t samples,
                    std::string& error);
