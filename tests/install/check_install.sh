#!/usr/bin/env bash
# `cmake --install` of the built tree, as a user and for the system, into scratch folders:
#   - prefix ~/.local (HOME pointed at a scratch home): programs, desktop entry and icons under
#     ~/.local, the bundles in ~/.lv2 and ~/.vst3, where hosts look for a user's plug-ins, and
#     the VST3 factory presets in ~/.vst3/presets/Velunora/Velunora;
#   - prefix /usr/local with DESTDIR: everything under /usr/local, the bundles in lib/lv2 and
#     lib/vst3, the VST3 factory presets in share/vst3/presets/Velunora/Velunora, nothing in the
#     home folder.
# Both hold every factory preset the build made: VST3, the standalone's (share/velunora/presets)
# and the LV2 bundle's.
# The desktop entry must start the installed program by its full path and pass
# desktop-file-validate (when installed), and lv2ls must find the plug-in's URI in the bundle.
#
# Usage: check_install.sh CMAKE BUILD_DIR LV2_URI
set -euo pipefail
cmake=$1 build=$2 uri=$3

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail () { echo "FAIL: $*"; failures=$((failures + 1)); }
expect_file () { [ -f "$1" ] || fail "missing $1"; }
expect_program () { [ -x "$1" ] && [ -f "$1" ] || fail "missing or not executable: $1"; }
expect_same_files () {
    local installed built
    installed=$(ls -A "$1" 2>/dev/null || true)
    built=$(ls -A "$2")
    [ -n "$built" ] && [ "$installed" = "$built" ] || fail "$1 holds '$installed', not the build's factory presets '$built'"
}

check_tree () {
    local root=$1 prefix=$2 lv2=$3 vst3=$4 vst3presets=$5
    expect_same_files "$root$vst3presets" "$build/presets/vst3"
    expect_same_files "$root$prefix/share/velunora/presets" "$build/presets/standalone"
    expect_same_files "$root$lv2/Velunora.lv2/presets" "$build/Velunora_artefacts/Release/LV2/Velunora.lv2/presets"
    expect_program "$root$prefix/bin/velunora"
    expect_program "$root$prefix/bin/velunora-render"
    expect_file "$root$lv2/Velunora.lv2/manifest.ttl"
    expect_file "$root$lv2/Velunora.lv2/dsp.ttl"
    expect_file "$root$lv2/Velunora.lv2/libVelunora.so"
    expect_file "$root$vst3/Velunora.vst3/Contents/$(uname -m)-linux/Velunora.so"
    expect_file "$root$prefix/share/doc/velunora/VLPGothic-LICENSE.txt"
    local icons
    icons=$( { find "$root$prefix/share/icons/hicolor" "$root$prefix/share/pixmaps" -name velunora.png 2>/dev/null || true; } | wc -l)
    [ "$icons" -ge 1 ] || fail "no icon under $root$prefix/share"

    local desktop="$root$prefix/share/applications/velunora.desktop"
    expect_file "$desktop"
    if [ -f "$desktop" ]; then
        grep -qx "Exec=$prefix/bin/velunora" "$desktop" || fail "$desktop does not start $prefix/bin/velunora: $(grep Exec= "$desktop")"
        grep -qx "Icon=velunora" "$desktop" || fail "$desktop names another icon"
        if command -v desktop-file-validate >/dev/null; then
            desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $desktop"
        fi
    fi

    local found
    found=$(LV2_PATH="$root$lv2" lv2ls 2>/dev/null || true)
    [ "$found" = "$uri" ] || fail "lv2ls in $root$lv2 lists '$found', expected $uri"
}

# A user's install: ~/.local, without root.
home="$scratch/home"
mkdir -p "$home"
HOME="$home" "$cmake" --install "$build" --prefix "$home/.local" > "$scratch/user.log" || { cat "$scratch/user.log"; exit 1; }
check_tree "" "$home/.local" "$home/.lv2" "$home/.vst3" "$home/.vst3/presets/Velunora/Velunora"
[ ! -e "$home/.local/lib/lv2" ] && [ ! -e "$home/.local/lib/vst3" ] || fail "bundles also went under ~/.local/lib"

# A system install, staged with DESTDIR as a package build does; the home folder is untouched.
home2="$scratch/home2"
mkdir -p "$home2"
HOME="$home2" DESTDIR="$scratch/root" "$cmake" --install "$build" --prefix /usr/local > "$scratch/system.log" || { cat "$scratch/system.log"; exit 1; }
check_tree "$scratch/root" /usr/local /usr/local/lib/lv2 /usr/local/lib/vst3 /usr/local/share/vst3/presets/Velunora/Velunora
[ -z "$(ls -A "$home2")" ] || fail "a system install wrote into the home folder: $(ls -A "$home2")"
outside=$(cd "$scratch/root" && find . -mindepth 1 -maxdepth 2 ! -path ./usr ! -path ./usr/local)
[ -z "$outside" ] || fail "a system install wrote outside its prefix: $outside"

if [ "$failures" -gt 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "install rules: user and system installs in place"
