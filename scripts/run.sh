#!/usr/bin/env bash
# The main job: install what is needed, build the plug-in and the renderer, synthesise a short
# voice clip and render it through Velunora at its default settings.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh velunora-render Velunora_All

mkdir -p out
voice=out/voice.wav
rendered=out/voice-velunora.wav

# A clip of our own: espeak-ng's speech, made stereo at 48 kHz.
espeak-ng -v en-us -s 150 -w out/voice-raw.wav \
    "Welcome to the show. Today we talk about voices, microphones, and the quiet art of sounding like yourself."
sox out/voice-raw.wav -r 48000 -c 2 -b 24 "$voice" gain -n -6
rm -f out/voice-raw.wav

build/tools/render/velunora-render "$voice" "$rendered"

echo
echo "plug-in bundles: build/Velunora_artefacts/Release/{VST3,LV2,Standalone}"
echo "rendered voice:  $(pwd)/$rendered"
