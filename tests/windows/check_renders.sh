#!/usr/bin/env bash
# The Windows renderer, run under Wine, against the Linux renderer built from the same sources:
#
#   tests/windows/check_renders.sh WINDOWS_RENDERER.exe LINUX_RENDERER OUT_DIR
#   tests/windows/check_renders.sh --stages WINDOWS_RENDERER.exe LINUX_RENDERER OUT_DIR
#
# Both render the table of scripts/compare-renders.sh (every switch and choice, extremes, odd
# block sizes, mono and stereo, 44.1, 48 and 96 kHz) from the same synthesised voice, and every
# render must match within the bound below. --stages instead renders each stage alone and the
# defaults without each stage, and only reports, to show where the difference comes from.
#
# Why not bit for bit: the two programs run the same code with the same rounding (SSE2, no fused
# multiply-adds on either), but glibc's and MinGW-w64's mathematics libraries differ in the last
# bit or two for some arguments (log10f for 7.5 % of them, tanf 0.6 %, powf and expf 0.04 %; in
# double, log10 21 %, tan 4 %). The compressor turns its level into decibels with log10f on every
# sample and back with powf, and its smoothing and make-up carry those differences on; the input
# conditioner's filter designs and level readings add a little; the tone tilt then lifts the
# difference with the voice (most where it boosts the lows). With every stage off, or with only
# the tone tilt, the saturation or the output gain, the renders are bit-identical.
#
# Measured over the table: largest difference -67.3 dBFS (4.3e-4, 96 kHz), largest RMS
# difference -88.2 dBFS (tilt at 0); -79.5 and -98.9 at the defaults. The bound, -60 dBFS peak and
# -80 dBFS RMS per file, leaves 7 to 8 dB for code changes to move that drift, and still fails a
# real fault: on this voice (-21 dBFS RMS) a gain wrong by 0.01 dB differs by -79.5 dBFS RMS, a
# one-sample misalignment by -34 dBFS RMS, a missing or mis-switched stage or a filter designed at
# a wrong frequency by far more.
set -euo pipefail

peak_bound=-60
rms_bound=-80

stages=0
if [ "${1:-}" = "--stages" ]; then
    stages=1
    shift
fi
[ $# -eq 3 ] || { sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
windows_renderer=$1
linux_renderer=$2
out=$(mkdir -p "$3" && cd "$3" && pwd)
[ -f "$windows_renderer" ] || { echo "no Windows renderer at $windows_renderer"; exit 1; }
[ -x "$linux_renderer" ] || { echo "no Linux renderer at $linux_renderer (build it first: scripts/build.sh velunora-render)"; exit 1; }

# The Windows renderer as a command the table's script can run.
wine_renderer="$out/velunora-render-under-wine"
printf '#!/bin/sh\nexec "%s" "%s" "$@"\n' "$here/wine-run.sh" "$windows_renderer" > "$wine_renderer"
chmod +x "$wine_renderer"

if [ $stages -eq 0 ]; then
    rm -rf "$out/windows" "$out/linux"
    "$repo/scripts/compare-renders.sh" render "$wine_renderer" "$out/windows"
    # The same input files for both, so only the renderers differ.
    mkdir -p "$out/linux/inputs"
    cp "$out/windows/inputs/"*.wav "$out/linux/inputs/"
    "$repo/scripts/compare-renders.sh" render "$linux_renderer" "$out/linux"
    exec /usr/bin/python3 "$here/compare_wavs.py" --peak-db "$peak_bound" --rms-db "$rms_bound" "$out/linux" "$out/windows"
fi

# name | renderer options
stage_cases=(
    "all-off|--set pre_on=0 --set comp_on=0 --set tone_on=0 --set sat_on=0 --set out_limiter=0"
    "gain-only-minus6|--set pre_on=0 --set comp_on=0 --set tone_on=0 --set sat_on=0 --set out_limiter=0 --set out_gain=-6"
    "conditioner-only|--set pre_on=1 --set comp_on=0 --set tone_on=0 --set sat_on=0 --set out_limiter=0"
    "compressor-only|--set pre_on=0 --set comp_on=1 --set tone_on=0 --set sat_on=0 --set out_limiter=0"
    "tone-only|--set pre_on=0 --set comp_on=0 --set tone_on=1 --set sat_on=0 --set out_limiter=0"
    "saturation-only|--set pre_on=0 --set comp_on=0 --set tone_on=0 --set sat_on=1 --set out_limiter=0"
    "limiter-only|--set pre_on=0 --set comp_on=0 --set tone_on=0 --set sat_on=0 --set out_limiter=1"
    "defaults|"
    "defaults-pre-on|--set pre_on=1"
    "defaults-no-compressor|--set comp_on=0"
    "defaults-no-tone|--set tone_on=0"
    "defaults-no-saturation|--set sat_on=0"
    "defaults-no-limiter|--set out_limiter=0"
)

input_dir="$out/stage-inputs"
if [ ! -f "$input_dir/in-48k-stereo.wav" ]; then
    # The table's own inputs: one render makes them.
    rm -rf "$out/stage-probe"
    "$repo/scripts/compare-renders.sh" render "$linux_renderer" "$out/stage-probe" > /dev/null
    mkdir -p "$input_dir"
    cp "$out/stage-probe/inputs/"*.wav "$input_dir/"
    rm -rf "$out/stage-probe"
fi

rm -rf "$out/stages-windows" "$out/stages-linux"
mkdir -p "$out/stages-windows" "$out/stages-linux"
for entry in "${stage_cases[@]}"; do
    name=${entry%%|*} options=${entry#*|}
    for side in windows linux; do
        renderer=$linux_renderer
        [ $side = windows ] && renderer=$wine_renderer
        # shellcheck disable=SC2086 # the options are words by design
        "$renderer" --float --no-warm-up $options "$input_dir/in-48k-stereo.wav" "$out/stages-$side/$name.wav" > "$out/render.log" 2>&1 \
            || { cat "$out/render.log"; exit 1; }
    done
done
rm -f "$out/render.log"
/usr/bin/python3 "$here/compare_wavs.py" "$out/stages-linux" "$out/stages-windows"
