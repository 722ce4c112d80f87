#!/bin/bash
# Makes the 94 unit recordings NAME.wav next to this script from espeak-ng's
# Russian voice and sox. Development only: the build uses the committed
# files and needs neither tool. Running it twice gives the same bytes.
#
#   sounds/make_recordings.sh [NAME...]    all units, or only those named
#
# sounds/unit_report.py prints the levels, pitch and cuts of the result;
# sounds/README.md shows them and says why each step is there.
#
# Each voiced unit is spoken from espeak-ng phoneme mnemonics, never from
# text: a letter given as text is spoken as its alphabet name ("эм"), and the
# unit must be the letter's sound as inside a word ([m]). `espeak-ng -v ru -x
# WORD` shows the mnemonics of a real word. A stop alone is inaudible, so it
# is spoken with a neutral release [@-] and only milliseconds FROM to TO of
# the sound are kept: the burst and its aspiration, ending before the
# release vowel is voiced. A vowel after [j] keeps the sound from FROM ms on,
# so that only the end of the glide is left before the steady vowel.
#
# Every unit is spoken at one flat pitch, with the voice variant flat_voice
# (next to this script) in a copy of espeak-ng's data folder.
#
# CLASS sets the level (unit_wave.py finish): vowels and syllables on their
# vowel nucleus, consonant letters below it by class.
#
# Lengths in samples at 22050 Hz, by kind:
#   letter    1900..2330  (86..106 ms), aimed at 2090
#   ik        2950..3150  (the glide of "й", about 138 ms), aimed at 3045
#   syllable  5540..6380  (251..289 ms), aimed at 5900
#   short     3430..5500  (155..249 ms), aimed at 4400
# espeak-ng is run at the rate of RATES whose sound comes nearest the aim
# (or at the rate a unit names); what remains is closed by sox `tempo`
# (duration without pitch); a kept stop is padded with closure silence
# instead.

set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
helper=(/usr/bin/python3 "$here/unit_wave.py")
RATES="80 95 110 125 140 155 170 185 200 220 240 260 280"
KEPT_RATE=175

for tool in espeak-ng sox /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "make_recordings.sh: $tool is missing" >&2; exit 1; }
done

# NAME  KIND  CLASS  PHONEMES  [[RATE:]FROM-[TO] ms kept]
UNITS=$(cat <<'EOF'
A       letter    vowel     'A
B       letter    stop      b@-       0-50
V       letter    fricative v
G       letter    stop      g@-       25-115
D       letter    stop      d@-       0-45
E       letter    vowel     j'e       175:125-
EO      letter    vowel     j'8       175:125-
ZH      letter    sibilant  Z
Z       letter    sibilant  z
I       letter    vowel     'I
IK      ik        glide     jj
K       letter    stop      k@-       0-32
L       letter    sonorant  lll
M       letter    sonorant  mm
N       letter    sonorant  nnnn
O       letter    vowel     'o
P       letter    stop      p@-       0-22
R       letter    sonorant  r
C       letter    sibilant  ss
T       letter    stop      t@-       0-55
Y       letter    vowel     'u
F       letter    fricative ff
X       letter    fricative xx
CI      letter    sibilant  ts
CH      letter    sibilant  tS;
SH      letter    sibilant  SS
SCH     letter    sibilant  S;
II      letter    vowel     'y
EA      letter    vowel     'E
IY      letter    vowel     j'u       140:140-
IA      letter    vowel     j'A       175:110-
QRA     short     syllable  r'A
QGO     short     syllable  g'o
QRO     short     syllable  r'o
QNE     syllable  syllable  n;'e
QLO     syllable  syllable  l'o
QTA     short     syllable  t'A
QLI     short     syllable  l;'I
QCHE    short     syllable  tS;'e
QKO     syllable  syllable  k'o
QZA     syllable  syllable  z'A
QVO     syllable  syllable  v'o
QDA     syllable  syllable  d'A
QNI     syllable  syllable  n;'I
QTE     syllable  syllable  t;'e
QPO     short     syllable  p'o
QLA     syllable  syllable  l'A
QNO     syllable  syllable  n'o
QRE     syllable  syllable  r;'e
QVA     syllable  syllable  v'A
QAC     short     syllable  'As
QNA     syllable  syllable  n'A
QTI     syllable  syllable  t;'I
QEM     syllable  syllable  'em
QEN     syllable  syllable  'en
QTO     syllable  syllable  t'o
QKA     syllable  syllable  k'A
QRI     short     syllable  r;'I
QDI     syllable  syllable  d;'I
QVE     syllable  syllable  v;'e
QOD     syllable  syllable  'od
QSCHE   syllable  syllable  Z'E
QSHE    syllable  syllable  S'E
QBII    syllable  syllable  b'y
QME     syllable  syllable  m;'e
QKI     syllable  syllable  k;'I
QMA     syllable  syllable  m'A
QGA     syllable  syllable  g'A
QCA     syllable  syllable  s'A
QDE     syllable  syllable  d;'e
QDO     syllable  syllable  d'o
QPA     syllable  syllable  p'A
QKY     syllable  syllable  k'u
QNIA    syllable  syllable  n;'A
QDY     syllable  syllable  d'u
QLU     syllable  syllable  l'u
QCHI    syllable  syllable  tS;'I
QTY     syllable  syllable  t'u
QCI     syllable  syllable  s;'I
QMO     syllable  syllable  m'o
QPE     syllable  syllable  p;'e
QTII    syllable  syllable  t'y
QNII    syllable  syllable  n'y
QVII    syllable  syllable  v'y
QCE     syllable  syllable  s;'e
QOB     syllable  syllable  'ob
QCO     syllable  syllable  s'o
QNY     syllable  syllable  n'u
QBO     syllable  syllable  b'o
QIZ     syllable  syllable  'Iz
QLIA    syllable  syllable  l;'A
QVI     syllable  syllable  v;'I
EOF
)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

