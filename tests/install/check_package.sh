#!/usr/bin/env bash
# The Debian package, built by scripts/package.sh from the finished build (nothing is rebuilt),
# unpacked into a scratch root with dpkg -x and checked as a user of the package would:
#   - its files sit in /usr/lib/lv2, /usr/lib/vst3, /usr/bin and /usr/share, and nowhere else;
#   - Depends names the package of every library its binaries link (read from their NEEDED
#     entries with objdump and looked up with dpkg -S), and X11, which the framework opens itself;
#   - lv2ls finds the plug-in in the unpacked /usr/lib/lv2; the test host loads the unpacked VST3
#     and LV2 bundles; the unpacked renderer runs; the desktop entry starts /usr/bin/velunora;
#   - the copyright file, the changelog (of this version) and both manual pages are there, the
#     renderer's page naming every option its --help names;
#   - the factory presets are in the VST3 preset folder, the standalone's and the LV2 bundle;
#   - lintian, as Debian checks its own packages, finds no error and no warning, and none of its
#     informational tags for missing hardening or unneeded sections (ACCEPTED_TAGS below names the
#     tags that are accepted, and why); every binary has a stack protector.
#
# Usage: check_package.sh SOURCE_DIR PLUGIN_HOST LV2_URI
set -euo pipefail
source_dir=$1 host=$2 uri=$3

for tool in dpkg-deb dpkg-shlibdeps dpkg-parsechangelog objdump ldd lv2ls lintian; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is missing (scripts/setup.sh installs it)"; exit 77; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail () { echo "FAIL: $*"; failures=$((failures + 1)); }

deb=$("$source_dir/scripts/package.sh" --no-build | tail -n 1)
[ -f "$deb" ] || { echo "FAIL: scripts/package.sh made no package ($deb)"; exit 1; }
echo "package: $deb"
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'
dpkg-deb --contents "$deb" > "$scratch/contents"
cat "$scratch/contents"

root="$scratch/root"
dpkg-deb -x "$deb" "$root"

arch=$(uname -m)
for path in usr/bin/velunora usr/bin/velunora-render usr/lib/lv2/Velunora.lv2/manifest.ttl usr/lib/lv2/Velunora.lv2/libVelunora.so \
    "usr/lib/vst3/Velunora.vst3/Contents/$arch-linux/Velunora.so" usr/share/applications/velunora.desktop \
    usr/share/doc/velunora/VLPGothic-LICENSE.txt usr/share/doc/velunora/copyright usr/share/doc/velunora/changelog.gz \
    usr/share/man/man1/velunora.1.gz usr/share/man/man1/velunora-render.1.gz; do
    [ -f "$root/$path" ] || fail "the package has no /$path"
done
[ -x "$root/usr/bin/velunora" ] && [ -x "$root/usr/bin/velunora-render" ] || fail "the programs are not executable"
compgen -G "$root/usr/share/icons/hicolor/*/apps/velunora.png" > /dev/null || [ -f "$root/usr/share/pixmaps/velunora.png" ] \
    || fail "the package has no icon"
# The factory presets: VST3 where hosts look for a plug-in's presets, the standalone's, the LV2
# bundle's.
for folder in usr/share/vst3/presets/Velunora/Velunora usr/share/velunora/presets usr/lib/lv2/Velunora.lv2/presets; do
    compgen -G "$root/$folder/*" > /dev/null || fail "the package has no factory presets in /$folder"
done
outside=$(cd "$root" && find . -mindepth 1 -maxdepth 1 ! -name usr)
[ -z "$outside" ] || fail "files outside /usr: $outside"
grep -qx "Exec=/usr/bin/velunora" "$root/usr/share/applications/velunora.desktop" || fail "the desktop entry does not start /usr/bin/velunora"
[ "$(stat -c %a "$root/usr/bin")" = 755 ] || fail "/usr/bin in the package is not 755"

# Dependencies: the package of every library the binaries link (their NEEDED entries), resolved
# as this machine's loader resolves them and looked up with dpkg (which may record a library under
# /lib or under /usr/lib).
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
depends_names=$(tr ',|' '\n\n' <<< "$depends" | awk 'NF {print $1}')
owner_of () {
    local path
    for path in "$1" "${1#/usr}" "/usr$1"; do
        dpkg -S "$path" 2>/dev/null | head -n 1 | cut -d: -f1 | cut -d, -f1 && return
    done
}
binaries=$(find "$root" -type f -exec sh -c 'head -c 4 "$1" | grep -q ELF' _ {} \; -print)
needed=$(for binary in $binaries; do objdump -p "$binary" | awk '$1 == "NEEDED" {print $2}'; done | sort -u)
resolved=$(for binary in $binaries; do ldd "$binary"; done \
    | awk '$2 == "=>" && $3 ~ /^\// {print $1, $3} $1 ~ /^\// {n = split($1, p, "/"); print p[n], $1}' | sort -u)
