/*
 * Turns the command line into a CExportOptions or a one-line error, and holds the help text.
 * ParseExportCommandLine lets getopt_long split the options, passes their values to the small
 * parsers, and then takes the two operands left over. It and ParsePageRange fill a local object
 * and assign it to the caller's on success, so a false return leaves the caller's value as it was.
 * The scan runs on getopt's global variables, so two calls must not overlap in different threads.
 */
#include "export/export_options.h"

#include <getopt.h>

#include <charconv>

#include "sounds/unit_speed.h"

namespace {

// Takes the text as a whole number from 0 to 2147483647 if every character is a digit: "12" gives
// 12, while "", "12a" and " 5" fail. The sign test is needed for "-0", which from_chars would read
// as 0. A number too large comes back as an error in ec, not wrapped. After a failure value may
// already be changed ("12a" leaves 12), so callers pass a variable they can throw away.
bool ParseNumber(std::string_view text, int32_t& value) {
  if (text.empty() || text.front() == '+' || text.front() == '-') return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value >= 0;
}

}  // namespace

// Splits at the first dash: "10-20" sets both ends, "10-" leaves last unset, "-20" leaves first at
// its default, and "7" is the range 7 to 7. "1-2-3" fails because its second half, "2-3", is not a
// number. Whether the document has these pages is not checked here.
bool ParsePageRange(std::string_view text, CPageRange& range) {
  CPageRange r;
  const size_t dash = text.find('-');
  if (dash == std::string_view::npos) {
    if (!ParseNumber(text, r.first)) return false;
    r.last = r.first;
  } else {
    const std::string_view a = text.substr(0, dash);
    const std::string_view b = text.substr(dash + 1);
    if (a.empty() && b.empty()) return false;
    if (!a.empty() && !ParseNumber(a, r.first)) return false;
    if (!b.empty()) {
      int32_t last = 0;
      // Both ends are included, so "5-5" is one page and passes, while "5-4" is refused.
      if (!ParseNumber(b, last) || last < r.first) return false;
      r.last = last;
    }
  }
  range = r;
  return true;
}

