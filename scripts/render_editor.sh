#!/bin/sh
# Renders the editor, closed and open with 6 dB of gain reduction on the meter, into
# docs/editor-closed.png and docs/editor-open.png. Needs no display server.
#
# Usage: scripts/render_editor.sh [build directory, default build]
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build"
fi

cmake --build "$build" --target velunora_editor_snapshot -j2
mkdir -p "$root/docs"
"$build/tools/testing/editor-snapshot/velunora_editor_snapshot" "$root/docs/editor-closed.png" "$root/docs/editor-open.png" 6
