#!/usr/bin/env bash
# Builds the shared code and the tests with sanitizers (clang) and runs them:
#   build-asan: AddressSanitizer + UndefinedBehaviorSanitizer, the whole suite and a replay of
#               the fuzzers' committed corpora;
#   build-tsan: ThreadSanitizer, the tests that run threads against each other.
# The plug-in bundles are not sanitized; they are tested in the release build.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
command -v clang++ >/dev/null || { echo "clang is needed for the sanitizer builds"; exit 1; }

launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
jobs=$(nproc 2>/dev/null || echo 2)

configure () {
    local dir=$1; shift
    CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DVELUNORA_BUILD_PLUGIN=OFF -DVELUNORA_BUILD_BENCHMARKS=OFF "${launcher[@]}" "$@" > "$dir.configure.log" 2>&1 \
        || { cat "$dir.configure.log"; exit 1; }
    rm -f "$dir.configure.log"
}

# Every finding is fatal, so a sanitizer report is a red test rather than a line in a log.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=$PWD/tests/sanitizers/ubsan.supp
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

configure build-asan -DVELUNORA_SANITIZE=address,undefined -DVELUNORA_BUILD_FUZZERS=ON
cmake --build build-asan --parallel "$jobs"
(cd build-asan && ctest --output-on-failure --timeout 1800 -j1)

configure build-tsan -DVELUNORA_SANITIZE=thread
cmake --build build-tsan --parallel "$jobs" --target velunora_tests
(cd build-tsan && ctest --output-on-failure --timeout 1800 -j1 -R "${VELUNORA_TSAN_TESTS:-Thread|Concurrent|Editor}")
