#!/usr/bin/env bash
# Configures and builds one of the CMakePresets.json configurations (default: release, in build/).
# Extra arguments name targets.
#   scripts/build.sh [targets...]
#   VELUNORA_PRESET=asan-ubsan scripts/build.sh velunora_tests
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${VELUNORA_PRESET:-release}

# ccache, when there is one, through the variables CMake reads on a first configure.
if command -v ccache >/dev/null 2>&1; then
    export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}
    export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
cmake --preset "$preset" > "$log" 2>&1 || { cat "$log"; exit 1; }

jobs=$(nproc 2>/dev/null || echo 2)
if [ $# -gt 0 ]; then
    for target in "$@"; do cmake --build --preset "$preset" --parallel "$jobs" --target "$target"; done
else
    cmake --build --preset "$preset" --parallel "$jobs"
fi
