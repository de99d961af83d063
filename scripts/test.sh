#!/usr/bin/env bash
# Installs what is needed, builds everything and runs the whole test suite through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh

(cd build && ctest --output-on-failure --timeout 1800 -j1)

# The same suite under AddressSanitizer + UndefinedBehaviorSanitizer (with the fuzzers' corpora
# replayed) and the threaded tests under ThreadSanitizer. VELUNORA_SKIP_SANITIZERS=1 skips them
# for a quick local run; CI always runs them.
if [ "${VELUNORA_SKIP_SANITIZERS:-0}" != "1" ] || [ "${CI:-}" = "true" ]; then
    scripts/test-sanitizers.sh
fi
