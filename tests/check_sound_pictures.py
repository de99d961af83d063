#!/usr/bin/python3
"""Runs scripts/plot_sound.py in its quick mode into a temporary folder and checks its work:
the four pictures exist and hold a drawn plot, and the figures they show agree with values
known from outside the processor, so a picture that shows something other than what comes out
fails:

- with every stage off the signal still passes the saturation's dry delay, a linear
  interpolation over the fractional part of the framework oversampler's latency
  (4.432672501 samples), whose response is |1 - f + f e^(-jw)|;
- the tone tilt's picture shows what comes out: its seven filters, designed here in double from
  the textbook (RBJ) formulas with the tilt's gain table, times that dry delay; a picture of the
  tilt divided by the every-stage-off response reads about 5 dB high at 15 kHz and fails;
- the saturation's level picture shows quiet material coming out louder by what the curve's
  slope at rest gives: (1 - wet) + wet * drive * trim * tanh'(bias), from the warmth's mapping;
- the framework's limiter (two compressors, the first at -10 dB and 4:1, then an output gain of
  10 * (1 - 1/4) / 40 decades, i.e. +3.75 dB, minus its threshold) raises the RMS of material
  below its threshold by 3.75 dB plus the ceiling's distance below 0 dB, and the clip after it
  holds every output peak at or below the ceiling.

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


# The tone tilt: (response, frequency, Q, gains in dB at Tone 0, 25, 50, 75, 100), in processing
# order; the high-pass has no gain.
TONE_TILT_FILTERS = [
    ("highpass", 45.0, 0.707, None),
    ("lowshelf", 110.0, 0.9, [12.0, 7.0, 1.0, -4.0, -8.0]),
    ("peak", 220.0, 1.2, [-6.0, -4.0, -1.5, -1.5, -1.5]),
    ("peak", 500.0, 1.0, [0.0, 0.0, 0.0, 0.7, 2.0]),
    ("peak", 2700.0, 1.0, [1.5, 2.2, 3.0, 4.5, 6.0]),
    ("peak", 6500.0, 2.0, [0.0, 0.0, -0.7, -2.5, -4.0]),
    ("highshelf", 11000.0, 0.9, [-8.0, -3.0, 1.0, 6.0, 11.0]),
]


def biquad(kind, frequency, q, gain_db, rate):
    """(b, a) of the textbook (RBJ cookbook) second-order designs."""
    w = 2.0 * math.pi * frequency / rate
    cw, sw = math.cos(w), math.sin(w)
    if kind == "highpass":
        alpha = sw / (2.0 * q)
        return [(1 + cw) / 2, -(1 + cw), (1 + cw) / 2], [1 + alpha, -2 * cw, 1 - alpha]
    a = 10.0 ** (gain_db / 40.0)
    if kind == "peak":
        alpha = sw / (2.0 * q)
        return [1 + alpha * a, -2 * cw, 1 - alpha * a], [1 + alpha / a, -2 * cw, 1 - alpha / a]
    beta = sw * math.sqrt(a) / q
    if kind == "lowshelf":
        return ([a * ((a + 1) - (a - 1) * cw + beta), 2 * a * ((a - 1) - (a + 1) * cw), a * ((a + 1) - (a - 1) * cw - beta)],
                [(a + 1) + (a - 1) * cw + beta, -2 * ((a - 1) + (a + 1) * cw), (a + 1) + (a - 1) * cw - beta])
    return ([a * ((a + 1) + (a - 1) * cw + beta), -2 * a * ((a - 1) + (a + 1) * cw), a * ((a + 1) + (a - 1) * cw - beta)],
            [(a + 1) - (a - 1) * cw + beta, 2 * ((a - 1) - (a + 1) * cw), (a + 1) - (a - 1) * cw - beta])


def tone_tilt_output_db(position, frequency, rate):
    """What comes out with only the tone tilt on: its filters and the dry delay."""
    x = min(max(position, 0.0), 100.0) / 25.0
    i = min(int(x), 3)
    z = complex(math.cos(2.0 * math.pi * frequency / rate), -math.sin(2.0 * math.pi * frequency / rate))
    total = 0.0
    for kind, centre, q, gains in TONE_TILT_FILTERS:
        gain = None if gains is None else gains[i] + (x - i) * (gains[i + 1] - gains[i])
        b, a = biquad(kind, centre, q, gain, rate)
        h = (b[0] + b[1] * z + b[2] * z * z) / (a[0] + a[1] * z + a[2] * z * z)
        total += 20.0 * math.log10(abs(h))
    return total + fractional_delay_db(frequency, rate)


def saturation_quiet_gain_db(name, warmth):
    """Level change of a quiet sine through the saturation stage, where the curve is its slope
    at rest: the warmth sets drive (0.24 dB per step of 0.75 x warmth), a trim of -0.6 x the
    drive in dB, and the wet share 0.3 + 0.007 x 0.75 x warmth; the triode's curve is biased by
    0.2, so its slope at rest is 1 - tanh(0.2)^2."""
    a = 0.75 * warmth
    drive_db = 0.24 * a
    drive_and_trim = 10.0 ** (0.4 * drive_db / 20.0)
    wet = min(max((0.7 * a + 30.0) * 0.01, 0.0), 1.0)
    slope = 1.0 - math.tanh(0.2) ** 2 if name == "Triode" else 1.0
    return 20.0 * math.log10((1.0 - wet) + wet * drive_and_trim * slope)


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
            failures.append(f"limiter {ceiling}: quiet material {quiet:+.2f} dB RMS, expected {expected:+.2f} dB")

    # Output peaks: the largest sample of a 1 kHz sine at 48 kHz (48 samples a cycle) lies up to
    # 1 - cos(pi / 48), -0.02 dB, below the sine's own peak, and the figures have two decimals.
    for ceiling, out_peaks in figures["limiter_peak_dbfs"].items():
        for level, peak in out_peaks.items():
            if ceiling == "off":
                expected = float(level) + delay_loss
                if not expected - 0.03 <= peak <= expected + 0.01:
                    failures.append(f"limiter off: a {level} dBFS sine peaks at {peak:+.2f} dBFS, expected {expected:+.2f}")
            elif peak > float(ceiling) + 0.005:
                failures.append(f"limiter {ceiling}: a {level} dBFS sine peaks at {peak:+.2f} dBFS, above the ceiling")

    # The tone tilt's spectrum is read between bins 6 Hz apart and its coefficients are floats;
    # 0.03 dB covers both (the smooth top of the curves changes by far less between bins).
    for position, values in figures["tone_tilt_db"].items():
        for frequency in (100, 1000, 10000, 15000):
            expected = tone_tilt_output_db(float(position), frequency, 48000.0)
            measured = values[str(frequency)]
            if abs(measured - expected) > 0.03:
                failures.append(f"tone tilt {position} at {frequency} Hz: the picture shows {measured:+.2f} dB, "
                                f"{expected:+.2f} dB comes out")
    for frequency in (1000, 10000, 15000):
        expected = fractional_delay_db(frequency, 48000.0)
        measured = figures["tone_tilt_all_off_db"][str(frequency)]
        if abs(measured - expected) > 0.02:
            failures.append(f"tone tilt picture, every stage off at {frequency} Hz: {measured:+.2f} dB, expected {expected:+.2f} dB")

    # At -40 dBFS the curve bends a 250 Hz sine by less than 0.02 dB (tanh(0.08) / 0.08 at
    # Warmth 100); the dry delay's loss at 250 Hz is 0.001 dB.
    for case, values in figures["saturation_level_db"].items():
        name, warmth = case.split("@")
        expected = saturation_quiet_gain_db(name, float(warmth))
        measured = values["-40"]
        if abs(measured - expected) > 0.05:
            failures.append(f"saturation {case}: a -40 dBFS sine comes out {measured:+.2f} dB, expected {expected:+.2f} dB")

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
