#!/usr/bin/env bash
# Installs what is needed, checks the formatting, builds everything and runs the whole test suite
# through CTest: the release suite, then the sanitizer builds, then the Windows build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/check-format.sh

scripts/build.sh
ctest --preset release

# The same suite under AddressSanitizer + UndefinedBehaviorSanitizer (with the fuzzers' corpora
# replayed) and the threaded tests under ThreadSanitizer. VELUNORA_SKIP_SANITIZERS=1 skips them
# for a quick local run; CI always runs them.
if [ "${VELUNORA_SKIP_SANITIZERS:-0}" != "1" ] || [ "${CI:-}" = "true" ]; then
    scripts/test-sanitizers.sh
fi

# Linux on 64-bit Arm, cross-compiled and run under qemu-aarch64: the suite, and renders and saved
# states against the x86-64 renderer built above.
scripts/test-arm64.sh

# The Windows lane: the MinGW-w64 cross build, checked under Wine (scripts/test-windows.sh).
# VELUNORA_SKIP_WINDOWS=1 skips it for a quick local run; CI always runs it.
if [ "${VELUNORA_SKIP_WINDOWS:-0}" != "1" ] || [ "${CI:-}" = "true" ]; then
    scripts/test-windows.sh
fi
