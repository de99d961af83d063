#!/usr/bin/env bash
# Checks Linux on 64-bit Arm under qemu's user-mode emulation: builds the lane
# (scripts/build-arm64.sh), runs the test suite through CTest (which starts every test, and the
# tests every program they start, through qemu-aarch64), then renders compare-renders.sh's table
# of settings with the Arm renderer and with this commit's x86-64 renderer and compares them.
#   scripts/test-arm64.sh
set -euo pipefail
cd "$(dirname "$0")/.."

# An Arm render must equal the x86-64 render of the same commit byte for byte: both builds round
# every operation alike (-ffp-contract=off, CMakeLists.txt) and clear small filter states by one
# rule (plugin/FrameworkSettings.h), and the C library calls on the signal path agree on both.

scripts/build-arm64.sh

# Excluded on this lane, because the emulation cannot run them, not because of the product:
# - StandaloneJack.*: it starts the machine's JACK server (an x86-64 jackd) and opens it from the
#   standalone; an emulated Arm JACK client cannot connect to an x86-64 server. The Linux lanes
#   run it.
ctest --test-dir build-arm64 --output-on-failure --no-tests=error --parallel 2 --timeout 1800 \
    --exclude-regex '^StandaloneJack\.'

# The x86-64 renderer of this commit (the Linux lane has usually built it already).
scripts/build.sh velunora-render

renders=build-arm64/renders
rm -rf "$renders"
# The Arm renderer through the script the tests start it with (qemu-aarch64 in front).
scripts/compare-renders.sh render build-arm64/tests/start-velunora-render "$renders/arm64"
scripts/compare-renders.sh render build/tools/render/velunora-render "$renders/x86-64"
scripts/compare-renders.sh compare "$renders/x86-64" "$renders/arm64"

# Saved states hold the parameters' values as text, so any difference of rounding shows there:
# they must match byte for byte (at the defaults, and with values set by hand).
for settings in "" "--set pre_on=1 --set out_gain=-7.3 --set tone_tilt=33 --set comp_ratio=10:1"; do
    # shellcheck disable=SC2086 # the settings are words by design
    build-arm64/tests/start-velunora-render $settings --save-state "$renders/arm64.state" > /dev/null
    # shellcheck disable=SC2086
    build/tools/render/velunora-render $settings --save-state "$renders/x86-64.state" > /dev/null
    cmp "$renders/x86-64.state" "$renders/arm64.state"
    echo "state${settings:+ with $settings}: identical"
done
