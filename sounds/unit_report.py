#!/usr/bin/python3
"""Figures of a set of unit recordings, for a person deciding how they sound.

  unit_report.py [DIR]                     every unit, the classes, the joins
  unit_report.py --sentence PNG [DIR]      also a spectrogram of the sentence
  unit_report.py --units NAME... [DIR]     only the named units' rows

DIR is the folder of NAME.wav files (this script's folder by default). The
units and their classes are read from the table in make_recordings.sh.

For each voiced unit:
  samples   its length
  nucleus   the RMS level, dBFS (full scale = 128 steps), of the 10 ms frames
            within 6 dB of the unit's loudest frame: the vowel of a vowel or
            a syllable, the steady part of a consonant
  pitch     start, end and median Hz of the voiced frames, and the rise (+)
            or fall (-) from start to end in semitones
  parts     start+length ms of each stretch of sound, parted by at least
            12 ms of near-silence (10 ms windows, so that the pulses of a
            low voice never read as gaps); a stop with more than one part
            ends in a stray blip
and for a vowel after [j], how long its onset moves before the vowel holds
steady (the spectrum's distance from the vowel's end falls to a quarter).

Then each class's median nucleus against the vowel letters', the spread of the
pitch medians, and for the words of SENTENCE the jump in level and in pitch
where two units meet inside a word. Development only: needs numpy.
"""

import os
import re
import subprocess
import sys
import tempfile
import wave

import numpy as np

import unit_wave

RATE = unit_wave.RATE
SILENCE = unit_wave.SILENCE
FULL_SCALE = 128.0
PITCH_HOP = 110            # 5 ms
PITCH_WINDOW = 384         # YIN integration window (a 57 Hz period)
PITCH_MIN_LAG = 73         # 300 Hz
PITCH_MAX_LAG = 368        # 60 Hz
YIN_THRESHOLD = 0.25
VOICED_DB = 20.0           # a pitch frame is voiced only this close to the loudest
EDGE_FRAMES = 3            # start and end pitch: median of this many voiced frames
PART_WINDOW = 220          # 10 ms, longer than one pitch period
PART_HOP = 22              # 1 ms
PART_GAP = 2               # quiet windows in a row: 12 ms of near-silence
PART_DB = 30.0             # near-silence: this far below the loudest window

# "он пришёл в хороший лес. мама купила молоко." as the reader voices it
# inside a page: a syllable where a pair has one, letters otherwise, NA for a
# space, NA2 for the full stop.
SENTENCE = ("O N NA P QRI SH EO L NA V NA X O QRO SH I IK NA L E C NA2 NA "
            "QMA QMA NA QKY P I QLA NA QMO QLO QKO NA2").split()


def unit_table(here):
    """name -> (kind, class, phonemes) from the table in make_recordings.sh."""
    with open(os.path.join(here, "make_recordings.sh"), encoding="utf-8") as f:
        text = f.read()
    body = re.search(r"UNITS=\$\(cat <<'EOF'\n(.*?)\nEOF\n", text, re.S)
    if not body:
        sys.exit("unit_report.py: no unit table in make_recordings.sh")
    table = {}
    for line in body.group(1).splitlines():
        fields = line.split()
        table[fields[0]] = (fields[1], fields[2], fields[3])
    table["NA"] = table["NA2"] = ("pause", "pause", "")
    return table


def read8(path):
    with wave.open(path, "rb") as w:
        if (w.getnchannels(), w.getsampwidth(), w.getframerate()) != (1, 1, RATE):
            sys.exit("unit_report.py: %s: expected 8-bit mono 22050 Hz" % path)
        raw = w.readframes(w.getnframes())
    return np.frombuffer(raw, dtype=np.uint8).astype(np.float64) - SILENCE


def db(rms):
    return 20.0 * np.log10(max(rms, 1e-9) / FULL_SCALE)


def nucleus_db(x):
    return db(unit_wave.nucleus_rms(x.tolist()))


