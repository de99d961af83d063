#!/usr/bin/env bash
# Builds the codec and image libraries the Windows build links, as static MinGW-w64 libraries,
# from Debian's own source packages, and prints the prefix that holds them (include/, lib/,
# lib/pkgconfig/) as its last line. Everything else goes to stderr.
#
#   prefix=$(scripts/build-windows-libraries.sh)
#
# Debian's JUCE is built against the system's zlib, libpng, libjpeg, FLAC and Ogg Vorbis instead
# of the copies the framework bundles, and the renderer measures loudness with libebur128; for
# Windows only zlib is packaged (libz-mingw-w64-dev), so the rest is built here.
#
# The result is kept outside the clone, in ${VELUNORA_CACHE_DIR:-~/.cache/velunora}/mingw-w64/KEY,
# where KEY names the source versions the archive offers, the cross compiler's version and a hash
# of this script, so a second run (or a second clone) takes it from there. SOURCES.txt in the
# prefix says what each library was built from.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

log() { echo "windows libraries: $*" >&2; }

triple=x86_64-w64-mingw32
toolchain="$repo/cmake/toolchains/mingw-w64-x86_64.cmake"
# Source package, and the short name it has in the cache key.
packages=(libogg:ogg libvorbis:vorbis flac:flac libpng1.6:png libjpeg-turbo:jpeg libebur128:ebur128)

# deb-src entries for the suites the machine installs from, copied from its own deb entries, so
# `apt-get source` reaches the same archive the binaries come from.
ensure_source_index() {
    apt-cache showsrc libogg 2>/dev/null | grep -q '^Version:' && return
    local list=/etc/apt/sources.list.d/velunora-deb-src.sources
    log "adding deb-src entries ($list) and updating the package lists"
    local sudo_cmd=""
    [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
    local stanzas=""
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] && [ "$file" != "$list" ] || continue
        # Blank-line separated stanzas; the ones of type deb for a Debian release, with their
        # comments dropped and the type changed.
        stanzas+=$(awk 'BEGIN { RS = ""; ORS = "\n\n" }
            /(^|\n)Types:[^\n]*deb/ && !/(^|\n)Types:[^\n]*deb-src/ && /(^|\n)Suites:/ {
                text = $0; gsub(/(^|\n)#[^\n]*/, "", text); sub(/^\n/, "", text)
                sub(/Types:[^\n]*/, "Types: deb-src", text); print text }' "$file")$'\n\n'
    done
    local lines=""
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$file" ] || continue
        lines+=$(sed -n 's/^[[:space:]]*deb[[:space:]]\(.*\)$/deb-src \1/p' "$file")$'\n'
    done
    if [ -z "${stanzas//[$'\n']/}" ] && [ -z "${lines//[$'\n']/}" ]; then
        echo "no deb entry in the apt sources to derive a deb-src entry from" >&2
        exit 1
    fi
    if [ -n "${stanzas//[$'\n']/}" ]; then
        printf '%s' "$stanzas" | $sudo_cmd tee "$list" > /dev/null
    else
        printf '%s' "$lines" | $sudo_cmd tee "${list%.sources}.list" > /dev/null
    fi
    $sudo_cmd apt-get -o DPkg::Lock::Timeout=900 update -qq
    apt-cache showsrc libogg 2>/dev/null | grep -q '^Version:' || { echo "apt-get source still finds no source packages" >&2; exit 1; }
}

# The versions of a source package the index offers, newest first.
versions_of() {
    apt-cache showsrc --only-source "$1" | sed -n 's/^Version: //p' | sort -u -r -V
}

ensure_source_index

toolchain_version=$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)
runtime_version=$(dpkg-query -W -f='${Version}' mingw-w64-x86-64-dev)
zlib_version=$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)
recipe=$(sha256sum "$0" "$toolchain" | sha256sum | cut -c1-10)