data=$(espeak-ng --version | sed -n 's/.*Data at: //p')
[[ -d $data ]] || { echo "make_recordings.sh: espeak-ng's data folder is not found" >&2; exit 1; }
cp -r "$data" "$tmp/espeak-ng-data"
cp "$here/flat_voice" "$tmp/espeak-ng-data/voices/!v/slogo-flat"

speak() {  # RATE PHONEMES OUT
  espeak-ng --path="$tmp" -v ru+slogo-flat -s "$1" -w "$3" "[[$2]]"
}

# espeak-ng's noise carries a slowly moving offset; a high-pass at 50 Hz
# (below the voice's pitch) takes it out, so that units join without a step.
# tempo needs silence on both sides of a short clip, or it drops the clip's
# end. No dither and fixed random numbers: sox gives the same bytes every run.
filter() {  # IN OUT [EFFECT...]
  local in=$1 out=$2
  shift 2
  sox -D -R -V1 "$in" -b 16 "$out" highpass 50 "$@"
}

make_unit() {  # NAME KIND CLASS PHONEMES [[RATE:]FROM-[TO]]
  local name=$1 kind=$2 class=$3 phonemes=$4 keep=$5 lo hi aim from to rate=$KEPT_RATE
  case $kind in
    letter)   lo=1900 hi=2330 aim=2090 ;;
    ik)       lo=2950 hi=3150 aim=3045 ;;
    syllable) lo=5540 hi=6380 aim=5900 ;;
    short)    lo=3430 hi=5500 aim=4400 ;;
    *) echo "make_recordings.sh: $name: unknown kind $kind" >&2; exit 1 ;;
  esac

  if [[ $keep == *:* ]]; then rate=${keep%%:*} keep=${keep#*:}; fi
  from=${keep%-*} to=${keep#*-}
  if [[ -n $to ]]; then
    speak "$rate" "$phonemes" "$tmp/voice.wav"
    "${helper[@]}" cut "$tmp/voice.wav" "$tmp/cut.wav" "$from" "$to"
    filter "$tmp/cut.wav" "$tmp/fit.wav"
    "${helper[@]}" finish "$tmp/fit.wav" "$here/$name.wav" "$lo" "$hi" before "$class"
    report "$name" "[[$phonemes]] rate $rate, kept $keep ms"
    return
  fi

  local best_rate=0 best_miss=999999 got miss
  if [[ -n $from ]]; then
    best_rate=$rate
  else
    for rate in $RATES; do
      speak "$rate" "$phonemes" "$tmp/voice.wav"
      got=$("${helper[@]}" measure "$tmp/voice.wav")
      miss=$((got > aim ? got - aim : aim - got))
      if ((miss < best_miss)); then best_rate=$rate best_miss=$miss; fi
    done
  fi
  speak "$best_rate" "$phonemes" "$tmp/voice.wav"
  if [[ -n $from ]]; then
    "${helper[@]}" cut "$tmp/voice.wav" "$tmp/cut.wav" "$from" end
  else
    "${helper[@]}" cut "$tmp/voice.wav" "$tmp/cut.wav"
  fi
  filter "$tmp/cut.wav" "$tmp/fit.wav"
  # On a clip this short, tempo lands only within a few per cent of what it is
  # asked for: ask again with the factor corrected by what came out, and keep
  # the try nearest the aim.
  local asked=1 factor=1
  got=$("${helper[@]}" measure "$tmp/fit.wav")
  best_miss=$((got > aim ? got - aim : aim - got))
  for _ in 1 2 3; do
    ((best_miss * 50 > aim)) || break  # within 2 % of the aim
    asked=$(awk -v f="$asked" -v l="$got" -v a="$aim" 'BEGIN { printf "%.4f", f * l / a }')
    filter "$tmp/cut.wav" "$tmp/try.wav" pad 0.1 0.1 tempo -s "$asked"
    got=$("${helper[@]}" measure "$tmp/try.wav")
    miss=$((got > aim ? got - aim : aim - got))
    if ((miss < best_miss)); then
      cp "$tmp/try.wav" "$tmp/fit.wav"
      best_miss=$miss factor=$asked
    fi
  done
  "${helper[@]}" finish "$tmp/fit.wav" "$here/$name.wav" "$lo" "$hi" after "$class"
  report "$name" "[[$phonemes]] rate $best_rate${from:+, from $from ms}, tempo $factor"
}

report() {  # NAME HOW
  printf '%-6s %5d samples  %s\n' "$1" $(($(stat -c %s "$here/$1.wav") - 44)) "$2"
}

wanted=" $* "
while read -r name kind class phonemes keep; do
  [[ $# -eq 0 || $wanted == *" $name "* ]] || continue
  make_unit "$name" "$kind" "$class" "$phonemes" "$keep"
done <<<"$UNITS"

# The two pauses are silence of a fixed length.
[[ $# -eq 0 || $wanted == *" NA "* ]] && "${helper[@]}" pause "$here/NA.wav" 2004
[[ $# -eq 0 || $wanted == *" NA2 "* ]] && "${helper[@]}" pause "$here/NA2.wav" 4039
exit 0
