#!/usr/bin/env bash
# Times Velunora's LV2 bundle and open-source LV2 plug-ins from Debian's archive in one run, all
# hosted the same way by tools/testing/lv2-bench (a small lilv host: fixed 512-frame blocks, denormals
# flushed, only the run() loop timed), on one minute of 48 kHz stereo voice.
#
#   scripts/peer-comparison.sh            install what is missing, build, measure, print the tables
#
# Prints, per plug-in, the CPU seconds for the whole file and the real-time factor (audio seconds
# per CPU second), each the median of RUNS runs. The runs are interleaved (every case once, then
# every case again, ...), so a change in the machine's load falls on all cases alike.
#   1. Each peer on its own, grouped by kind (compressor, EQ, saturation, limiter, exciter).
#   2. The peer chain: exciter, compressor, 7-band EQ, saturation, 4x oversampled limiter, run one
#      after the other on the previous one's output; its CPU is the sum of the five.
#   3. Velunora at its defaults, with every switch off, and with one stage on at a time (the
#      others off), each stage set against the fastest peer of its kind.
#
# Environment: RUNS (5), BLOCK (512), SIGNAL (a WAV to use instead of the generated voice),
# BUILD (build folder, default build/), WORK (scratch folder, default /tmp/velunora-peers),
# SKIP_BUILD=1 (use the build as it is), BEFORE (the build folder of an earlier version, whose LV2
# bundle is timed in the same run as before_* cases, for a before/after table).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

RUNS=${RUNS:-5}
BLOCK=${BLOCK:-512}
BUILD=${BUILD:-$root/build}
WORK=${WORK:-/tmp/velunora-peers}
mkdir -p "$WORK"

