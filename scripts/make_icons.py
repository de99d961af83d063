#!/usr/bin/python3
"""Scales the logo to the square sizes desktop icon themes look up.

Writes OUT_DIR/NxN/velunora.png for every size given, resampled with a Lanczos filter (PIL
resamples RGBA with premultiplied alpha, so the transparent edge gets no dark fringe). The
output carries no time stamp, so the same logo gives the same files. Needs Debian's python3-pil.

Usage: scripts/make_icons.py LOGO.png OUT_DIR SIZE...
"""

import os
import sys

from PIL import Image


def main(argv):
    if len(argv) < 4:
        sys.stderr.write(__doc__)
        return 2
    logo_path, out_dir, sizes = argv[1], argv[2], [int(size) for size in argv[3:]]
    with Image.open(logo_path) as opened:
        logo = opened.convert("RGBA")
    for size in sizes:
        folder = os.path.join(out_dir, f"{size}x{size}")
        os.makedirs(folder, exist_ok=True)
        logo.resize((size, size), Image.Resampling.LANCZOS).save(os.path.join(folder, "velunora.png"), optimize=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
