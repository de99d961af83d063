#!/usr/bin/env bash
# The Windows VST3 in a Windows host, under Wine: the test host (tools/testing/plugin-host, built for
# Windows) loads the bundle through the framework's VST3 hosting, processes a voice at a few
# settings, and its output must be the Windows renderer's, sample for sample.
#
#   tests/windows/check_hosted_vst3.sh PLUGIN_HOST.exe VELUNORA.vst3 RENDERER.exe OUT_DIR
#
# Both run the same compiled chain on the same 512-sample blocks with the same parameter values
# (the host sets normalised values that are exact in float, the renderer sets the plain values
# they stand for, both through the parameters' own conversion). The host passes the plug-in's
# output on as it comes, `latency` samples late; the renderer compensates the latency. So the
# host's output from sample `latency` on equals the renderer's up to its last `latency`
# samples, bit for bit.
set -euo pipefail

[ $# -eq 4 ] || { sed -n '5p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
host=$1
bundle=$2
renderer=$3
out=$(mkdir -p "$4" && cd "$4" && pwd)
[ -d "$bundle" ] || { echo "no VST3 bundle at $bundle"; exit 1; }
for program in "$host" "$renderer"; do
    [ -f "$program" ] || { echo "no program at $program"; exit 1; }
done

# A voice of our own, as scripts/run.sh makes it: espeak-ng's speech with a quiet and a loud
# half, 48 kHz stereo and 44.1 kHz mono, as 32-bit float.
if [ ! -f "$out/voice-48k-stereo.wav" ]; then
    espeak-ng -v en-us -s 150 -w "$out/raw.wav" "Welcome to the show. Today we talk about voices, microphones, and the quiet art of sounding like yourself."
    sox -q "$out/raw.wav" -r 48000 -c 2 -e floating-point -b 32 "$out/quiet.wav" gain -n -28
    sox -q "$out/raw.wav" -r 48000 -c 2 -e floating-point -b 32 "$out/loud.wav" gain -n -4
    sox -q "$out/quiet.wav" "$out/loud.wav" "$out/voice-48k-stereo.wav"
    sox -q "$out/voice-48k-stereo.wav" -r 44100 -c 1 "$out/voice-44k-mono.wav"
    rm -f "$out/raw.wav" "$out/quiet.wav" "$out/loud.wav"
fi

# name | input | renderer settings (ID=plain) | host settings (name=normalised, the same values)
cases=(
    "defaults|voice-48k-stereo||"
    "all-stages-moved|voice-48k-stereo|pre_on=1 comp_ratio=10:1 comp_amount=70 tone_tilt=20 sat_type=Pentode sat_warmth=80|Pre-process=1 Hardness=1 Compression=0.7 Tone=0.2 Type=1 Warmth=0.8"
    "mono-44k-output|voice-44k-mono|comp_sc_hpf=0 comp_mix=50 out_limiter=0 out_ceiling=-1.5|SC_HPF=0 Mix=0.5 Limiter=0 Ceiling=0.5"
)

mkdir -p "$out/renderer" "$out/host"
status=0
for entry in "${cases[@]}"; do
    IFS='|' read -r name input render_settings host_settings <<< "$entry"
    render_arguments=()
    for setting in $render_settings; do render_arguments+=(--set "$setting"); done
    host_arguments=()
    # Parameter names with a space are written with an underscore above.
    for setting in $host_settings; do host_arguments+=(--set "${setting//_/ }"); done

    "$here/wine-run.sh" "$renderer" --float --no-warm-up --block 512 "${render_arguments[@]}" \
        "$out/$input.wav" "$out/renderer/$name.wav" > "$out/renderer/$name.log" 2>&1 \
        || { cat "$out/renderer/$name.log"; exit 1; }
    "$here/wine-run.sh" "$host" process "$bundle" "$out/$input.wav" "$out/host/$name.wav" --block 512 \
        "${host_arguments[@]}" --report "$out/host/$name.json" > "$out/host/$name.log" 2>&1 \
        || { cat "$out/host/$name.log"; exit 1; }

    latency=$(/usr/bin/python3 -c 'import json, sys; print(int(json.load(open(sys.argv[1]))["latency"]))' "$out/host/$name.json")
    echo "$name: the host reports a latency of $latency samples"
    /usr/bin/python3 "$here/compare_wavs.py" --exact --end-fade --shift-b "$latency" "$out/renderer" "$out/host" "$name" || status=1
done
exit $status