def glide_ms(x):
    """How long the onset's spectrum takes to settle on the vowel's."""
    x = x[np.nonzero(np.abs(x) > 2)[0][0]:]
    hop, size = 55, 221
    frames = [np.log(np.abs(np.fft.rfft(x[i:i + size] * np.hanning(size), 512))[:95] + 1e-2)
              for i in range(0, len(x) - size, hop)]
    frames = np.array(frames)
    vowel = frames[-10:-4].mean(axis=0)
    distance = np.sqrt(((frames - vowel) ** 2).mean(axis=1))
    floor = np.median(distance[-10:])
    settled = np.nonzero(distance <= floor + 0.25 * (distance[0] - floor))[0][0]
    return (settled * hop + size // 2) * 1000.0 / RATE


def pitch_track(x):
    """(time in s, Hz) of the voiced frames, by YIN."""
    total = PITCH_WINDOW + PITCH_MAX_LAG
    padded = np.concatenate([np.zeros(total // 2), x, np.zeros(total)])
    starts = range(0, len(x), PITCH_HOP)
    energy = []
    for s in starts:
        w = padded[s:s + PITCH_WINDOW]
        energy.append(np.sqrt(np.mean(w * w)))
    loudest = max(energy) if energy else 0.0
    track = []
    for s, e in zip(starts, energy):
        if e < loudest * 10 ** (-VOICED_DB / 20):
            continue
        frame = padded[s:s + total]
        w = frame[:PITCH_WINDOW]
        d = np.array([np.sum((w - frame[t:t + PITCH_WINDOW]) ** 2) for t in range(PITCH_MAX_LAG + 1)])
        cmnd = np.ones_like(d)
        running = np.cumsum(d[1:])
        cmnd[1:] = d[1:] * np.arange(1, len(d)) / np.maximum(running, 1e-9)
        below = np.where(cmnd[PITCH_MIN_LAG:PITCH_MAX_LAG] < YIN_THRESHOLD)[0]
        if len(below) == 0:
            continue
        t = below[0] + PITCH_MIN_LAG
        while t + 1 < PITCH_MAX_LAG and cmnd[t + 1] < cmnd[t]:
            t += 1
        a, b, c = cmnd[t - 1], cmnd[t], cmnd[t + 1]
        shift = 0.5 * (a - c) / (a - 2 * b + c) if a - 2 * b + c != 0 else 0.0
        track.append((s / RATE, RATE / (t + shift)))
    return track


def semitones(f1, f0):
    return 12.0 * np.log2(f1 / f0)


def parts(x):
    """(start ms, length ms) of each stretch of sound."""
    power = np.convolve(x * x, np.ones(PART_WINDOW) / PART_WINDOW, mode="valid")[::PART_HOP]
    loud = power >= power.max() * 10 ** (-PART_DB / 10)
    found, start, gap, end = [], None, 0, 0
    for i, is_loud in enumerate(loud):
        if is_loud:
            if start is None:
                start = i
            gap, end = 0, i
        elif start is not None:
            gap += 1
            if gap >= PART_GAP:
                found.append((start, end - start + PART_WINDOW // PART_HOP))
                start, gap = None, 0
    if start is not None:
        found.append((start, end - start + PART_WINDOW // PART_HOP))
    return found


class Unit:
    def __init__(self, name, kind, klass, x):
        self.name, self.kind, self.klass, self.x = name, kind, klass, x
        self.nucleus = nucleus_db(x)
        self.track = pitch_track(x)
        hz = [f for _, f in self.track]
        if len(hz) >= 2:
            k = min(EDGE_FRAMES, len(hz))
            self.start = float(np.median(hz[:k]))
            self.end = float(np.median(hz[-k:]))
            self.median = float(np.median(hz))
            self.rise = semitones(self.end, self.start)
        else:
            self.start = self.end = self.median = self.rise = None
        self.parts = parts(x)

    def edge(self, at_end):
        """Level (dBFS over 20 ms) and pitch (Hz or None) where the unit meets another."""
        sound = np.nonzero(np.abs(self.x) > 2)[0]
        n = 441
        if at_end:
            piece = self.x[max(0, sound[-1] + 1 - n):sound[-1] + 1]
            pitch = self.track[-1] if self.track and self.track[-1][0] * RATE >= sound[-1] - 2 * n else None
        else:
            piece = self.x[sound[0]:sound[0] + n]
            pitch = self.track[0] if self.track and self.track[0][0] * RATE <= sound[0] + 2 * n else None
        return db(np.sqrt(np.mean(piece * piece))), (pitch[1] if pitch else None)


def fmt(v, spec):
    return spec % v if v is not None else "-".rjust(len(spec % 0))


def main(args):
    here = os.path.dirname(os.path.abspath(__file__))
    png, only = None, None
    if args[:1] == ["--sentence"]:
        png, args = args[1], args[2:]
    if args[:1] == ["--units"]:
        only = [a for a in args[1:] if not os.path.isdir(a)]
        args = [a for a in args[1:] if os.path.isdir(a)]
    folder = args[0] if args else here
    table = unit_table(here)
    units = {}
    for name, (kind, klass, _) in table.items():
        if klass == "pause" or (only and name not in only):
            continue
        units[name] = Unit(name, kind, klass, read8(os.path.join(folder, name + ".wav")))

    print("unit   class     samples nucleus  start    end median   rise  parts")
    for u in units.values():
        shown = " ".join("%d+%d" % p for p in u.parts)
        print("%-6s %-9s %7d %7.1f %6s %6s %6s %6s  %s" % (
            u.name, u.klass, len(u.x), u.nucleus, fmt(u.start, "%6.1f"), fmt(u.end, "%6.1f"),
            fmt(u.median, "%6.1f"), fmt(u.rise, "%+6.1f"), shown))
    if only:
        return

    vowel = float(np.median([u.nucleus for u in units.values() if u.klass == "vowel"]))
    print("\nclass      units  nucleus (median, range)   against the vowel letters")
    for klass in ("vowel", "syllable", "sonorant", "glide", "sibilant", "fricative", "stop"):
        levels = [u.nucleus for u in units.values() if u.klass == klass]
        print("%-10s %5d  %6.1f  (%6.1f .. %6.1f)    %+5.1f dB" % (
            klass, len(levels), np.median(levels), min(levels), max(levels), np.median(levels) - vowel))
    sustained = [u for u in units.values() if u.klass in ("sonorant", "glide", "sibilant", "fricative")]
    closest = max(sustained, key=lambda u: u.nucleus)
    print("loudest sustained consonant: %s, %+.1f dB against the vowel letters" % (
        closest.name, closest.nucleus - vowel))

    voiced = [u for u in units.values() if u.median is not None]
    medians = [u.median for u in voiced]
    low, high = min(voiced, key=lambda u: u.median), max(voiced, key=lambda u: u.median)
    print("\npitch medians: %.1f (%s) .. %.1f Hz (%s), spread %.1f semitones, over %d voiced units" % (
        low.median, low.name, high.median, high.name, semitones(high.median, low.median), len(voiced)))
    syllables = [abs(u.rise) for u in voiced if u.klass == "syllable"]
    largest = max(voiced, key=lambda u: abs(u.rise))
    print("rise or fall inside a syllable: median %.1f, largest %.1f semitones; of any unit %.1f (%s)" % (
        np.median(syllables), max(syllables), abs(largest.rise), largest.name))
    glides = [n for n, (_, klass, phonemes) in table.items() if klass == "vowel" and phonemes.startswith("j")]
    print("onset of the vowels after [j]: %s" % ", ".join(
        "%s %.0f ms" % (n, glide_ms(units[n].x)) for n in glides))
    stops = [u for u in units.values() if u.klass == "stop"]
    print("stops in more than one part: %s" % (" ".join(u.name for u in stops if len(u.parts) > 1) or "none"))

    level_jumps, pitch_jumps = [], []
    for left, right in zip(SENTENCE, SENTENCE[1:]):
        if left not in units or right not in units:
            continue
        l_level, l_pitch = units[left].edge(at_end=True)
        r_level, r_pitch = units[right].edge(at_end=False)
        level_jumps.append(abs(r_level - l_level))
        if l_pitch and r_pitch:
            pitch_jumps.append(abs(semitones(r_pitch, l_pitch)))
    print("\njoins inside the words of the sentence: %d; level jump median %.1f dB (largest %.1f); "
          "pitch jump where both sides are voiced: median %.1f semitones (largest %.1f, %d joins)" % (
              len(level_jumps), np.median(level_jumps), max(level_jumps),
              np.median(pitch_jumps) if pitch_jumps else 0, max(pitch_jumps, default=0), len(pitch_jumps)))

    if png:
        with tempfile.TemporaryDirectory() as tmp:
            joined = os.path.join(tmp, "sentence.wav")
            files = [os.path.join(folder, n + ".wav") for n in SENTENCE]
            subprocess.run(["sox"] + files + [joined], check=True)
            # the high-pass takes out the offset of the silence level (130, not 128)
            subprocess.run(["sox", joined, "-n", "highpass", "30", "spectrogram", "-x", "1200", "-y", "257", "-z", "70",
                            "-t", " ".join(SENTENCE), "-o", png], check=True)
        print("spectrogram of the sentence: %s" % png)


if __name__ == "__main__":
    main(sys.argv[1:])
