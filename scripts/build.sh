#!/usr/bin/env bash
# Configures and builds Velunora in build/ (release, no LTO). Extra arguments name targets.
set -euo pipefail
cd "$(dirname "$0")/.."

launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" > build-configure.log 2>&1 || { cat build-configure.log; exit 1; }
rm -f build-configure.log

jobs=$(nproc 2>/dev/null || echo 2)
if [ $# -gt 0 ]; then
    for target in "$@"; do cmake --build build --parallel "$jobs" --target "$target"; done
else
    cmake --build build --parallel "$jobs"
fi
