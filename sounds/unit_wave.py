#!/usr/bin/python3
"""Sample-level steps of make_recordings.sh (standard library only).

  unit_wave.py measure IN                print the sound's length in samples
  unit_wave.py cut IN OUT [FROM TO]      write the trimmed sound (16-bit)
  unit_wave.py finish IN OUT LO HI PAD   write the final 8-bit recording
  unit_wave.py pause OUT N               write N samples of silence

IN is a 16-bit mono 22050 Hz WAVE file (espeak-ng or sox output). The sound
is what lies between the first and the last sample louder than TRIM_LEVEL of
the peak. cut with FROM and TO keeps only milliseconds FROM to TO of it (a
stop and the first moment of its release), faded out over KEEP_FADE.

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
to LOUDNESS steps RMS or PEAK steps peak, whichever is reached first: vowels
reach the peak, sustained consonants the RMS. It pads with silence up to LO
samples (PAD says where: "before" a stop, as its closure, or "after") and
refuses a sound longer than HI.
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
LOUDNESS = 21.0      # steps RMS at most, so hiss and hum are no louder than vowels
TRIM_LEVEL = 0.02    # of the peak: quieter edges are espeak-ng's silence
FADE_IN = 44         # samples (2 ms)
FADE_OUT = 88        # samples (4 ms)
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
    first = from_ms * RATE // 1000
    end = min(len(samples), to_ms * RATE // 1000)
    if first >= end:
        fail("nothing kept")
    s = [float(x) for x in samples[first:end]]
    fade(s, KEEP_FADE, rising=False)
    return [math.floor(x + 0.5) for x in s]


def write_recording(path, levels):
    n = len(levels)
    header = b"RIFF" + struct.pack("<I", 36 + n) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, RATE, RATE, 1, 8)
    header += b"data" + struct.pack("<I", n)
    with open(path, "wb") as f:
        f.write(header + bytes(levels))


def finish(src, dst, lo, hi, pad):
    s = [float(x) for x in trimmed(read16(src))]
    mean = sum(s) / len(s)
    s = [x - mean for x in s]
    fade(s, FADE_IN, rising=True)
    fade(s, FADE_OUT, rising=False)
    s[0] = s[-1] = 0.0
    rms = math.sqrt(sum(x * x for x in s) / len(s))
    gain = min(PEAK / max(abs(x) for x in s), LOUDNESS / rms)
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
        write16(args[2], kept(trimmed(read16(args[1])), int(args[3]), int(args[4])))
    elif len(args) == 6 and args[0] == "finish":
        finish(args[1], args[2], int(args[3]), int(args[4]), args[5])
    elif len(args) == 3 and args[0] == "pause":
        write_recording(args[1], [SILENCE] * int(args[2]))
    else:
        fail("usage: see the top of this file")


if __name__ == "__main__":
    main(sys.argv[1:])
