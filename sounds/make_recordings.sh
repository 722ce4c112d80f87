#!/bin/bash
# Makes the 94 unit recordings NAME.wav next to this script from espeak-ng's
# Russian voice and sox. Development only: the build uses the committed
# files and needs neither tool. Running it twice gives the same bytes.
#
#   sounds/make_recordings.sh [NAME...]    all units, or only those named
#
# Each voiced unit is spoken from espeak-ng phoneme mnemonics, never from
# text: a letter given as text is spoken as its alphabet name ("эм"), and the
# unit must be the letter's sound as inside a word ([m]). `espeak-ng -v ru -x
# WORD` shows the mnemonics of a real word. A stop alone is inaudible, so it
# is spoken with a neutral release [@-] and only milliseconds FROM to TO of
# the sound are kept: the burst and the first moment of the release.
#
# Lengths in samples at 22050 Hz, by kind:
#   letter    1900..2330  (86..106 ms), aimed at 2090
#   ik        2950..3150  (the glide of "й", about 138 ms), aimed at 3045
#   syllable  5540..6380  (251..289 ms), aimed at 5900
#   short     3430..5500  (155..249 ms), aimed at 4400
# espeak-ng is run at the rate of RATES whose sound comes nearest the aim;
# what remains is closed by sox `tempo` (duration without pitch); a kept
# stop is padded with closure silence instead.

set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
helper=(/usr/bin/python3 "$here/unit_wave.py")
RATES="80 95 110 125 140 155 170 185 200 220 240 260 280"
KEPT_RATE=175

for tool in espeak-ng sox /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "make_recordings.sh: $tool is missing" >&2; exit 1; }
done

# NAME  KIND  PHONEMES  [FROM-TO ms kept]
UNITS=$(cat <<'EOF'
A       letter    'A
B       letter    b@-       0-50
V       letter    v
G       letter    g@-       25-115
D       letter    d@-       0-45
E       letter    j'e
EO      letter    j'8
ZH      letter    Z
Z       letter    z
I       letter    'I
IK      ik        jj
K       letter    k@-       0-60
L       letter    lll
M       letter    mm
N       letter    nnnn
O       letter    'o
P       letter    p@-       0-48
R       letter    r
C       letter    ss
T       letter    t@-       0-55
Y       letter    'u
F       letter    ff
X       letter    xx
CI      letter    ts
CH      letter    tS;
SH      letter    SS
SCH     letter    S;
II      letter    'y
EA      letter    'E
IY      letter    j'u
IA      letter    j'A
QRA     short     r'A
QGO     short     g'o
QRO     short     r'o
QNE     syllable  n;'e
QLO     syllable  l'o
QTA     short     t'A
QLI     short     l;'I
QCHE    short     tS;'e
QKO     syllable  k'o
QZA     syllable  z'A
QVO     syllable  v'o
QDA     syllable  d'A
QNI     syllable  n;'I
QTE     syllable  t;'e
QPO     short     p'o
QLA     syllable  l'A
QNO     syllable  n'o
QRE     syllable  r;'e
QVA     syllable  v'A
QAC     short     'As
QNA     syllable  n'A
QTI     syllable  t;'I
QEM     syllable  'em
QEN     syllable  'en
QTO     syllable  t'o
QKA     syllable  k'A
QRI     short     r;'I
QDI     syllable  d;'I
QVE     syllable  v;'e
QOD     syllable  'od
QSCHE   syllable  Z'E
QSHE    syllable  S'E
QBII    syllable  b'y
QME     syllable  m;'e
QKI     syllable  k;'I
QMA     syllable  m'A
QGA     syllable  g'A
QCA     syllable  s'A
QDE     syllable  d;'e
QDO     syllable  d'o
QPA     syllable  p'A
QKY     syllable  k'u
QNIA    syllable  n;'A
QDY     syllable  d'u
QLU     syllable  l'u
QCHI    syllable  tS;'I
QTY     syllable  t'u
QCI     syllable  s;'I
QMO     syllable  m'o
QPE     syllable  p;'e
QTII    syllable  t'y
QNII    syllable  n'y
QVII    syllable  v'y
QCE     syllable  s;'e
QOB     syllable  'ob
QCO     syllable  s'o
QNY     syllable  n'u
QBO     syllable  b'o
QIZ     syllable  'Iz
QLIA    syllable  l;'A
QVI     syllable  v;'I
EOF
)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

speak() {  # RATE PHONEMES OUT
  espeak-ng -v ru -s "$1" -w "$3" "[[$2]]"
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

make_unit() {  # NAME KIND PHONEMES [FROM-TO]
  local name=$1 kind=$2 phonemes=$3 keep=$4 lo hi aim
  case $kind in
    letter)   lo=1900 hi=2330 aim=2090 ;;
    ik)       lo=2950 hi=3150 aim=3045 ;;
    syllable) lo=5540 hi=6380 aim=5900 ;;
    short)    lo=3430 hi=5500 aim=4400 ;;
    *) echo "make_recordings.sh: $name: unknown kind $kind" >&2; exit 1 ;;
  esac

  if [[ -n $keep ]]; then
    speak "$KEPT_RATE" "$phonemes" "$tmp/voice.wav"
    "${helper[@]}" cut "$tmp/voice.wav" "$tmp/cut.wav" "${keep%-*}" "${keep#*-}"
    filter "$tmp/cut.wav" "$tmp/fit.wav"
    "${helper[@]}" finish "$tmp/fit.wav" "$here/$name.wav" "$lo" "$hi" before
    report "$name" "[[$phonemes]] rate $KEPT_RATE, kept $keep ms"
    return
  fi

  local rate best_rate=0 best_miss=999999 got miss
  for rate in $RATES; do
    speak "$rate" "$phonemes" "$tmp/voice.wav"
    got=$("${helper[@]}" measure "$tmp/voice.wav")
    miss=$((got > aim ? got - aim : aim - got))
    if ((miss < best_miss)); then best_rate=$rate best_miss=$miss; fi
  done
  speak "$best_rate" "$phonemes" "$tmp/voice.wav"
  "${helper[@]}" cut "$tmp/voice.wav" "$tmp/cut.wav"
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
  "${helper[@]}" finish "$tmp/fit.wav" "$here/$name.wav" "$lo" "$hi" after
  report "$name" "[[$phonemes]] rate $best_rate, tempo $factor"
}

report() {  # NAME HOW
  printf '%-6s %5d samples  %s\n' "$1" $(($(stat -c %s "$here/$1.wav") - 44)) "$2"
}

wanted=" $* "
while read -r name kind phonemes keep; do
  [[ $# -eq 0 || $wanted == *" $name "* ]] || continue
  make_unit "$name" "$kind" "$phonemes" "$keep"
done <<<"$UNITS"

# The two pauses are silence of a fixed length.
[[ $# -eq 0 || $wanted == *" NA "* ]] && "${helper[@]}" pause "$here/NA.wav" 2004
[[ $# -eq 0 || $wanted == *" NA2 "* ]] && "${helper[@]}" pause "$here/NA2.wav" 4039
exit 0
