#!/usr/bin/env bash
# Runs a Windows program under Wine, without questions:
#
#   tests/windows/wine-run.sh PROGRAM.exe [ARGUMENTS...]
#
# Absolute paths among the arguments (/...) are handed to the program as Wine's Z: drive paths.
# The Wine prefix is WINEPREFIX when that is set (scripts/test-windows.sh makes one per run and
# removes it afterwards); otherwise a private one is made for this call and removed after it.
# `tests/windows/wine-run.sh --init` only makes WINEPREFIX ready.
set -euo pipefail

# Wine needs a display even for programs that show no window: without one it creates no window at
# all, not even the hidden one the framework posts its messages through, and a message posted from
# another thread is then lost. A call with a prefix of its own gets a virtual display of its own.
# Calls that share a prefix must share one display too (scripts/test-windows.sh runs them all on
# one), because Wine's desktop process outlives them and keeps the display it started with.
if [ -z "${DISPLAY:-}" ]; then
    if [ -n "${WINEPREFIX:-}" ]; then
        echo "wine-run.sh: no display for the shared prefix $WINEPREFIX; run the callers under xvfb-run" >&2
        exit 2
    fi
    exec xvfb-run -a -s "-screen 0 1280x900x24" "$0" "$@"
fi

export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko: without this, a new prefix offers to download them.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

if [ -z "${WINEPREFIX:-}" ]; then
    WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/velunora-wine.XXXXXX")
    export WINEPREFIX
    trap 'wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
fi

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    # A prefix owned by someone else is refused by Wine; a fresh folder is ours.
    mkdir -p "$WINEPREFIX"
    wineboot --init > /dev/null 2>&1
    wineserver --wait
fi

[ "${1:-}" = "--init" ] && exit 0

program=$1
shift
arguments=()
for argument in "$@"; do
    case $argument in
        /*) arguments+=("Z:${argument//\//\\}") ;;
        *) arguments+=("$argument") ;;
    esac
done

# Wine starts its own services (services.exe, explorer.exe, ...) with the first program, and they
# inherit its standard streams and outlive it. A caller reading the output through a pipe would
# wait for them too (for good, with a persistent wine server), so the program writes into files
# that are passed on when it ends.
output=$(mktemp)
errors=$(mktemp)
status=0
wine "$program" "${arguments[@]}" < /dev/null > "$output" 2> "$errors" || status=$?
cat "$output"
cat "$errors" >&2
rm -f "$output" "$errors"
exit $status
