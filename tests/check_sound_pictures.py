#!/usr/bin/python3
"""Runs scripts/plot_sound.py in its quick mode into a temporary folder and checks its work:
the four pictures exist and hold a drawn plot, and two figures they show agree with values
known from outside the processor:

- the framework's limiter (two compressors, the first at -10 dB and 4:1, then an output gain of
  10 * (1 - 1/4) / 40 decades, i.e. +3.75 dB, minus its threshold) raises material below its
  threshold by 3.75 dB plus the ceiling's distance below 0 dB;
- with every stage off the signal still passes the saturation's dry delay, a linear
  interpolation over the fractional part of the framework oversampler's latency
  (4.432672501 samples), whose response is |1 - f + f e^(-jw)|.

Exit code 77 (a skip for CTest) when numpy or matplotlib is missing.

Usage: tests/check_sound_pictures.py PLOT_SCRIPT RENDERER
"""

import json
import math
import os
import subprocess
import sys
import tempfile

PICTURES = ["sound-tone-tilt.png", "sound-compressor.png", "sound-saturation.png", "sound-output-stage.png"]
OVERSAMPLER_LATENCY = 4.432672501


def fractional_delay_db(frequency, rate):
    f = OVERSAMPLER_LATENCY - math.floor(OVERSAMPLER_LATENCY)
    w = 2.0 * math.pi * frequency / rate
    return 20.0 * math.log10(abs(complex(1.0 - f + f * math.cos(w), -f * math.sin(w))))


def main(argv):
    try:
        import matplotlib.image
        import numpy as np
    except ImportError as error:
        print(f"skipped: {error} (Debian packages python3-numpy and python3-matplotlib)")
        return 77

    script, renderer = argv[1], argv[2]
    failures = []

    with tempfile.TemporaryDirectory() as out:
        figures_path = os.path.join(out, "figures.json")
        result = subprocess.run([sys.executable, script, "--quick", "--renderer", renderer, "--out", out, "--figures", figures_path],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        print(result.stdout)
        if result.returncode != 0:
            print(f"FAIL: the script exited with {result.returncode}")
            return 1

        for name in PICTURES:
            path = os.path.join(out, name)
            if not os.path.isfile(path):
                failures.append(f"{name} was not written")
                continue
            image = matplotlib.image.imread(path)
            height, width = image.shape[:2]
            # A drawn plot: a real size, and many pixels that are neither background nor one flat
            # colour (curves, text, grid).
            ink = np.mean(np.any(np.abs(image[:, :, :3] - image[0, 0, :3]) > 0.1, axis=2))
            if width < 600 or height < 400:
                failures.append(f"{name} is only {width} x {height}")
            if ink < 0.02:
                failures.append(f"{name} is nearly blank ({ink:.1%} drawn)")

        with open(figures_path) as f:
            figures = json.load(f)

    # The level steps are 1 kHz sines at 48 kHz, so the dry delay's loss there (-0.02 dB) is in
    # every gain; 0.01 dB is left for the measurement.
    delay_loss = fractional_delay_db(1000.0, 48000.0)
    for ceiling, gains in figures["limiter_gain_db"].items():
        quiet = gains["-40"]
        expected = delay_loss + (0.0 if ceiling == "off" else 3.75 - float(ceiling))
        if abs(quiet - expected) > 0.01:
            failures.append(f"limiter {ceiling}: quiet material {quiet:+.2f} dB, expected {expected:+.2f} dB")

    for rate, values in figures["all_off_db"].items():
        for frequency in (1000, 10000, 15000):
            expected = fractional_delay_db(frequency, float(rate))
            measured = values[str(frequency)]
            # Two decimals in the figures; the spectrum is read between bins 11 Hz apart.
            if abs(measured - expected) > 0.02:
                failures.append(f"every stage off at {rate} Hz, {frequency} Hz: {measured:+.2f} dB, expected {expected:+.2f} dB")

    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