key=""
for entry in "${packages[@]}"; do
    package=${entry%%:*}
    newest=$(versions_of "$package" | head -n1)
    [ -n "$newest" ] || { echo "no source package $package in the index" >&2; exit 1; }
    key+="${entry#*:}-${newest}_"
done
key+="gcc-${toolchain_version}_crt-${runtime_version}_z-${zlib_version}_r${recipe}"
key=${key//[^A-Za-z0-9.+_-]/-}

cache_root="${VELUNORA_CACHE_DIR:-$HOME/.cache/velunora}/mingw-w64"
prefix="$cache_root/$key"

# One build per key at a time; a second run waits for the first and then takes its result.
mkdir -p "$cache_root"
exec 9> "$cache_root/$key.lock"
flock 9

if [ -f "$prefix/SOURCES.txt" ]; then
    log "from the cache: $prefix"
    echo "$prefix"
    exit 0
fi

# The libraries are installed where they stay (their pkg-config and CMake files name the folder);
# SOURCES.txt, written last, marks a finished build, so an interrupted one starts again here.
log "building into $prefix"
started=$(date +%s)
work=$(mktemp -d "${TMPDIR:-/tmp}/velunora-winlibs.XXXXXX")
trap 'rm -rf "$work"' EXIT
rm -rf "$prefix"
mkdir -p "$prefix/include" "$prefix/lib/pkgconfig"
jobs=$(nproc 2>/dev/null || echo 2)

# Unpacks the newest version of a source package that downloads whole, with Debian's patches
# applied; if none does (the archive's mirror lacks a file), the newest upstream tarball alone.
# Prints the source folder.
fetch() {
    local package=$1 dir="$work/src-$1"
    mkdir -p "$dir"
    local version
    for version in $(versions_of "$package"); do
        local dsc="$dir/${package}_${version#*:}.dsc"
        (cd "$dir" && apt-get source --download-only -qq "$package=$version" > "$dir/fetch.log" 2>&1) || true
        if [ -f "$dsc" ] && (cd "$dir" && dpkg-source -x "$(basename "$dsc")" "$dir/tree" > /dev/null 2>&1); then
            echo "$package $version (Debian source package, patches applied)" >> "$work/sources.txt"
            echo "$dir/tree"
            return
        fi
        rm -rf "$dir/tree"
        log "$package $version: the source package did not download whole"
    done
    local orig
    orig=$(find "$dir" -maxdepth 1 -name "${package}_*.orig.tar.*" | sort -V | tail -n1)
    if [ -n "$orig" ]; then
        mkdir -p "$dir/tree"
        tar -xf "$orig" -C "$dir/tree" --strip-components=1
        log "$package: building the upstream tarball $(basename "$orig") without Debian's changes"
        echo "$package $(basename "$orig") (upstream tarball only: Debian's part could not be fetched)" >> "$work/sources.txt"
        echo "$dir/tree"
        return
    fi
    cat "$dir/fetch.log" >&2
    echo "cannot fetch the source package $package" >&2
    exit 1
}

# Configures, builds and installs one CMake project into the prefix, as a static library.
# BUILD_TARGET=name builds only that target and leaves the installing to the caller.
build_cmake() {
    local name=$1 source=$2
    shift 2
    log "building $name"
    cmake -S "$source" -B "$work/build-$name" \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVELUNORA_WINDOWS_LIBRARIES="$prefix" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
        -DBUILD_SHARED_LIBS=OFF "$@" > "$work/$name.log" 2>&1 || { cat "$work/$name.log" >&2; exit 1; }
    if [ -n "${BUILD_TARGET:-}" ]; then
        cmake --build "$work/build-$name" --parallel "$jobs" --target "$BUILD_TARGET" >> "$work/$name.log" 2>&1 \
            || { tail -n 60 "$work/$name.log" >&2; exit 1; }
    else
        { cmake --build "$work/build-$name" --parallel "$jobs" && cmake --install "$work/build-$name"; } \
            >> "$work/$name.log" 2>&1 || { tail -n 60 "$work/$name.log" >&2; exit 1; }
    fi
}

# The libraries' licences go with them: every binary that links them carries their notices.
keep_licence() {
    local name=$1
    shift
    mkdir -p "$prefix/share/licences/$name"
    cp "$@" "$prefix/share/licences/$name/"
}

mingw_zlib=(-DZLIB_INCLUDE_DIR=/usr/$triple/include -DZLIB_LIBRARY=/usr/$triple/lib/libz.a)

src=$(fetch libogg)
build_cmake ogg "$src" -DINSTALL_DOCS=OFF
keep_licence libogg "$src/COPYING"

src=$(fetch libvorbis)
build_cmake vorbis "$src"
keep_licence libvorbis "$src/COPYING"

# No Ogg FLAC (the framework reads and writes plain FLAC), no programs, and no stack protector
# or fortified sources, which would need MinGW's libssp at link time.
src=$(fetch flac)
build_cmake flac "$src" -DWITH_OGG=OFF -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_TESTING=OFF -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DWITH_STACK_PROTECTOR=OFF -DWITH_FORTIFY_SOURCE=OFF
keep_licence flac "$src/COPYING.Xiph"

src=$(fetch libpng1.6)
build_cmake png "$src" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_EXECUTABLES=OFF -DPNG_TESTS=OFF "${mingw_zlib[@]}"
keep_licence libpng "$src/LICENSE"

# The framework's JPEG loader reads the library's internals (JPEG_INTERNALS: jpegint.h) and names
# jpeglibNamespace::boolean. The Windows jconfig.h skips its `boolean` when <windows.h> came
# first, as it always does in the framework, so the typedef is made unconditional (the same
# unsigned char that Windows declares). No SIMD: it needs nasm, and nothing here decodes JPEG in
# bulk. Only the library is built (its install rule would build the programs too).
src=$(fetch libjpeg-turbo)
BUILD_TARGET=jpeg-static build_cmake jpeg "$src" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF
cp "$work/build-jpeg/libjpeg.a" "$prefix/lib/"
cp "$work/build-jpeg/pkgscripts/libjpeg.pc" "$prefix/lib/pkgconfig/"
cp "$src/jpeglib.h" "$src/jmorecfg.h" "$src/jerror.h" "$src/jpegint.h" "$work/build-jpeg/jconfig.h" "$prefix/include/"
keep_licence libjpeg-turbo "$src/LICENSE.md" "$src/README.ijg"
sed -i '/^#ifndef __RPCNDR_H__/{N;N;s/^#ifndef __RPCNDR_H__[^\n]*\n\(typedef unsigned char boolean;\)\n#endif/\1/}' "$prefix/include/jconfig.h"
grep -q '^typedef unsigned char boolean;' "$prefix/include/jconfig.h" || { echo "jconfig.h: the boolean typedef was not found where expected" >&2; exit 1; }
grep -q '__RPCNDR_H__' "$prefix/include/jconfig.h" && { echo "jconfig.h: the boolean typedef is still conditional" >&2; exit 1; }

# MinGW has no <sys/queue.h>; the library's own copy is used.
src=$(fetch libebur128)
build_cmake ebur128 "$src" -DBUILD_STATIC_LIBS=ON -DENABLE_INTERNAL_QUEUE_H=ON
keep_licence libebur128 "$src/COPYING"
keep_licence zlib /usr/share/doc/libz-mingw-w64-dev/copyright

{
    echo "Static MinGW-w64 libraries for Velunora's Windows build ($key)"
    cat "$work/sources.txt"
    echo "zlib: libz-mingw-w64-dev $zlib_version (Debian package, not built here)"
    echo "compiler: g++-mingw-w64-x86-64-posix $toolchain_version, runtime mingw-w64-x86-64-dev $runtime_version"
    echo "built in $(($(date +%s) - started)) s"
} > "$prefix/SOURCES.txt.partial"
mv "$prefix/SOURCES.txt.partial" "$prefix/SOURCES.txt"
log "built in $(($(date +%s) - started)) s: $prefix"
echo "$prefix"
