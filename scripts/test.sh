#!/usr/bin/env bash
# Installs what is needed, checks the formatting, builds everything and runs the whole test suite
# through CTest: the release suite, the release suite again against JUCE 8.0.4 when its source
# archive is at hand, then the sanitizer builds.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/check-format.sh

scripts/build.sh
ctest --preset release

# JUCE 8.0.4, built from its source archive (CI has it beside the clone). The archive is
# unpacked into the lane's build folder, once per archive.
juce8_archive=${VELUNORA_JUCE8_ARCHIVE:-../shared/juce-8.0.4.tar.gz}
if [ -f "$juce8_archive" ]; then
    juce8_tree=build-juce8/juce-8.0.4
    stamp=$(cksum < "$juce8_archive")
    if [ ! -f "$juce8_tree/CMakeLists.txt" ] || [ "$(cat build-juce8/juce-source.stamp 2>/dev/null)" != "$stamp" ]; then
        rm -rf "$juce8_tree"
        mkdir -p build-juce8
        tar -xzf "$juce8_archive" -C build-juce8
        [ -f "$juce8_tree/CMakeLists.txt" ] || { echo "$juce8_archive does not unpack to juce-8.0.4/"; exit 1; }
        echo "$stamp" > build-juce8/juce-source.stamp
    fi
    VELUNORA_PRESET=juce8 scripts/build.sh
    ctest --preset juce8
else
    echo "JUCE 8 lane skipped: no $juce8_archive (set VELUNORA_JUCE8_ARCHIVE=path to the juce-8.0.4 source archive)"
fi

# The same suite under AddressSanitizer + UndefinedBehaviorSanitizer (with the fuzzers' corpora
# replayed) and the threaded tests under ThreadSanitizer. VELUNORA_SKIP_SANITIZERS=1 skips them
# for a quick local run; CI always runs them.
if [ "${VELUNORA_SKIP_SANITIZERS:-0}" != "1" ] || [ "${CI:-}" = "true" ]; then
    scripts/test-sanitizers.sh
fi
