#!/usr/bin/python3
"""Sample-level steps of make_recordings.sh (standard library only).

  unit_wave.py measure IN                print the sound's length in samples
  unit_wave.py cut IN OUT [FROM TO]      write the trimmed sound (16-bit)
  unit_wave.py cut IN OUT FROM end       ... or milliseconds FROM to the end
  unit_wave.py finish IN OUT LO HI PAD CLASS
                                         write the final 8-bit recording
  unit_wave.py pause OUT N               write N samples of silence

IN is a 16-bit mono 22050 Hz WAVE file (espeak-ng or sox output). The sound
is what lies between the first and the last sample louder than TRIM_LEVEL of
the peak. cut with FROM and TO keeps only milliseconds FROM to TO of it (a
stop and its aspiration), faded out over KEEP_FADE; with FROM and "end" it
drops the first FROM milliseconds (most of a glide before its vowel).

finish writes the recording format byte by byte, so no tool adds a chunk or
a pad byte:

  offset size  value
  0      4     "RIFF"
  4      4     36 + n
  8      4     "WAVE"
  12     4     "fmt "
  16     4     16
  20     2     1 (PCM)
  22     2     1 channel
  24     4     22050 samples per second
  28     4     22050 bytes per second
  32     2     block align 1
  34     2     8 bits per sample
  36     4     "data"
  40     4     n
  44     n     unsigned samples, silence = SILENCE (130, not 128)

finish takes out the sound's mean, fades it in and out so that both edges
are exactly SILENCE (any two units then join without a click), and scales it
by its CLASS:
  vowel, syllable   the nucleus (below) at NUCLEUS steps RMS
  sonorant, glide,  the nucleus BELOW_VOWEL_DB lower, as a consonant sits
  sibilant,         below its vowel inside a syllable, a little louder for
  fricative         clarity
  stop              LOUDNESS steps RMS over the whole burst
and never beyond PEAK steps peak. The nucleus is the RMS of the 10 ms frames
within NUCLEUS_DB of the loudest: a vowel's steady part, not its onset, its
decay or a syllable's consonant. A sustained consonant fades
in and out more softly than the others; the glide (the "й" after a vowel)
also decays over its length by GLIDE_DECAY_DB. finish pads with silence up
to LO samples (PAD says where: "before" a stop, as its closure, or "after")
and refuses a sound longer than HI.

Every step is plain integer or IEEE arithmetic: the same input gives the
same bytes.
"""

import array
import math
import struct
import sys
import wave

RATE = 22050
SILENCE = 130
PEAK = 112           # steps above and below SILENCE at most: 18..242
LOUDNESS = 21.0      # steps RMS of a stop's burst
NUCLEUS = 20.0       # steps RMS of a vowel's nucleus (-16.1 dBFS)
NUCLEUS_FRAME = 220  # samples (10 ms)
NUCLEUS_DB = 6.0
BELOW_VOWEL_DB = {"vowel": 0.0, "syllable": 0.0, "sonorant": 8.0, "glide": 8.0,
                  "sibilant": 9.0, "fricative": 12.0}
SUSTAINED = ("sonorant", "glide", "sibilant", "fricative")
GLIDE_DECAY_DB = 20.0
TRIM_LEVEL = 0.02    # of the peak: quieter edges are espeak-ng's silence
FADE_IN = 44         # samples (2 ms)
FADE_OUT = 88        # samples (4 ms)
SOFT_FADE_IN = 110   # samples (5 ms), of a sustained consonant
SOFT_FADE_OUT = 176  # samples (8 ms)
KEEP_FADE = 220      # samples (10 ms) at the end of a kept stop


def fail(message):
    sys.stderr.write("unit_wave.py: " + message + "\n")
    sys.exit(1)


def read16(path):
    with wave.open(path, "rb") as w:
        if (w.getnchannels(), w.getsampwidth(), w.getframerate()) != (1, 2, RATE):
            fail(path + ": expected 16-bit mono 22050 Hz")
        data = array.array("h", w.readframes(w.getnframes()))
    if sys.byteorder != "little":
        data.byteswap()
    return list(data)


def write16(path, samples):
    data = array.array("h", samples)
    if sys.byteorder != "little":
        data.byteswap()
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(data.tobytes())


