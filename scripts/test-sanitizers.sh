#!/usr/bin/env bash
# Builds the shared code and the tests with sanitizers (clang) and runs them, with the presets of
# CMakePresets.json:
#   asan-ubsan (build-asan): AddressSanitizer + UndefinedBehaviorSanitizer, the whole suite and a
#                            replay of the fuzzers' committed corpora;
#   tsan (build-tsan):       ThreadSanitizer, the tests that run threads against each other
#                            (VELUNORA_TSAN_TESTS=regex picks others).
# The plug-in bundles are not sanitized; they are tested in the release build.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
command -v clang++ >/dev/null || { echo "clang is needed for the sanitizer builds"; exit 1; }

# Every finding is fatal, so a sanitizer report is a red test rather than a line in a log.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=$PWD/tests/sanitizers/ubsan.supp
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

VELUNORA_PRESET=asan-ubsan scripts/build.sh
ctest --preset asan-ubsan

VELUNORA_PRESET=tsan scripts/build.sh velunora_tests
ctest --preset tsan ${VELUNORA_TSAN_TESTS:+-R "$VELUNORA_TSAN_TESTS"}
