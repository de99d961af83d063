#!/usr/bin/env bash
# Builds the Debian package (build/package/velunora_VERSION_ARCH.deb) from the release build
# (VELUNORA_BUILD_DIR names another configured build folder).
# It installs the LV2 bundle into /usr/lib/lv2, the VST3 bundle into /usr/lib/vst3, velunora and
# velunora-render into /usr/bin, and the desktop entry, icons, manual pages, copyright file,
# changelog and factory presets (VST3 and the standalone's) into /usr/share.
#
#   scripts/package.sh              build what the package holds, then package it
#   scripts/package.sh --no-build   package the build as it is (the test command does this after
#                                   building everything)
# Prints the path of the package on its last line.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${VELUNORA_BUILD_DIR:-build}

if [ "${1:-}" != "--no-build" ]; then
    scripts/setup.sh
    if [ "$build" = build ]; then
        scripts/build.sh Velunora_Standalone Velunora_VST3 Velunora_LV2 velunora-render velunora_icons velunora_docs velunora_presets
    else
        for target in Velunora_Standalone Velunora_VST3 Velunora_LV2 velunora-render velunora_icons velunora_docs velunora_presets; do
            cmake --build "$build" --parallel "$(nproc 2>/dev/null || echo 2)" --target "$target"
        done
    fi
fi

[ -f "$build/CPackConfig.cmake" ] || { echo "$build is not configured; run scripts/build.sh first" >&2; exit 1; }
command -v dpkg-shlibdeps >/dev/null || { echo "dpkg-shlibdeps is missing (package dpkg-dev; scripts/setup.sh installs it)" >&2; exit 1; }

rm -rf "$build/package"
cpack --config "$build/CPackConfig.cmake" -B "$build/package" > "$build/package.log" 2>&1 || { cat "$build/package.log"; exit 1; }
ls "$(cd "$build/package" && pwd)"/*.deb
