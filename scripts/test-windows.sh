#!/usr/bin/env bash
# The Windows lane of the test command: cross-builds the Windows programs (scripts/build-windows.sh)
# and checks them under Wine with CTest (tests/windows/): the renderer against the Linux renderer
# of the same sources, the VST3 in the Windows test host against the renderer, and the standalone
# application's editor on a virtual display (its screenshot is kept in
# build-windows/test-artefacts/standalone/).
#
# The Wine prefix is made for the run in a temporary folder and removed afterwards, with the wine
# server that served it.
set -euo pipefail
cd "$(dirname "$0")/.."

build() {
    scripts/install-packages.sh wine64 wine xvfb xauth x11-utils imagemagick espeak-ng sox python3-numpy python3-pil
    scripts/build-windows.sh

    # The Linux renderer of the same sources: build/'s, already built when the Linux suite ran
    # first, or VELUNORA_LINUX_RENDERER.
    local linux_renderer=${VELUNORA_LINUX_RENDERER:-}
    if [ -z "$linux_renderer" ]; then
        scripts/build.sh velunora-render > /dev/null
        linux_renderer=$(pwd)/build/tools/render/velunora-render
    fi
    cmake build-windows -DVELUNORA_LINUX_RENDERER="$linux_renderer" > /dev/null
}

check() {
    WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/velunora-wine.XXXXXX")
    export WINEPREFIX
    cleanup() {
        wineserver -k 2>/dev/null || true
        rm -rf "$WINEPREFIX"
    }
    trap cleanup EXIT
    tests/windows/wine-run.sh --init
    # One server for all the programs of the run, kept up between them.
    wineserver -p

    # CTest's summary stays the lane's last line.
    ctest --test-dir build-windows --output-on-failure --parallel 2
}

# Every program of the checks runs on one virtual display, and the Wine prefix is made on it too.
# Wine without a display creates no window at all, not even the hidden one the framework posts its
# messages through, so a message posted from another thread (the timer thread's) is lost; and
# Wine's desktop process, which outlives the programs on a persistent wine server, keeps the
# display it started with. VELUNORA_ON_DISPLAY=1 says the display is there (the standalone's check
# reads it too, and uses this display instead of one of its own).
if [ "${VELUNORA_ON_DISPLAY:-}" = "1" ]; then
    check
else
    started=$(date +%s)
    build
    echo "Windows lane: built and ready in $(($(date +%s) - started)) s; the checks under Wine follow"
    VELUNORA_ON_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1280x900x24" "$0"
fi