# ---- What the comparison needs from Debian's archive ----
packages=(sox espeak-ng pkg-config liblilv-dev lv2-dev x42-plugins zam-plugins lsp-plugins-lv2 calf-plugins)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "# installing: ${missing[*]}" >&2
    sudo_cmd=""
    [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
    $sudo_cmd apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

if [ "${SKIP_BUILD:-0}" != 1 ]; then
    # Reconfigure first, so a build folder made before lilv was installed gains the host.
    scripts/build.sh velunora-lv2-bench Velunora_LV2 >&2
fi
host=$BUILD/tools/testing/lv2-bench/velunora-lv2-bench
bundle_dir=$BUILD/Velunora_artefacts/Release/LV2
[ -x "$host" ] || { echo "no host at $host" >&2; exit 1; }
[ -d "$bundle_dir/Velunora.lv2" ] || { echo "no bundle in $bundle_dir" >&2; exit 1; }
export LV2_PATH="$bundle_dir:/usr/lib/lv2:/usr/local/lib/lv2"
velunora=https://velunora.audio/plugins/velunora

# An earlier build's bundle has the same URI, so its cases see only its own folder (and the peers').
before_path=""
if [ -n "${BEFORE:-}" ]; then
    [ -d "$BEFORE/Velunora_artefacts/Release/LV2/Velunora.lv2" ] || { echo "no bundle in $BEFORE/Velunora_artefacts/Release/LV2" >&2; exit 1; }
    before_path="$BEFORE/Velunora_artefacts/Release/LV2:/usr/lib/lv2:/usr/local/lib/lv2"
fi

# ---- The voice: three synthetic speakers at three levels, 48 kHz stereo, 60 s, with pink noise
# at -60 dB on each channel. sox -R keeps the noise the same on every run. ----
signal_raw=$WORK/voice60.f32
if [ -n "${SIGNAL:-}" ]; then
    sox "$SIGNAL" -r 48000 -c 2 -t f32 "$signal_raw"
elif [ ! -f "$signal_raw" ]; then
    t=$(mktemp -d)
    espeak-ng -v en-us -s 165 -a 140 -w "$t/a.wav" "Good evening, and welcome back to the show. Tonight we talk about microphones, rooms, and the small habits that make a voice sound clear. She sells sea shells by the sea shore."
    espeak-ng -v en-gb+f3 -s 150 -a 45 -w "$t/b.wav" "Speak softly, then suddenly louder. Popping plosives like paper, peppers and bubbles test the compressor, while sizzling sibilance tests the top end."
    espeak-ng -v en-us+m3 -s 180 -a 200 -w "$t/c.wav" "Listen! This part is loud and fast, with short pauses, quick attacks and sharp consonants: tick, tack, tock, crisp, fizz, hush."
    sox -R "$t/a.wav" "$t/b.wav" "$t/c.wav" -r 48000 -c 2 -b 32 -e floating-point "$t/speech.wav" gain -6 highpass 40 repeat 2 trim 0 60
    sox -R -n -r 48000 -c 1 -b 32 -e floating-point "$t/noise.wav" synth 120 pinknoise gain -60
    sox -R -M "|sox $t/noise.wav -p trim 0 60" "|sox $t/noise.wav -p trim 60 60" -b 32 -e floating-point "$t/noise2.wav"
    sox -R -m "$t/speech.wav" "$t/noise2.wav" -t f32 "$signal_raw"
    rm -rf "$t"
fi
audio_seconds=$(awk -v bytes="$(stat -c %s "$signal_raw")" 'BEGIN { print bytes / 4 / 2 / 48000 }')

# ---- Cases: name | kind | URI | settings (control port symbols or parameter IDs, in their units).
# The peers are set so every one of them works on this voice: thresholds below the speech level,
# seven EQ bands active, oversampling on where the limiter has it. ----
peers='
exciter_calf|exciter|http://calf.sourceforge.net/plugins/Exciter|freq=3000 drive=8.5 amount=1
comp_lsp|compressor|http://lsp-plug.in/plugins/lv2/compressor_stereo|sct=0 scm=1 shpm=1 shpf=100 al=0.1259 cr=3 kn=0.5 at=10 rt=120 mk=1.995
comp_zam_x2|compressor|urn:zamaudio:ZamCompX2|thr=-18 rat=3 kn=6 att=10 rel=120 mak=6
comp_calf|compressor|http://calf.sourceforge.net/plugins/Compressor|threshold=0.1259 ratio=3 knee=2.828 attack=10 release=120 makeup=2 detection=0
comp_x42|compressor|http://gareus.org/oss/lv2/darc#stereo|threshold=-30 Ratio=0.5 attack=0.01 release=0.12
eq_lsp_7band|eq|http://lsp-plug.in/plugins/lv2/para_equalizer_x16_stereo|mode=0 ft_0=2 f_0=80 ft_1=5 f_1=120 g_1=1.26 q_1=0.7 ft_2=1 f_2=250 g_2=0.794 q_2=1 ft_3=1 f_3=800 g_3=0.891 q_3=1 ft_4=1 f_4=3000 g_4=1.413 q_4=0.7 ft_5=1 f_5=6500 g_5=0.708 q_5=2 ft_6=3 f_6=10000 g_6=1.26 q_6=0.7
eq_x42_7band|eq|http://gareus.org/oss/lv2/fil4#stereo|HighPass=1 HPfreq=80 LowPass=0 LSsec=1 LSfreq=120 LSgain=2 sec1=1 freq1=250 gain1=-2 sec2=1 freq2=800 gain2=-1 sec3=1 freq3=3000 gain3=3 sec4=1 freq4=6500 gain4=-3 HSsec=1 HSfreq=10000 HSgain=2
eq_calf_7band|eq|http://calf.sourceforge.net/plugins/Equalizer8Band|hp_active=1 hp_freq=80 ls_active=1 ls_freq=120 ls_level=1.26 p1_active=1 p1_freq=250 p1_level=0.794 p2_active=1 p2_freq=800 p2_level=0.891 p3_active=1 p3_freq=3000 p3_level=1.413 p4_active=1 p4_freq=6500 p4_level=0.708 p4_q=2 hs_active=1 hs_freq=10000 hs_level=1.26
sat_calf|saturation|http://calf.sourceforge.net/plugins/Saturator|drive=5 blend=10 mix=1
sat_zam_tube|saturation|urn:zamaudio:ZamTube|tubedrive=3
lim_lsp_x4|limiter|http://lsp-plug.in/plugins/lv2/limiter_stereo|th=0.891 lk=5 ovs=15 mode=0 boost=0
lim_x42_tp|limiter|http://gareus.org/oss/lv2/dpl#stereo|threshold=-1 truepeak=1 release=0.05
lim_calf_x4|limiter|http://calf.sourceforge.net/plugins/Limiter|limit=0.891 attack=5 release=50 oversampling=4 auto_level=0
lim_zam_maxim|limiter|urn:zamaudio:ZaMaximX2|thresh=-6 ceil=-1 rel=25
'
chain="exciter_calf comp_lsp eq_lsp_7band sat_calf lim_lsp_x4"
off="pre_on=0 comp_on=0 tone_on=0 sat_on=0 out_limiter=0"
ours="
velunora|defaults|$velunora|
velunora_all_off|floor|$velunora|$off
velunora_conditioner_only|conditioner|$velunora|$off pre_on=1
velunora_compressor_only|compressor|$velunora|$off comp_on=1
velunora_tone_only|eq|$velunora|$off tone_on=1
velunora_saturation_only|saturation|$velunora|$off sat_on=1
velunora_output_only|limiter|$velunora|$off out_limiter=1
"
if [ -n "$before_path" ]; then
    ours+=$(echo "$ours" | awk -F'|' 'NF >= 3 { print "before_" $1 "|before_" $2 "|" $3 "|" $4 }')$'\n'
fi

# run NAME URI SETTINGS IN OUT: appends this run's CPU seconds to $WORK/NAME.cpu
run() {
    local name=$1 uri=$2 settings=$3 in=$4 out=$5 line path=$LV2_PATH
    [[ $name == before_* ]] && path=$before_path
    # shellcheck disable=SC2086 # the settings are words by design
    if ! line=$(LV2_PATH=$path "$host" -b "$BLOCK" -c 2 -r 48000 -i "$in" -o "$out" "$uri" $settings 2>"$WORK/$name.err"); then
        echo "NA" >> "$WORK/$name.cpu"; return
    fi
    echo "$line" | tr ' ' '\n' | sed -n 's/^cpu_s=//p' >> "$WORK/$name.cpu"
    echo "$line" | tr ' ' '\n' | sed -n 's/^latency=//p' > "$WORK/$name.latency"
}

median() { grep -v NA "$1" | sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "NA"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
field() { echo "$2" | awk -F'|' -v n="$1" '$1 == n'; }

rm -f "$WORK"/*.cpu "$WORK"/*.latency
cases=$(printf '%s\n%s\n' "$peers" "$ours" | awk -F'|' 'NF >= 3')

# The copy loop of the host without a plug-in: the floor under every line.
for _ in $(seq "$RUNS"); do
    "$host" --copy -b "$BLOCK" -c 2 -r 48000 -i "$signal_raw" | tr ' ' '\n' | sed -n 's/^cpu_s=//p' >> "$WORK/host_copy.cpu"

    while IFS='|' read -r name kind uri settings; do
        run "$name" "$uri" "$settings" "$signal_raw" "$WORK/out_$name.f32"
    done <<< "$cases"

    # The chain, each stage on the previous stage's output; its time is the sum of the stages'.
    in=$signal_raw sum=0
    for name in $chain; do
        IFS='|' read -r _ _ uri settings <<< "$(field "$name" "$peers")"
        rm -f "$WORK/chain_$name.cpu"
        run "chain_$name" "$uri" "$settings" "$in" "$WORK/chain_$name.f32"
        sum=$(awk -v a="$sum" -v b="$(cat "$WORK/chain_$name.cpu")" 'BEGIN { print (a == "NA" || b == "NA") ? "NA" : a + b }')
        in=$WORK/chain_$name.f32
    done
    echo "$sum" >> "$WORK/chain.cpu"
done

rtf() { awk -v c="$1" -v s="$audio_seconds" 'BEGIN { if (c == "NA" || c <= 0) print "NA"; else printf "%.0f", s / c }'; }
row() { printf '%-28s %-12s %9s %8s\n' "$1" "$2" "$3" "$4"; }

echo "# $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "# ${audio_seconds} s of 48 kHz stereo voice in $BLOCK-frame blocks; median of $RUNS interleaved runs"
row "plug-in" "kind" "cpu_s" "x_realtime"
row "host_copy" "floor" "$(median "$WORK/host_copy.cpu")" "$(rtf "$(median "$WORK/host_copy.cpu")")"
while IFS='|' read -r name kind _ _; do
    cpu=$(median "$WORK/$name.cpu")
    row "$name" "$kind" "$cpu" "$(rtf "$cpu")"
done <<< "$cases"
chain_cpu=$(median "$WORK/chain.cpu")
row "chain($(echo "$chain" | tr ' ' '+'))" "chain" "$chain_cpu" "$(rtf "$chain_cpu")"

echo
echo "# Velunora against the peers"
ours_cpu=$(median "$WORK/velunora.cpu")
awk -v a="$chain_cpu" -v b="$ours_cpu" 'BEGIN { if (a != "NA" && b != "NA") printf "peer chain / Velunora at its defaults: %.2f (%.3f s / %.3f s)\n", a / b, a, b }'
for kind in compressor eq saturation limiter; do
    best=NA best_name=""
    while IFS='|' read -r name k _ _; do
        [ "$k" = "$kind" ] || continue
        cpu=$(median "$WORK/$name.cpu")
        [ "$cpu" = NA ] && continue
        if [ "$best" = NA ] || awk -v a="$cpu" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$cpu best_name=$name; fi
    done <<< "$peers"
    stage=$(echo "$ours" | awk -F'|' -v k="$kind" '$2 == k { print $1 }')
    stage_cpu=$(median "$WORK/$stage.cpu")
    awk -v n="$stage" -v s="$stage_cpu" -v p="$best_name" -v b="$best" -v t="$audio_seconds" \
        'BEGIN { if (s != "NA" && b != "NA") printf "%-28s %.0fx real time; fastest peer %s %.0fx: %s\n", n, t / s, p, t / b, (s <= b) ? "ahead" : "behind" }'
done
echo "# (one stage on means every other switch off; the output gain and the saturation's dry delay always run, see velunora_all_off)"

if [ -n "$before_path" ]; then
    echo
    echo "# Before ($BEFORE) and after, same run"
    printf '%-28s %10s %10s %8s\n' "case" "before_x" "after_x" "speedup"
    while IFS='|' read -r name _ _ _; do
        [[ $name == velunora* ]] || continue
        before=$(median "$WORK/before_$name.cpu") after=$(median "$WORK/$name.cpu")
        awk -v n="$name" -v b="$before" -v a="$after" -v t="$audio_seconds" \
            'BEGIN { if (a != "NA" && b != "NA") printf "%-28s %10.0f %10.0f %8.2f\n", n, t / b, t / a, b / a }'
    done <<< "$ours"
    awk -v c="$chain_cpu" -v b="$(median "$WORK/before_velunora.cpu")" 'BEGIN { if (c != "NA" && b != "NA") printf "peer chain / Velunora before: %.2f\n", c / b }'
fi
