#!/usr/bin/env bash
# Renders a 1-minute and a 1-hour stereo 48 kHz file and prints the renderer's peak memory for
# each: the renderer streams, so the two figures should be about the same. Not part of CI (the
# hour takes minutes). Usage: scripts/render-scale-check.sh [path/to/velunora-render]
set -euo pipefail
cd "$(dirname "$0")/.."

render=${1:-build/tools/render/velunora-render}
[ -x "$render" ] || { echo "no renderer at $render (build the velunora-render target)"; exit 1; }
command -v sox >/dev/null || { echo "sox is needed to generate the input files"; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time (Debian package 'time') is needed"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for seconds in 60 3600; do
    # A voice-like test signal: pink noise, amplitude-modulated at a syllable rate.
    sox -q -n -r 48000 -c 2 -b 24 "$work/in-$seconds.wav" synth "$seconds" pinknoise tremolo 4 80 gain -12
    /usr/bin/time -v "$render" "$work/in-$seconds.wav" "$work/out-$seconds.wav" > /dev/null 2> "$work/time-$seconds.txt"
    peak=$(grep "Maximum resident set size" "$work/time-$seconds.txt" | awk '{print $NF}')
    wall=$(grep "Elapsed (wall clock)" "$work/time-$seconds.txt" | awk '{print $NF}')
    echo "$seconds s: input $(du -h "$work/in-$seconds.wav" | cut -f1), peak RSS ${peak} kB, wall ${wall}"
    rm -f "$work/in-$seconds.wav" "$work/out-$seconds.wav"
done