def trimmed(samples):
    peak = max((abs(x) for x in samples), default=0)
    if peak == 0:
        fail("no sound")
    level = peak * TRIM_LEVEL
    loud = [i for i, x in enumerate(samples) if abs(x) > level]
    return samples[loud[0]:loud[-1] + 1]


def fade(values, count, rising):
    count = min(count, len(values))
    for i in range(count):
        w = 0.5 - 0.5 * math.cos(math.pi * i / count)
        j = i if rising else len(values) - 1 - i
        values[j] *= w


def kept(samples, from_ms, to_ms):
    """Milliseconds from_ms to to_ms (None: to the end) of the samples."""
    first = from_ms * RATE // 1000
    end = len(samples) if to_ms is None else min(len(samples), to_ms * RATE // 1000)
    if first >= end:
        fail("nothing kept")
    if to_ms is None:
        return samples[first:]
    s = [float(x) for x in samples[first:end]]
    fade(s, KEEP_FADE, rising=False)
    return [math.floor(x + 0.5) for x in s]


def nucleus_rms(s):
    """RMS of the NUCLEUS_FRAME frames within NUCLEUS_DB of the loudest one."""
    frames = [s[i:i + NUCLEUS_FRAME] for i in range(0, len(s) - NUCLEUS_FRAME + 1, NUCLEUS_FRAME)] or [s]
    power = [sum(x * x for x in f) / len(f) for f in frames]
    floor = max(power) * 10 ** (-NUCLEUS_DB / 10)
    loud = [p for p in power if p >= floor]
    return math.sqrt(sum(loud) / len(loud))


def write_recording(path, levels):
    n = len(levels)
    header = b"RIFF" + struct.pack("<I", 36 + n) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, RATE, RATE, 1, 8)
    header += b"data" + struct.pack("<I", n)
    with open(path, "wb") as f:
        f.write(header + bytes(levels))


def finish(src, dst, lo, hi, pad, klass):
    if klass != "stop" and klass not in BELOW_VOWEL_DB:
        fail("%s: unknown class %s" % (dst, klass))
    s = [float(x) for x in trimmed(read16(src))]
    mean = sum(s) / len(s)
    s = [x - mean for x in s]
    if klass == "glide":
        last = max(1, len(s) - 1)
        s = [x * 10 ** (-GLIDE_DECAY_DB / 20 * i / last) for i, x in enumerate(s)]
    soft = klass in SUSTAINED
    fade(s, SOFT_FADE_IN if soft else FADE_IN, rising=True)
    fade(s, SOFT_FADE_OUT if soft else FADE_OUT, rising=False)
    s[0] = s[-1] = 0.0
    peak_gain = PEAK / max(abs(x) for x in s)
    if klass == "stop":
        level_gain = LOUDNESS / math.sqrt(sum(x * x for x in s) / len(s))
    else:
        level_gain = NUCLEUS * 10 ** (-BELOW_VOWEL_DB[klass] / 20) / nucleus_rms(s)
    gain = min(peak_gain, level_gain)
    levels = [min(255, max(0, SILENCE + math.floor(x * gain + 0.5))) for x in s]
    if len(levels) < lo:
        gap = [SILENCE] * (lo - len(levels))
        levels = gap + levels if pad == "before" else levels + gap
    if len(levels) > hi:
        fail("%s: %d samples, more than %d" % (dst, len(levels), hi))
    write_recording(dst, levels)


def main(args):
    if len(args) == 2 and args[0] == "measure":
        print(len(trimmed(read16(args[1]))))
    elif len(args) == 3 and args[0] == "cut":
        write16(args[2], trimmed(read16(args[1])))
    elif len(args) == 5 and args[0] == "cut":
        to_ms = None if args[4] == "end" else int(args[4])
        write16(args[2], kept(trimmed(read16(args[1])), int(args[3]), to_ms))
    elif len(args) == 7 and args[0] == "finish":
        finish(args[1], args[2], int(args[3]), int(args[4]), args[5], args[6])
    elif len(args) == 3 and args[0] == "pause":
        write_recording(args[1], [SILENCE] * int(args[2]))
    else:
        fail("usage: see the top of this file")


if __name__ == "__main__":
    main(sys.argv[1:])
