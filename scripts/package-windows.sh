#!/usr/bin/env bash
# Makes the zip a Windows user unpacks: build-windows/package/Velunora-VERSION-windows-x86_64.zip,
# holding the VST3 bundle, the standalone application, the renderer, the factory presets, a
# README.txt saying where each goes, and the licences of what is linked in.
# Builds what it needs first (scripts/build-windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-packages.sh zip
scripts/build-windows.sh Velunora_VST3 Velunora_Standalone velunora-render velunora_presets

version=$(sed -n 's/^project(Velunora VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
# The cache entry's type is whatever the configure command gave it (PATH, or none at all).
libraries=$(sed -n 's/^VELUNORA_WINDOWS_LIBRARIES:[A-Z]*=//p' build-windows/CMakeCache.txt)
[ -d "$libraries/share/licences" ] || { echo "no library licences under '$libraries' (build-windows/CMakeCache.txt)"; exit 1; }
artefacts=build-windows/Velunora_artefacts/Release
name=Velunora-$version-windows-x86_64
stage=build-windows/package/$name
rm -rf "$stage" "build-windows/package/$name.zip"
mkdir -p "$stage"

# The bundle as Windows hosts expect it: Velunora.vst3/Contents/x86_64-win/Velunora.vst3 (the
# plug-in's DLL). The cross build writes no moduleinfo.json (the framework would have to run the
# plug-in to write it); hosts read the DLL's own factory instead, as they do for every bundle
# without one.
cp -r "$artefacts/VST3/Velunora.vst3" "$stage/"
cp "$artefacts/Standalone/Velunora.exe" "$stage/"
cp build-windows/tools/render/velunora-render.exe "$stage/"
for binary in "$stage/Velunora.exe" "$stage/velunora-render.exe" "$stage/Velunora.vst3/Contents/x86_64-win/Velunora.vst3"; do
    [ -f "$binary" ] || { echo "missing: $binary"; exit 1; }
    x86_64-w64-mingw32-strip --strip-unneeded "$binary"
done

# The factory presets, as the Windows build writes them (its generator runs under Wine).
presets=()
while IFS= read -r -d '' file; do presets+=("$file"); done < <(
    find build-windows/presets/vst3 -name '*.vstpreset' -print0 | sort -z)
[ ${#presets[@]} -gt 0 ] || { echo "no factory presets in build-windows/presets/vst3"; exit 1; }
mkdir -p "$stage/Presets"
cp "${presets[@]}" "$stage/Presets/"
preset_text="Presets\\  The factory presets, as .vstpreset files. Copy them to
          Documents\\VST3 Presets\\Velunora\\Velunora\\ (make the folders) and your host lists
          them among Velunora's presets."

mkdir -p "$stage/Licences"
cp resources/fonts/VLPGothic-LICENSE.txt "$stage/Licences/VL-PGothic.txt"
for dir in "$libraries"/share/licences/*/; do
    library=$(basename "$dir")
    for file in "$dir"*; do
        cp "$file" "$stage/Licences/$library-$(basename "$file").txt"
    done
done

# Plain text with Windows line ends, so Notepad of any age shows it right.
sed 's/$/\r/' > "$stage/README.txt" <<EOF
Velunora $version for Windows (64-bit)
=====================================

Velunora is an audio effect for the human voice: an input conditioner, a compressor, a tone
tilt, a tube-style saturation and an output stage with a limiter, in one plug-in.

What is in this folder, and where it goes
-----------------------------------------

Velunora.vst3   The VST3 plug-in (a folder). Copy the whole folder to
                  C:\\Program Files\\Common Files\\VST3
                (Windows asks for administrator rights), then let your host scan for new
                plug-ins. Velunora is listed under the maker "Velunora".

Velunora.exe    The standalone application: your microphone in, Velunora, your speakers or
                headphones out. Run it from anywhere, for example from a folder
                C:\\Program Files\\Velunora. Choose the audio device in Options >
                "Audio/MIDI Settings...". It starts with the input muted, against feedback
                through speakers. It keeps its settings in %APPDATA%\\Velunora\\Velunora.settings.

velunora-render.exe
                The offline renderer, for the Command Prompt: it runs voice files (WAV, FLAC,
                AIFF, Ogg) through Velunora. Keep it beside Velunora.exe or anywhere on your
                PATH.
                  velunora-render.exe --help
                  velunora-render.exe voice.wav voice-velunora.wav
                  velunora-render.exe --set comp_amount=60 --set tone_tilt=65 in.wav out.wav
                  velunora-render.exe --list-params
${preset_text:+
$preset_text
}
Licences\\       The licences of the font and the libraries built into the programs.

Notes
-----

- The programs need nothing else installed: everything they use is built in.
- They are not signed, so Windows SmartScreen may warn the first time you start one.
- This build is made with MinGW-w64 on Debian and checked under Wine.
EOF

(cd build-windows/package && zip -q -r -X "$name.zip" "$name")
echo "Windows zip: $(pwd)/build-windows/package/$name.zip"
(cd build-windows/package && unzip -l "$name.zip" | tail -n +4 | head -n -2 | awk '{print "  " $4}')
