#!/bin/sh
# Cuts the editor's embedded typeface down to the characters the editor can show.
#
# The framework's default sans-serif faces on Linux have no kana or kanji, so the editor
# carries its own face: VL PGothic from Debian's fonts-vlgothic (it also has the small
# triangles of the details button, which the Noto CJK faces lack), subset with fontTools
# from python3-fonttools. Run it again after adding a caption with new characters.
#
# Usage: scripts/make_editor_font.sh
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
source_font=/usr/share/fonts/truetype/vlgothic/VL-PGothic-Regular.ttf
out_dir="$root/resources/fonts"
text_file=$(mktemp)
trap 'rm -f "$text_file"' EXIT

# The captions, the details button's arrows and the side-chain filter's "off" text. ASCII
# and Latin-1 come in as ranges below, so value texts, choice names and typed numbers are
# covered, and the ellipsis U+2026 that JUCE 8 ends truncated text with (7.0.5 uses ASCII
# dots). The framework draws glyphs one by one without shaping, so the layout tables are dropped.
printf '%s' '音色圧縮音圧温かみ詳細▾▴硬さ前処理出力保護リミッタ天井オフ' > "$text_file"

/usr/bin/python3 -m fontTools.subset "$source_font" \
    --text-file="$text_file" \
    --unicodes='U+0020-007E,U+00A0-00FF,U+2026' \
    --layout-features='' \
    --drop-tables+=GSUB,GPOS,GDEF \
    --no-hinting \
    --name-IDs='*' \
    --output-file="$out_dir/VLPGothic-subset.ttf"

cp /usr/share/doc/fonts-vlgothic/copyright "$out_dir/VLPGothic-LICENSE.txt"
ls -l "$out_dir"
