#!/usr/bin/env bash
# Cross-builds Velunora for 64-bit Windows with Debian's MinGW-w64, into build-windows/: the VST3
# bundle, the standalone application, the renderer, the test host and the part of the GoogleTest
# suite that runs on Windows (what the Windows checks and the zip need). Installs what it needs,
# and builds the codec and image libraries first, or takes them from the cache
# (scripts/build-windows-libraries.sh).
#
#   scripts/build-windows.sh [targets...]
#   VELUNORA_WINDOWS_GOOGLETEST=0 scripts/build-windows.sh    without the GoogleTest suite
set -euo pipefail
cd "$(dirname "$0")/.."

# Wine and a virtual display run the build's own preset writer (tests/windows/wine-run.sh).
scripts/install-packages.sh build-essential cmake pkg-config dpkg-dev juce-modules-source \
    g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 wine xvfb xauth

started=$(date +%s)
libraries=$(scripts/build-windows-libraries.sh | tail -n1)

# ccache, when there is one, as scripts/build.sh uses it: the cross compiler's objects are cached
# under its own name, so later runs rebuild only what changed.
if command -v ccache >/dev/null 2>&1; then
    export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}
    export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
fi

tests=ON
[ "${VELUNORA_WINDOWS_GOOGLETEST:-1}" = 0 ] && tests=OFF

log=$(mktemp)
trap 'rm -f "$log"' EXIT
cmake -S . -B build-windows \
    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake \
    -DVELUNORA_WINDOWS_LIBRARIES="$libraries" \
    -DCMAKE_BUILD_TYPE=Release \
    -DVELUNORA_WARNINGS_AS_ERRORS=ON \
    -DVELUNORA_BUILD_BENCHMARKS=OFF \
    -DVELUNORA_BUILD_TESTS="$tests" > "$log" 2>&1 || { cat "$log"; exit 1; }

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=(Velunora_VST3 Velunora_Standalone velunora-render velunora-plugin-host)
    [ "$tests" = ON ] && targets+=(velunora_tests)
fi
jobs=$(nproc 2>/dev/null || echo 2)
cmake --build build-windows --parallel "$jobs" --target "${targets[@]}"

echo "Windows build: $(($(date +%s) - started)) s, in build-windows/ (libraries: $libraries)"
