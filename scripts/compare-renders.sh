#!/usr/bin/env bash
# Renders one table of settings (every switch and choice, extremes, odd block sizes, mono and
# stereo, three sample rates) through a renderer, so two builds can be compared sample for sample:
#
#   scripts/compare-renders.sh render RENDERER DIR     write DIR/<case>.wav (32-bit float)
#   scripts/compare-renders.sh compare DIR_A DIR_B [--end-fade] [BOUND]
#                                                      compare two such folders
#
# "compare" says "identical" for files that match byte for byte, "same samples" for files whose
# samples match bit for bit under different headers (renderers since the float WAV header was
# completed write a fact chunk), and otherwise prints the largest and the RMS difference in
# dBFS; it exits non-zero if any file is missing or differs. With --end-fade the last 10 ms of
# each file (floor (0.01 x rate) frames), which renderers since the end fade fade to zero, may
# differ: their difference is printed, every sample before them must match bit for bit. With a
# BOUND in dBFS (e.g. -120), a file whose largest difference is at or below it passes ("within").
# numpy comes from Debian's python3-numpy, hence /usr/bin/python3.
# The inputs are made here (espeak-ng and sox), the same way every run, so two runs made on the
# same machine read the same audio.
set -euo pipefail

usage() { sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }

# name | renderer options (parameter IDs and values in their own units)
cases=(
    "defaults|"
    "pre-on|--set pre_on=1"
    "comp-off|--set comp_on=0"
    "comp-4to1-hard|--set comp_ratio=4:1 --set comp_amount=70 --set comp_make=60"
    "comp-10to1-extreme|--set comp_ratio=10:1 --set comp_amount=100 --set comp_make=100 --set comp_sc_hpf=0 --set comp_mix=60"
    "comp-sc-150|--set comp_sc_hpf=150 --set comp_amount=50"
    "tone-off|--set tone_on=0"
    "tone-dark|--set tone_tilt=0"
    "tone-bright|--set tone_tilt=100"
    "sat-off|--set sat_on=0"
    "sat-pentode-hot|--set sat_type=Pentode --set sat_warmth=100"
    "sat-triode-cold|--set sat_warmth=0"
    "limiter-off-loud|--set out_limiter=0 --set out_gain=12"
    "ceiling-3-loud|--set out_ceiling=-3 --set out_gain=9"
    "ceiling-0-quiet|--set out_ceiling=0 --set out_gain=-24"
    "all-off|--set pre_on=0 --set comp_on=0 --set tone_on=0 --set sat_on=0 --set out_limiter=0"
    "all-on-block33|--set pre_on=1 --set comp_ratio=10:1 --set tone_tilt=20 --set sat_type=Pentode --block 33"
    "block1|--set pre_on=1 --block 1"
    "block4096|--set comp_amount=80 --block 4096"
    "mono-44k|@mono44"
    "mono-44k-pentode|@mono44 --set sat_type=Pentode --set pre_on=1"
    "stereo-96k|@stereo96 --set pre_on=1 --set tone_tilt=80"
)

make_inputs() {
    local dir=$1
    [ -f "$dir/in-48k-stereo.wav" ] && return
    espeak-ng -v en-us -s 150 -w "$dir/raw.wav" \
        "Good evening and welcome back. Sixty seconds of talk, some loud, some quiet, and a few sharp consonants: tsk, pop, hiss."
    # Quiet and loud halves, so the compressor, the expander and the limiter all act.
    sox -q "$dir/raw.wav" -r 48000 -c 2 -b 24 "$dir/quiet.wav" gain -n -30
    sox -q "$dir/raw.wav" -r 48000 -c 2 -b 24 "$dir/loud.wav" gain -n -3
    sox -q "$dir/quiet.wav" "$dir/loud.wav" "$dir/in-48k-stereo.wav"
    sox -q "$dir/in-48k-stereo.wav" -r 44100 -c 1 "$dir/in-44k-mono.wav"
    sox -q "$dir/in-48k-stereo.wav" -r 96000 "$dir/in-96k-stereo.wav"
    rm -f "$dir/raw.wav" "$dir/quiet.wav" "$dir/loud.wav"
}

