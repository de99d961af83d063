#!/usr/bin/env bash
# Runs a Windows program under Wine, headless and without questions:
#
#   tests/windows/wine-run.sh PROGRAM.exe [ARGUMENTS...]
#
# Absolute paths among the arguments (/...) are handed to the program as Wine's Z: drive paths.
# The Wine prefix is WINEPREFIX when that is set (scripts/test-windows.sh makes one per run and
# removes it afterwards); otherwise a private one is made for this call and removed after it.
# `tests/windows/wine-run.sh --init` only makes WINEPREFIX ready.
set -euo pipefail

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

status=0
wine "$program" "${arguments[@]}" || status=$?
exit $status
