#!/usr/bin/env bash
# The Windows standalone application starts under Wine on a virtual display and shows its editor:
#
#   tests/windows/check_standalone.sh VELUNORA.exe SCREENSHOT.png
#
# The program runs under Xvfb until its window has been up for a few seconds; then the screen is
# photographed into SCREENSHOT.png (kept as the test's artefact) and the program is ended. The
# picture must show the editor: a good share of its background colour (#16140F), its accent and
# its ink, and the many colours of antialiased text, knobs and logo (an empty or blank window
# has a few).
# Wine finds no sound card here, so the application runs without an audio device, as it would on
# a machine whose device is missing.
set -euo pipefail

[ $# -eq 2 ] || { sed -n '4p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
program=$1
screenshot=$(mkdir -p "$(dirname "$2")" && cd "$(dirname "$2")" && pwd)/$(basename "$2")
[ -f "$program" ] || { echo "no program at $program"; exit 1; }
rm -f "$screenshot"

# The part that runs on a virtual display (the Windows lane's own, when it runs this check).
if [ "${VELUNORA_ON_DISPLAY:-}" != "1" ]; then
    # A prefix of this call's own unless the caller gave one, so the program's settings file
    # starts empty and the wine server can be stopped without touching anyone else's programs.
    if [ -z "${WINEPREFIX:-}" ]; then
        WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/velunora-wine.XXXXXX")
        export WINEPREFIX
        trap 'wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
    fi
    VELUNORA_ON_DISPLAY=1 xvfb-run -a -s "-screen 0 1280x900x24" "$0" "$program" "$screenshot"
    exit $?
fi

# The prefix is made on this display: Wine's desktop process keeps the display it started with.
"$here/wine-run.sh" --init
log=$(dirname "$screenshot")/standalone.log
"$here/wine-run.sh" "$program" > "$log" 2>&1 &
runner=$!
stop() {
    kill "$runner" 2>/dev/null || true
    # Ends the program and Wine's helpers of this prefix only.
    wineserver -k 2>/dev/null || true
    wait "$runner" 2>/dev/null || true
}
trap stop EXIT

# The main window carries the application's name; it exists (1 x 1) before it is sized and shown.
shown=0
for _ in $(seq 1 120); do
    info=$(xwininfo -name Velunora 2>/dev/null || true)
    width=$(sed -n 's/^ *Width: //p' <<< "$info")
    if grep -q 'Map State: IsViewable' <<< "$info" && [ "${width:-0}" -ge 200 ]; then
        shown=1
        break
    fi
    kill -0 "$runner" 2>/dev/null || { echo "the program ended before it showed a window:"; cat "$log"; exit 1; }
    sleep 1
done
[ $shown -eq 1 ] || { echo "no Velunora window shown after two minutes"; xwininfo -root -tree || true; exit 1; }
# Painting follows the window's mapping; the editor draws its logo from an image it decodes first.
sleep 5
import -window root "$screenshot"
xwininfo -root -tree | grep -E '"[^"]+"' | head -n 20 > "$(dirname "$screenshot")/standalone-windows.txt" || true

/usr/bin/python3 - "$screenshot" <<'PY'
import sys
from PIL import Image

picture = Image.open(sys.argv[1]).convert("RGB")
pixels = list(picture.getdata())


def count(colour, tolerance=3):
    return sum(1 for p in pixels if max(abs(p[i] - colour[i]) for i in range(3)) <= tolerance)


# The editor's own colours (plugin/EditorLookAndFeel.h): its background, the accent of its
# titles and knob fills, and the ink of its text and thumbs.
background = count((0x16, 0x14, 0x0F)) / len(pixels)
accent, ink = count((0xEE, 0x6B, 0x54)), count((0xF1, 0xEA, 0xD8))
colours = len(set(pixels))
print("screenshot %dx%d: %d colours, %.1f %% editor background, %d accent and %d ink pixels"
      % (picture.width, picture.height, colours, 100 * background, accent, ink))
# The closed editor is 440 x 540 on a 1280 x 900 screen, a fifth of it.
ok = background >= 0.10 and accent >= 300 and ink >= 300 and colours >= 64
print("the editor is shown" if ok else "the editor is not on the screen")
sys.exit(0 if ok else 1)
PY