// On true, either help or version is set, or both file names are present and not empty. On false,
// error holds the message, without a line end. Nothing here looks at the files themselves.
bool ParseExportCommandLine(int argc, char** argv, CExportOptions& options, std::string& error) {
  // Each long name returns the letter of its short form, so one case below serves both. The row of
  // zeros ends the table for getopt_long.
  static const option LONG_OPTIONS[] = {
      {"literal", no_argument, nullptr, 'l'},      {"pages", required_argument, nullptr, 'p'},
      {"split", required_argument, nullptr, 's'},  {"speed", required_argument, nullptr, 'x'},
      {"format", required_argument, nullptr, 'f'}, {"keep-partial", no_argument, nullptr, 'k'},
      {"quiet", no_argument, nullptr, 'q'},        {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},      {nullptr, 0, nullptr, 0},
  };
  CExportOptions o;
  optind = 0;  // a fresh scan each call (glibc)
  // Stops getopt from printing its own messages to standard error; the default case below words
  // them into error instead.
  opterr = 0;
  for (;;) {
    // The leading ':' makes a missing value come back as ':' rather than '?', which the default
    // case relies on to tell the two apart. glibc moves operands behind the options in argv as it
    // scans, so options may also follow the file names, unless POSIXLY_CORRECT is set.
    const int c = getopt_long(argc, argv, ":lp:s:x:f:kqhV", LONG_OPTIONS, nullptr);
    if (c == -1) break;
    switch (c) {
      case 'l':
        o.literal = true;
        break;
      case 'k':
        o.keepPartial = true;
        break;
      case 'q':
        o.quiet = true;
        break;
      case 'h':
        o.help = true;
        break;
      case 'V':
        o.version = true;
        break;
      case 'p':
        if (!ParsePageRange(optarg, o.pages)) {
          error = "bad page range \"" + std::string(optarg) +
                  "\" (A-B, A-, -B or A; pages count from 0)";
          return false;
        }
        break;
      case 's':
        // The two kinds of split exclude each other, and each clears the other's field, so the
        // last one given wins: "--split 30 --split chapter" ends with splitChapters true and
        // splitMinutes 0.
        if (std::string_view(optarg) == "chapter") {
          o.splitChapters = true;
          o.splitMinutes = 0;
          break;
        }
        o.splitChapters = false;
        // ParseNumber lets 0 through, so the lower bound has to be tested here.
        if (!ParseNumber(optarg, o.splitMinutes) || o.splitMinutes < 1 ||
            o.splitMinutes > MAX_SPLIT_MINUTES) {
          error = "bad --split \"" + std::string(optarg) + "\" (chapter, or whole minutes, 1 to " +
                  std::to_string(MAX_SPLIT_MINUTES) + ")";
          return false;
        }
        break;
      case 'x':
        if (!ParseSpeed(optarg, o.speedPercent)) {
          error = "bad --speed \"" + std::string(optarg) + "\" (0.75 to 2.5 in steps of 0.05)";
          return false;
        }
        break;
      case 'f':
        o.format = AudioFormatFromName(optarg);
        if (!o.format) {
          error = "unknown format \"" + std::string(optarg) + "\" (wav, flac, ogg, mp3 or m4b)";
          return false;
        }
        break;
      default: {
        // '?': an unknown option; ':': one without its value.
        std::string opt = optind > 0 && optind <= argc ? argv[optind - 1] : "";
        // A long option is named by the word just scanned. A short one may sit in a cluster, so
        // its letter comes from optopt: "-qz" is reported as "-z".
        if (opt.rfind("--", 0) != 0) opt = std::string("-") + static_cast<char>(optopt);
        // Drops an attached value, so "--foo=3" is reported as "--foo". A value given to an option
        // that takes none, such as "--quiet=1", also arrives here as '?' and reads "bad option
        // --quiet".
        opt = opt.substr(0, opt.find('='));
        error = (c == ':' ? opt + " needs a value" : "bad option " + opt) + " (see --help)";
        return false;
      }
    }
  }
  // Tested before the operands are counted, so "--help" works with no file names. The whole option
  // scan has already passed by then: a bad option anywhere among them still fails the call.
  if (o.help || o.version) {
    options = o;
    return true;
  }
  // After the scan optind is the index of the first operand, so this difference is the number of
  // operands. A lone "-" counts as one, which is how it can arrive as the output name.
  if (argc - optind != 2) {
    error = argc - optind < 2 ? "a document and an output file are needed (see --help)"
                              : "too many arguments (see --help)";
    return false;
  }
  o.document = argv[optind];
  o.output = argv[optind + 1];
  // An argument of "" counts as an operand above and needs its own test.
  if (o.document.empty() || o.output.empty()) {
    error = "an empty file name (see --help)";
    return false;
  }
  options = o;
  return true;
}