[ -n "$needed" ] || fail "no NEEDED entries in the package's binaries"
for soname in $needed; do
    path=$(awk -v name="$soname" '$1 == name {print $2; exit}' <<< "$resolved")
    if [ -z "$path" ]; then
        fail "$soname is not found on this machine"
        continue
    fi
    owner=$(owner_of "$(readlink -f "$path")")
    [ -n "$owner" ] || owner=$(owner_of "$path")
    if [ -z "$owner" ]; then
        fail "no installed package provides $path"
    elif ! grep -qxF "$owner" <<< "$depends_names"; then
        fail "$soname comes from $owner, which Depends does not name"
    fi
done
for package in libx11-6 libxext6; do
    grep -qxF "$package" <<< "$depends_names" || fail "Depends does not name $package, which every window needs"
done
recommends=$(dpkg-deb -f "$deb" Recommends)
grep -q "libjack" <<< "$recommends" || fail "Recommends does not name libjack, which the standalone's JACK device opens"

# Installed as a user would find it.
found=$(LV2_PATH="$root/usr/lib/lv2" lv2ls 2>/dev/null || true)
[ "$found" = "$uri" ] || fail "lv2ls in the unpacked /usr/lib/lv2 lists '$found', expected $uri"

for bundle in "$root/usr/lib/vst3/Velunora.vst3" "$root/usr/lib/lv2/Velunora.lv2"; do
    if "$host" describe "$bundle" > "$scratch/describe.json" 2> "$scratch/describe.err"; then
        grep -q '"name": *"Velunora"' "$scratch/describe.json" || fail "the test host loaded $bundle but names it otherwise"
    else
        fail "the test host cannot load $bundle: $(cat "$scratch/describe.err")"
    fi
done

"$root/usr/bin/velunora-render" --list-params > "$scratch/params" 2>&1 || fail "the unpacked renderer does not run: $(cat "$scratch/params")"
grep -q "out_ceiling" "$scratch/params" || fail "the unpacked renderer lists no parameters"

# The documents: the changelog's latest entry is this version's, and the renderer's manual page
# names every option the renderer's --help names.
version=$(dpkg-deb -f "$deb" Version)
if [ -f "$root/usr/share/doc/velunora/changelog.gz" ]; then
    gzip -dc "$root/usr/share/doc/velunora/changelog.gz" > "$scratch/changelog"
    logged=$(dpkg-parsechangelog -l "$scratch/changelog" -S Version 2>&1) || logged="unreadable: $logged"
    [ "$logged" = "$version" ] || fail "the changelog's latest entry is for $logged, the package is $version"
fi
if [ -f "$root/usr/share/man/man1/velunora-render.1.gz" ]; then
    page=$(gzip -dc "$root/usr/share/man/man1/velunora-render.1.gz" | sed 's/\\-/-/g')
    for option in $("$root/usr/bin/velunora-render" --help | grep -oE -- '--[a-z][a-z-]+' | sort -u); do
        grep -qF -- "$option" <<< "$page" || fail "the renderer's manual page does not name $option"
    done
fi

# Hardening lintian does not report: the stack protector (a canary check in every binary).
# (The symbols are read whole first: grep -q would leave objdump writing into a closed pipe.)
for binary in $binaries; do
    symbols=$(objdump -T "$binary")
    grep -q '__stack_chk_fail' <<< "$symbols" || fail "${binary#"$root"} has no stack protector"
done

# lintian on the package. Every error (E) and warning (W) fails, and of the informational tags (I)
# those for missing hardening and unneeded sections; none is accepted at present. Tags accepted
# go into ACCEPTED_TAGS, each with the reason it holds for this package. Not failed on: the
# pedantic (P) and experimental (X) tags, which lintian shows only on request; with them it now
# reports executable-in-usr-lib for the two plug-in modules, which hosts open with dlopen, so
# their execute bit is harmless (the framework's build sets it).
ACCEPTED_TAGS=()
# lintian exits 1 when it could not check the package, 2 when it reports an error (the tags below
# say which).
lintian_status=0
lintian --tag-display-limit 0 --display-info "$deb" > "$scratch/lintian" 2> "$scratch/lintian.err" || lintian_status=$?
echo "lintian:"
cat "$scratch/lintian"
[ "$lintian_status" -ne 1 ] || fail "lintian could not check the package: $(grep -v 'root privileges' "$scratch/lintian.err")"
while read -r level _ tag _; do
    case $level in
        E:|W:) ;;
        I:) [[ $tag == hardening-* || $tag == binary-has-unneeded-section ]] || continue ;;
        *) continue ;;
    esac
    for accepted in "${ACCEPTED_TAGS[@]}"; do
        [ "$tag" = "$accepted" ] && continue 2
    done
    fail "lintian: $level $tag"
done < "$scratch/lintian"

if [ "$failures" -gt 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "Debian package: files in place, dependencies complete, bundles load from the unpacked root, lintian clean"