render() {
    local renderer=$1 dir=$2
    [ -x "$renderer" ] || { echo "no renderer at $renderer"; exit 1; }
    mkdir -p "$dir/inputs"
    make_inputs "$dir/inputs"

    # Renderers that warm the processor up on the file's opening render from a fresh instance
    # here, as the renderers before them did, so renders of any two builds compare.
    local fresh=""
    case "$("$renderer" --help)" in *--no-warm-up*) fresh="--no-warm-up" ;; esac

    for entry in "${cases[@]}"; do
        local name=${entry%%|*} options=${entry#*|} input="$dir/inputs/in-48k-stereo.wav"
        case $options in
            @mono44*) input="$dir/inputs/in-44k-mono.wav"; options=${options#@mono44} ;;
            @stereo96*) input="$dir/inputs/in-96k-stereo.wav"; options=${options#@stereo96} ;;
        esac
        # shellcheck disable=SC2086 # the options are words by design
        "$renderer" --float $fresh $options "$input" "$dir/$name.wav" > "$dir/render.log" 2>&1 \
            || { cat "$dir/render.log"; exit 1; }
    done
    rm -f "$dir/render.log"
    echo "rendered ${#cases[@]} settings into $dir"
}

compare() {
    local a=$1 b=$2 endFade="" bound="" status=0
    shift 2
    for option in "$@"; do
        case $option in
            --end-fade) endFade=$option ;;
            *) bound=$option ;;
        esac
    done
    for entry in "${cases[@]}"; do
        local name=${entry%%|*}
        if [ ! -f "$a/$name.wav" ] || [ ! -f "$b/$name.wav" ]; then
            echo "$name: missing"; status=1
        elif cmp -s "$a/$name.wav" "$b/$name.wav"; then
            echo "$name: identical"
        else
            /usr/bin/python3 - "$a/$name.wav" "$b/$name.wav" "$name" "$endFade" "$bound" <<'PY' || status=1
import sys, numpy as np
def read(path):
    # 32-bit float WAV as written by the renderer: the framework writes WAVE_FORMAT_IEEE_FLOAT,
    # which the wave module refuses, so read the data chunk by hand.
    data = open(path, 'rb').read()
    pos, channels, rate = 12, 1, 0
    while pos + 8 <= len(data):
        cid, size = data[pos:pos+4], int.from_bytes(data[pos+4:pos+8], 'little')
        if cid == b'fmt ':
            channels = int.from_bytes(data[pos+10:pos+12], 'little')
            rate = int.from_bytes(data[pos+12:pos+16], 'little')
        if cid == b'data':
            return np.frombuffer(data[pos+8:pos+8+size], dtype='<f4').reshape(-1, channels), rate
        pos += 8 + size + (size & 1)
    raise SystemExit('no data chunk in ' + path)
(x, rate), (y, _) = read(sys.argv[1]), read(sys.argv[2])
name, end_fade, bound = sys.argv[3], sys.argv[4] == '--end-fade', sys.argv[5]
if x.shape != y.shape:
    print('%s: shapes %s %s' % (name, x.shape, y.shape)); raise SystemExit(1)
db = lambda v: 20 * np.log10(max(v, 1e-30))
def difference(a, b):
    d = a.astype(np.float64) - b.astype(np.float64)
    return 'peak %.1f dBFS, rms %.1f dBFS' % (db(np.max(np.abs(d))), db(np.sqrt(np.mean(d * d))))
same = x.view(np.uint32) == y.view(np.uint32)
if same.all():
    print('%s: same samples (headers differ)' % name); raise SystemExit(0)
fade = int(0.01 * rate)
if end_fade and same[:-fade].all():
    print('%s: same samples but the last %d frames (end fade: %s)' % (name, fade, difference(x[-fade:], y[-fade:])))
    raise SystemExit(0)
peak = db(np.max(np.abs(x.astype(np.float64) - y.astype(np.float64))))
if bound != '' and peak <= float(bound):
    print('%s: within %s dBFS, %s' % (name, bound, difference(x, y))); raise SystemExit(0)
print('%s: differs, %s' % (name, difference(x, y))); raise SystemExit(1)
PY
        fi
    done
    return $status
}

case ${1:-} in
    render) [ $# -eq 3 ] || usage; render "$2" "$3" ;;
    compare) [ $# -ge 3 ] && [ $# -le 5 ] || usage; shift; compare "$@" ;;
    *) usage ;;
esac
