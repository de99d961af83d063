#!/usr/bin/env bash
# Installs what building, rendering and testing Velunora need, from Debian's archive.
# Safe to run again: it only calls apt-get when a package is missing.
set -euo pipefail

packages=(
    build-essential cmake pkg-config
    juce-modules-source libfreetype-dev libasound2-dev
    libflac-dev libvorbis-dev libogg-dev
    libgtest-dev googletest libbenchmark-dev
    espeak-ng sox
    # The renderer's loudness meter (EBU R128), and ffmpeg, whose EBU R128 meter the renderer's
    # true peak and loudness range are tested against
    libebur128-dev ffmpeg
    # Sanitizer and fuzzing builds
    clang libclang-rt-14-dev
    # The formatting check (clang-format 14)
    clang-format
    # LV2 bundle checks: Turtle syntax, lv2_validate (which runs sordi's sord_validate), lv2ls/lv2info,
    # and the lilv library for the test host
    serdi sordi lv2-dev lilv-utils liblilv-dev
    # Standalone: JACK's headers (the library itself is opened at run time); jackd2 gives the JACK
    # test its dummy server
    libjack-jackd2-dev jackd2
    # The standalone's settings test: a private X server for its window and a tool that clicks in it
    xvfb xdotool
    # Pictures of the sound (scripts/plot_sound.py) and the desktop icons made from the logo
    python3-numpy python3-matplotlib python3-pil
    # Debian package: dpkg-shlibdeps computes its dependencies; desktop-file-validate checks the entry;
    # lintian checks the package as Debian checks its own
    dpkg-dev desktop-file-utils lintian
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    sudo_cmd=""
    [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
    $sudo_cmd apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
