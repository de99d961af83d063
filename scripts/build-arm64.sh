#!/usr/bin/env bash
# Builds Velunora for Linux on 64-bit Arm (aarch64) into build-arm64/: the shared code, the
# renderer and the test suite, cross-compiled with Debian's g++-aarch64-linux-gnu against the
# multiarch :arm64 libraries, to run under qemu-aarch64 (scripts/test-arm64.sh). Installs what it
# needs first. The plug-in formats, benchmarks and tools are not built: the formats' hosts and
# helpers here are x86-64 programs, and the rest measures or draws nothing the tests check.
#   scripts/build-arm64.sh
set -euo pipefail
cd "$(dirname "$0")/.."

# What the native build needs too: the framework's CMake package and its juceaide (a build tool
# that runs on this machine), the headers both builds read, espeak-ng and sox for test audio.
scripts/setup.sh

sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
apt_get() { DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get -o DPkg::Lock::Timeout=900 "$@"; }

# The cross compiler, the emulator, and the Arm libraries the framework and the renderer link,
# with the Arm C++ runtime the emulator loads the programs with. Multiarch keeps the amd64 and
# arm64 copies of a library at one version, so installing an :arm64 package can upgrade the
# machine's own copy to the archive's version.
packages=(
    g++-aarch64-linux-gnu qemu-user
    libstdc++6:arm64
    libfreetype-dev:arm64 libasound2-dev:arm64 libpng-dev:arm64 libjpeg-dev:arm64 zlib1g-dev:arm64
    libflac-dev:arm64 libvorbis-dev:arm64 libogg-dev:arm64
    libebur128-dev:arm64 libgtest-dev:arm64
)

if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    $sudo_cmd dpkg --add-architecture arm64
    apt_get update -qq
fi

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    apt_get update -qq
    apt_get install -y -qq --no-install-recommends "${missing[@]}"
fi

# ccache, when there is one, through the variables CMake reads on a first configure
# (CCACHE_DISABLE=1 turns it off for a cold build).
if command -v ccache >/dev/null 2>&1; then
    export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}
    export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
cmake --preset arm64 > "$log" 2>&1 || { cat "$log"; exit 1; }

# The test suite brings the renderer and the editor probe it starts.
cmake --build build-arm64 --parallel "$(nproc 2>/dev/null || echo 2)" --target velunora_tests