// The raw string starts right after its opening parenthesis, so the text has no blank first line,
// and the sequence )" inside it would end it early. Limits and names are written out here by hand:
// the split maximum, the speed steps, the formats and the option letters must be changed together
// with the parser above and its error messages.
std::string ExportHelpText() {
  return R"(Usage: slogo-export [OPTION]... DOCUMENT OUTPUT

Renders a whole document or book as Slogo reads it aloud into an audio file
or an audiobook, without a window or a sound device, as fast as the disk
allows. DOCUMENT is a plain-text document (.txt) or a book: FictionBook
(.fb2, .fb2.zip) or EPUB (.epub), read as the text Slogo shows of it.

The speech is exactly the reader's: the document is read in pages of 380
characters (Windows-1251, or UTF-8 when it starts with the UTF-8 byte-order
mark or is valid UTF-8 with at least one multi-byte character), common words
are rewritten as spoken unless --literal, and each page is voiced from its
first to its last character, one recording after another with nothing
between them. The last page is filled with spaces to its end, as in the
reader. Exporting a document from page 0 gives the samples that reading it
from page 0 to its end sends to the sound device.

The format follows OUTPUT's extension unless --format is given:
  .wav         WAVE, PCM, mono, 22050 Hz, unsigned 8-bit: the recordings'
               own samples, exactly. One file holds at most about 54 hours.
  .flac        FLAC, 8-bit, lossless: the same samples, exactly
  .ogg, .oga   Ogg Vorbis, variable bit rate, quality 0.4
  .mp3         MP3 (MPEG-2 layer III), variable bit rate
  .m4b         M4B audiobook: AAC in MP4, about 48 kbit/s

Tags: every file says what it holds, as audiobook players read it: the
title (the book's; a plain document's file name), the artist (the book's
authors), the album (the book's title), the genre "Audiobook", for each part
of --split its number and the number of parts, and the book's cover (a
picture block in FLAC and Ogg, an ID3v2 APIC frame in MP3 and WAVE, "covr"
in M4B). WAVE and MP3 carry an ID3v2.4 tag (in WAVE, its "ID3 " chunk).

Chapters: a book's chapters (FictionBook sections with a title, the EPUB
table of contents; a plain document has none) are marked where the speech
of each chapter's first character starts, to the millisecond of that
sample: CHAPTER001=HH:MM:SS.mmm and CHAPTER001NAME=title comments in FLAC
and Ogg, ID3v2 CHAP frames under one CTOC in MP3 and WAVE, a chapter track
and a "chpl" list in M4B (there to the AAC frame, 1024 samples). Speech
before the first chapter (the book's title) is a chapter named after the
book. Each part of --split holds its own chapters, and begins with the
chapter under way where it starts.

Options:
  -l, --literal          read literally: no rewriting of common words
  -p, --pages=RANGE      export only these pages, counted from 0 as the
                         reader's page button shows them: A-B (both
                         included), A- (to the end), -B (from the start) or
                         A (one page). Every page must be in the document.
  -s, --split=MINUTES    write parts of about MINUTES minutes each (1 to
                         10080), OUTPUT's name numbered: book.flac becomes
                         book-001.flac, book-002.flac, ... A part ends at
                         the first pause between words once it is long
                         enough, or a minute later. The parts, one after
                         another, are the whole export.
  -s, --split=chapter    write one file per chapter of the book, beside
                         OUTPUT and in its format, named "NNN Title.ext":
                         "001 Книга.flac" (the speech before the first
                         chapter), "002 Глава первая.flac", ... A title is
                         made a safe file name: '/' becomes '-', control
                         characters spaces, no leading dot, at most 160
                         bytes. A document without chapters is refused.
  -x, --speed=SPEED      read at SPEED times the normal pace, 0.75 to 2.5 in
                         steps of 0.05, the pitch kept (default 1: the
                         recordings as they are)
  -f, --format=FORMAT    wav, flac, ogg, mp3 or m4b, whatever OUTPUT's
                         extension
  -k, --keep-partial     after an error or an interruption, keep what was
                         written instead of removing it
  -q, --quiet            no progress line
  -h, --help             show this text and exit
  -V, --version          show the version and exit

While it runs on a terminal, a progress line on standard error shows the
pages done of the total, the minutes of speech written and the time left;
there is none when standard error is not a terminal, or with --quiet.

Files: each file is written under a hidden temporary name in OUTPUT's folder
and takes its name only when the whole export has succeeded, so that an
existing file of that name is replaced only by a complete one; an OUTPUT
that is there and is not a regular file (a device, a pipe) is refused. A
failed or interrupted export removes what it wrote, unless --keep-partial:
then the files written so far are finished and given their names (a file cut
short by a full disk only when it is a WAVE file, whose sizes are then set to
what it holds).

OUTPUT "-" writes the sound to standard output as it is made, in the format
--format names, without --split, tags or chapters: WAVE with its sizes set
to 0xFFFFFFFF, as a stream has them, FLAC and MP3 without their totals. M4B
needs a file (its index is written last).

Ctrl+C (SIGINT), SIGTERM and SIGHUP stop the export after the unit being
written, or the first reading of a large document or a book at once.

Exit status:
  0    the export is complete
  1    an error: a bad option, a missing or unreadable document, pages
       outside the document, an output folder that cannot be written, an
       unknown format, speech too long for one WAVE file, a full disk,
       pages with nothing to voice (no Russian letters), --split chapter
       of a document without chapters; the message on
       standard error says which
  130  interrupted by Ctrl+C (128 + the signal's number for the others)

Examples:
  slogo-export книга.txt книга.ogg
  slogo-export --literal --pages 10-20 книга.txt часть.mp3
  slogo-export --split 30 книга.txt книга.flac
  slogo-export книга.fb2 книга.m4b
  slogo-export --split chapter книга.epub книга.mp3
  slogo-export --speed 1.5 книга.txt книга.ogg
)";
}
