#!/usr/bin/python3
"""Measures what Velunora does to the sound and plots it.

Every curve is measured through the real processor: generated test signals are rendered by
velunora-render (the processor the plug-in runs) with only the stage under test switched on,
and the output is compared with the input. Nothing is computed from the stages' formulas.

Writes into OUT_DIR (default docs/):
  sound-tone-tilt.png     what comes out with the tone tilt at 0, 25, 50, 75 and 100, beside
                          what comes out with every stage off
  sound-compressor.png    the compressor's static curve for 2:1, 4:1 and 10:1 at three amounts
  sound-saturation.png    the triode and pentode transfer curves at four warmth settings, and
                          the level they give out for input levels from -40 to 0 dBFS
  sound-output-stage.png  the protection limiter's output peak and RMS gain by ceiling, and the
                          response with every stage off
and prints the figures the pictures are read for.

Usage: scripts/plot_sound.py [--renderer PATH] [--out DIR] [--quick] [--figures FILE.json]
  --renderer  velunora-render to measure (default build/tools/render/velunora-render)
  --quick     fewer settings, levels and shorter steps: a few seconds, for the test suite
  --figures   also write the key measured figures as JSON
Needs Debian's python3-numpy and python3-matplotlib.
"""

import argparse
import json
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (the back end must be chosen first)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Every stage off: the base each measurement switches one stage on from. The saturation's dry
# path stays in the signal even then (it is delayed by the oversampler's latency).
ALL_OFF = {"pre_on": 0, "comp_on": 0, "tone_on": 0, "sat_on": 0, "out_limiter": 0}

RATE = 48000

# Signals start after the output gain's fade-in (20 ms from the processor's creation).
LEAD_IN_S = 0.25


# --- WAV files and the renderer -------------------------------------------------------------

def write_wav(path, samples, rate):
    """Mono 32-bit float WAV."""
    data = np.asarray(samples, dtype="<f4").tobytes()
    fmt = struct.pack("<HHIIHHH", 3, 1, rate, rate * 4, 4, 32, 0)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def read_wav(path):
    """First channel of a 32-bit float WAV (what the renderer writes with --float)."""
    with open(path, "rb") as f:
        raw = f.read()
    if raw[:4] != b"RIFF" or raw[8:12] != b"WAVE":
        raise ValueError(f"{path} is not a WAV file")
    pos, tag, channels, bits, data = 12, None, 1, 0, None
    while pos + 8 <= len(raw):
        chunk, size = raw[pos:pos + 4], struct.unpack("<I", raw[pos + 4:pos + 8])[0]
        body = raw[pos + 8:pos + 8 + size]
        if chunk == b"fmt ":
            tag, channels, _, _, _, bits = struct.unpack("<HHIIHH", body[:16])
            if tag == 0xFFFE:  # extensible: the format is the sub-format's first two bytes
                tag = struct.unpack("<H", body[24:26])[0]
        elif chunk == b"data":
            data = body
        pos += 8 + size + (size & 1)
    if tag != 3 or bits != 32 or data is None:
        raise ValueError(f"{path}: expected 32-bit float samples")
    return np.frombuffer(data, dtype="<f4").reshape(-1, channels)[:, 0].astype(np.float64)


class Renderer:
    def __init__(self, path, workdir):
        self.path = path
        self.input = os.path.join(workdir, "in.wav")
        self.output = os.path.join(workdir, "out.wav")
        self.count = 0
        # A renderer that warms the processor up on the opening first would measure an impulse
        # or a step on top of its own warm-up; measurements start from a fresh instance.
        usage = subprocess.run([path, "--help"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
        self.fresh = ["--no-warm-up"] if "--no-warm-up" in usage else []

    def __call__(self, signal, settings, rate=RATE):
        """Renders a mono signal through the processor with the given parameters."""
        write_wav(self.input, signal, rate)
        command = [self.path]
        for key, value in {**ALL_OFF, **settings}.items():
            command += ["--set", f"{key}={value}"]
        command += ["--float"] + self.fresh + [self.input, self.output]
        result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if result.returncode != 0:
            raise RuntimeError(" ".join(command) + "\n" + result.stderr)
        self.count += 1
        out = read_wav(self.output)
        if len(out) != len(signal):
            raise RuntimeError(f"the renderer returned {len(out)} samples for {len(signal)}")
        return out


# --- Test signals and measurements ------------------------------------------------------------

def impulse_response(render, settings, rate, length):
    """The processor's response to a unit impulse, as a spectrum in dB and its frequencies."""
    start = int(LEAD_IN_S * rate)
    x = np.zeros(start + length)
    x[start] = 1.0
    h = render(x, settings, rate)[start:start + length]
    spectrum = np.fft.rfft(h)
    return np.fft.rfftfreq(length, 1.0 / rate), 20.0 * np.log10(np.maximum(np.abs(spectrum), 1e-12))


def stepped_sine(levels_db, step_s, frequency, rate=RATE):
    """A sine whose peak level steps through levels_db (dBFS), one step every step_s seconds,
    after a silent lead-in. Returns the signal and the measuring window of every step: the
    last 40 % of it, a whole number of cycles."""
    lead = int(LEAD_IN_S * rate)
    per_step = int(step_s * rate)
    cycle = rate / frequency
    window = int(round(int(0.4 * per_step / cycle) * cycle))
    amplitude = np.repeat(10.0 ** (np.asarray(levels_db) / 20.0), per_step)
    t = np.arange(len(amplitude)) / rate
    x = np.concatenate([np.zeros(lead), amplitude * np.sin(2.0 * np.pi * frequency * t)])
    windows = [(lead + (k + 1) * per_step - window, lead + (k + 1) * per_step) for k in range(len(levels_db))]
    return x, windows


def fundamental(y, frequency, rate=RATE, start=0):
    """Peak amplitude of the component at `frequency` (least squares over whole cycles)."""
    t = (start + np.arange(len(y))) / rate
    s, c = np.sin(2.0 * np.pi * frequency * t), np.cos(2.0 * np.pi * frequency * t)
    return np.hypot(2.0 * np.dot(y, s) / len(y), 2.0 * np.dot(y, c) / len(y))


def rms(y):
    return float(np.sqrt(np.mean(np.square(y))))


def db(value):
    return 20.0 * np.log10(max(value, 1e-12))


def value_at(freqs, curve, frequency):
    return float(np.interp(frequency, freqs, curve))


# --- Plots --------------------------------------------------------------------------------------

COLOURS = ["#2b4c7e", "#4f8fbf", "#7a7a7a", "#e39b45", "#c8412f"]


def frequency_axis(ax, rate):
    ax.set_xscale("log")
    ax.set_xlim(20, min(20000, rate / 2))
    ax.set_xticks([20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000])
    ax.set_xticklabels(["20", "50", "100", "200", "500", "1k", "2k", "5k", "10k", "20k"])
    ax.set_xlabel("frequency, Hz")
    ax.grid(True, which="both", alpha=0.3)


def save(fig, path):
    fig.tight_layout()
    # No software or date in the file, so the same measurements give the same PNG.
    fig.savefig(path, dpi=100, metadata={"Software": None})
    plt.close(fig)


TONE_TILT_FREQUENCIES = (60, 100, 1000, 2700, 6500, 10000, 15000)


def plot_tone_tilt(render, out_dir, quick, figures):
    positions = [0, 50, 100] if quick else [0, 25, 50, 75, 100]
    length = 8192 if quick else 32768
    freqs, all_off = impulse_response(render, {}, RATE, length)
    fig, ax = plt.subplots(figsize=(9, 5))
    audible = (freqs >= 20) & (freqs <= 20000)
    low, high = all_off[audible].min(), all_off[audible].max()
    figures["tone_tilt_db"] = {}
    figures["tone_tilt_all_off_db"] = {str(f): round(value_at(freqs, all_off, f), 2) for f in TONE_TILT_FREQUENCIES}
    for colour, position in zip(COLOURS if not quick else COLOURS[::2], positions):
        # What comes out, as a listener hears it: the tilt's filters and the dry delay of the
        # saturation stage, which every signal passes (the dashed curve).
        _, response = impulse_response(render, {"tone_on": 1, "tone_tilt": position}, RATE, length)
        label = {0: "0 (dark)", 50: "50 (default)", 100: "100 (bright)"}.get(position, str(position))
        ax.plot(freqs[1:], response[1:], color=colour, label=label, linewidth=1.8)
        low, high = min(low, response[audible].min()), max(high, response[audible].max())
        figures["tone_tilt_db"][str(position)] = {str(f): round(value_at(freqs, response, f), 2) for f in TONE_TILT_FREQUENCIES}
    ax.plot(freqs[1:], all_off[1:], color="black", linestyle="--", linewidth=1.2, label="every stage off\n(the dry delay alone)")
    frequency_axis(ax, RATE)
    ax.set_ylim(max(-24.0, np.floor(low) - 1.0), np.ceil(high) + 1.0)
    ax.set_ylabel("output level - input level, dB")
    ax.set_title("Tone tilt: what comes out at each setting (only the tone tilt on, 48 kHz)")
    ax.axhline(0, color="black", linewidth=0.6)
    ax.legend(title="Tone", loc="lower right")
    save(fig, os.path.join(out_dir, "sound-tone-tilt.png"))


def plot_compressor(render, out_dir, quick, figures):
    levels = np.arange(-60.0, 0.1, 6.0 if quick else 2.0)
    # Long enough for the automatic make-up (a 0.2 s average of the reduction) to settle.
    step = 0.5 if quick else 1.5
    amounts = [50] if quick else [20, 50, 80]
    styles = {20: ":", 50: "-", 80: "--"}
    ratios = [("2:1", 0, COLOURS[1]), ("4:1", 1, COLOURS[3]), ("10:1", 2, COLOURS[4])]
    frequency = 1000.0
    x, windows = stepped_sine(levels, step, frequency)
    fig, (left, right) = plt.subplots(1, 2, figsize=(12, 5.5))
    left.plot(levels, levels, color="black", linewidth=0.6, linestyle=":", label="unchanged")
    right.axhline(0, color="black", linewidth=0.6)
    figures["compressor_out_db"] = {}
    for name, index, colour in ratios:
        for amount in amounts:
            y = render(x, {"comp_on": 1, "comp_make": 0, "comp_ratio": index, "comp_amount": amount})
            out = np.array([db(fundamental(y[a:b], frequency, start=a)) for a, b in windows])
            style = dict(color=colour, linestyle=styles[amount], linewidth=1.8, marker="o" if quick else None, markersize=3)
            left.plot(levels, out, label=f"{name}, Compression {amount}", **style)
            right.plot(levels, out - levels, **style)
            figures["compressor_out_db"][f"{name}@{amount}"] = {str(int(l)): round(float(o), 2) for l, o in zip(levels, out)}
    for ax in (left, right):
        ax.set_xlim(levels[0], levels[-1])
        ax.set_xlabel("input level, dBFS (peak of a 1 kHz sine)")
        ax.grid(True, alpha=0.3)
    left.set_ylim(levels[0], 3)
    left.set_ylabel("output level, dBFS (peak of the 1 kHz component)")
    left.set_title("Output level of a steady tone")
    left.legend(loc="upper left", fontsize=8)
    right.set_ylabel("output level - input level, dB")
    right.set_title("The same as a gain: expander, knee, automatic make-up")
    # Why the curves part the way they do: the make-up follows the averaged reduction.
    right.text(0.2, 0.05, "Held tones: the automatic make-up gives back\n(0.4 + 0.011 x Compression) x the reduction,\n"
               "more than it took above Compression 55", transform=right.transAxes, fontsize=9, va="bottom")
    fig.suptitle("Compressor: static curves (Loudness 0, side-chain high-pass 80 Hz, mix 100 %)")
    save(fig, os.path.join(out_dir, "sound-compressor.png"))


def plot_saturation(render, out_dir, quick, figures):
    warmths = [30, 100] if quick else [0, 30, 60, 100]
    colours = dict(zip([0, 30, 60, 100], [COLOURS[1], COLOURS[2], COLOURS[3], COLOURS[4]]))
    types = [("Triode", 0), ("Pentode", 1)]
    frequency = 250.0
    fig, axes = plt.subplots(2, 2, figsize=(10, 10), gridspec_kw={"height_ratios": [1.0, 0.8]})

    # Top: output sample against input sample over one cycle of a full-scale sine, near the end,
    # after every ramp and the DC blocker have settled.
    seconds = 0.5
    lead = int(LEAD_IN_S * RATE)
    n = int(seconds * RATE)
    t = np.arange(n) / RATE
    x = np.concatenate([np.zeros(lead), np.sin(2.0 * np.pi * frequency * t)])
    period = int(RATE / frequency)
    a = len(x) - 4 * period
    b = a + period + 1
    figures["saturation_peak"] = {}
    for ax, (name, index) in zip(axes[0], types):
        ax.plot([-1, 1], [-1, 1], color="black", linewidth=0.6, linestyle=":", label="unchanged")
        for warmth in warmths:
            y = render(x, {"sat_on": 1, "sat_type": index, "sat_warmth": warmth})
            ax.plot(x[a:b], y[a:b], color=colours[warmth], linewidth=1.8, label=f"Warmth {warmth}")
            figures["saturation_peak"][f"{name}@{warmth}"] = [round(float(y[a:b].min()), 3), round(float(y[a:b].max()), 3)]
        ax.set_title(f"{name}: output sample against input sample")
        ax.set_xlabel("input sample (250 Hz sine at full scale)")
        ax.set_xlim(-1, 1)
        ax.set_ylim(-1.05, 1.05)
        ax.grid(True, alpha=0.3)
        ax.set_aspect("equal")
        ax.legend(loc="upper left", fontsize=9)
    axes[0][0].set_ylabel("output sample")

    # Bottom: the level that comes out, against the level that goes in. The trim takes back 60 %
    # of the drive in dB, which matches the curve's own loss only near full scale; quieter
    # material, which the curve passes almost straight, comes out louder.
    levels = np.array([-40.0, -20.0, 0.0]) if quick else np.arange(-40.0, 0.1, 2.0)
    x, windows = stepped_sine(levels, 0.1 if quick else 0.2, frequency)
    figures["saturation_level_db"] = {}
    low, high = 0.0, 0.0
    for ax, (name, index) in zip(axes[1], types):
        ax.axhline(0, color="black", linewidth=0.6, linestyle=":", label="unchanged")
        for warmth in warmths:
            y = render(x, {"sat_on": 1, "sat_type": index, "sat_warmth": warmth})
            # RMS of what a meter reads once the DC blocker has settled (the window's mean, the
            # triode's DC on its way out, left aside).
            gains = [db(rms(y[a:b] - np.mean(y[a:b])) / rms(x[a:b])) for a, b in windows]
            ax.plot(levels, gains, color=colours[warmth], linewidth=1.8, label=f"Warmth {warmth}",
                    marker="o" if quick else None, markersize=3)
            low, high = min(low, min(gains)), max(high, max(gains))
            figures["saturation_level_db"][f"{name}@{warmth}"] = {str(int(l)): round(g, 2) for l, g in zip(levels, gains)}
        ax.set_title(f"{name}: level change by input level")
        ax.set_xlabel("input level, dBFS (peak of a 250 Hz sine)")
        ax.set_xlim(levels[0], levels[-1])
        ax.grid(True, alpha=0.3)
        ax.legend(loc="lower left", fontsize=9)
    for ax in axes[1]:
        ax.set_ylim(np.floor(low) - 1.0, np.ceil(high) + 1.0)
    axes[1][0].set_ylabel("RMS out - RMS in, dB")
    fig.suptitle("Tube saturation (wet and dry blended as the stage blends them)")
    save(fig, os.path.join(out_dir, "sound-saturation.png"))


def plot_output_stage(render, out_dir, quick, figures):
    fig = plt.figure(figsize=(12, 10))
    grid = fig.add_gridspec(2, 2)
    peaks, gains_ax, right = fig.add_subplot(grid[0, 0]), fig.add_subplot(grid[0, 1]), fig.add_subplot(grid[1, :])

    # Top: the output stage by input level, limiter on at three ceilings, and off. Peaks and RMS
    # tell different things: the clip holds every peak at the ceiling, while the limiter's own
    # make-up raises the RMS of quiet material, and near full scale the RMS falls less than the
    # peak, because limiting and clipping flatten the waveform.
    levels = np.arange(-40.0, 0.1, 8.0 if quick else 2.0)
    step = 0.25 if quick else 0.5
    frequency = 1000.0
    x, windows = stepped_sine(levels, step, frequency)
    ceilings = [-1.0, -3.0] if quick else [0.0, -1.0, -3.0]
    figures["limiter_gain_db"] = {}
    figures["limiter_peak_dbfs"] = {}
    cases = [("Limiter off", {"out_limiter": 0}, COLOURS[2], None)]
    cases += [(f"Limiter on, ceiling {c:g} dB", {"out_limiter": 1, "out_ceiling": c}, colour, c)
              for c, colour in zip(ceilings, [COLOURS[1], COLOURS[3], COLOURS[4]][-len(ceilings):])]
    gains_ax.axhline(0, color="black", linewidth=0.6, zorder=0)
    off = None
    for label, settings, colour, ceiling in cases:
        y = render(x, settings)
        key = "off" if ceiling is None else f"{ceiling:g}"
        style = dict(color=colour, linewidth=1.8, marker="o" if quick else None, markersize=3)
        out_peaks = [db(np.max(np.abs(y[a:b]))) for a, b in windows]
        peaks.plot(levels, out_peaks, label=label, **style)
        figures["limiter_peak_dbfs"][key] = {str(int(l)): round(p, 2) for l, p in zip(levels, out_peaks)}
        if ceiling is not None:
            peaks.axhline(ceiling, color=colour, linewidth=0.8, linestyle="--")
        gains = [db(rms(y[a:b]) / rms(x[a:b])) for a, b in windows]
        gains_ax.plot(levels, gains, label=label, **style)
        figures["limiter_gain_db"][key] = {str(int(l)): round(g, 2) for l, g in zip(levels, gains)}
        if ceiling is None:
            off = gains
        else:
            # Against the limiter switched off: what switching it on does to quiet material.
            gains_ax.annotate(f"{gains[0] - off[0]:+.2f} dB against off", (levels[0], gains[0]), textcoords="offset points",
                              xytext=(6, 5), color=colour, fontsize=9)
    peaks.set_ylabel("output peak, dBFS (largest sample)")
    peaks.set_title("Peaks: never above the ceiling (dashed)")
    peaks.set_ylim(levels[0], 3)
    peaks.legend(loc="upper left", fontsize=9)
    gains_ax.text(0.03, 0.5, "below the threshold: +3.75 dB\nplus the ceiling's distance below 0 dB", transform=gains_ax.transAxes,
                  fontsize=9, va="center")
    gains_ax.set_ylabel("RMS out - RMS in, dB")
    gains_ax.set_title("RMS: quiet material comes out louder")
    gains_ax.legend(loc="lower left", fontsize=9)
    for ax in (peaks, gains_ax):
        ax.set_xlabel("input peak, dBFS (1 kHz sine)")
        ax.set_xlim(levels[0], levels[-1])
        ax.grid(True, alpha=0.3)

    # Bottom: response with every stage off, at the two usual rates.
    figures["all_off_db"] = {}
    for rate, colour in [(44100, COLOURS[4]), (48000, COLOURS[0])]:
        freqs, response = impulse_response(render, {}, rate, 4096 if quick else 16384)
        right.plot(freqs[1:], response[1:], color=colour, linewidth=1.8, label=f"{rate / 1000:g} kHz")
        figures["all_off_db"][str(rate)] = {}
        for f in (1000, 5000, 10000, 15000, 20000):
            value = value_at(freqs, response, f)
            figures["all_off_db"][str(rate)][str(f)] = round(value, 2)
            if f in (10000, 15000):
                right.plot([f], [value], "o", color=colour, markersize=4)
                right.annotate(f"{value:.1f} dB", (f, value), textcoords="offset points",
                               xytext=(-52, -4) if rate == 44100 else (6, 4), color=colour, fontsize=9)
    frequency_axis(right, 48000)
    right.set_ylim(-12, 1)
    right.set_ylabel("output level - input level, dB")
    right.set_title("Every stage off: the saturation's dry delay rolls off the top")
    right.legend(loc="lower left")
    fig.suptitle("Output stage")
    save(fig, os.path.join(out_dir, "sound-output-stage.png"))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--renderer", default=os.path.join(ROOT, "build", "tools", "render", "velunora-render"))
    parser.add_argument("--out", default=os.path.join(ROOT, "docs"))
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--figures")
    args = parser.parse_args(argv[1:])

    if not os.access(args.renderer, os.X_OK):
        sys.stderr.write(f"no renderer at {args.renderer}; build it with scripts/build.sh velunora-render\n")
        return 1
    os.makedirs(args.out, exist_ok=True)

    figures = {}
    with tempfile.TemporaryDirectory() as workdir:
        render = Renderer(args.renderer, workdir)
        plot_tone_tilt(render, args.out, args.quick, figures)
        plot_compressor(render, args.out, args.quick, figures)
        plot_saturation(render, args.out, args.quick, figures)
        plot_output_stage(render, args.out, args.quick, figures)

    limiter = figures["limiter_gain_db"]
    quietest = next(iter(limiter["off"]))
    for ceiling in [k for k in limiter if k != "off"]:
        change = limiter[ceiling][quietest] - limiter["off"][quietest]
        print(f"limiter on, ceiling {ceiling} dB: material at {quietest} dBFS {change:+.2f} dB against the limiter off")
    for rate, values in figures["all_off_db"].items():
        print(f"every stage off at {rate} Hz: " + ", ".join(f"{f} Hz {v:+.2f} dB" for f, v in values.items()))
    for ceiling, values in figures["limiter_peak_dbfs"].items():
        print(f"limiter {ceiling}: output peak " + ", ".join(f"{l} -> {v:+.2f}" for l, v in values.items()) + " dBFS")
    print("every stage off at 48000 Hz (impulse): " + ", ".join(f"{f} Hz {v:+.2f} dB" for f, v in figures["tone_tilt_all_off_db"].items()))
    for position, values in figures["tone_tilt_db"].items():
        print(f"tone tilt {position}, what comes out: " + ", ".join(f"{f} Hz {v:+.2f} dB" for f, v in values.items()))
    for case, values in figures["saturation_level_db"].items():
        print(f"saturation {case}: RMS change " + ", ".join(f"{l} dBFS {v:+.2f} dB" for l, v in values.items()))
    for case, values in figures["compressor_out_db"].items():
        print(f"compressor {case}: output " + ", ".join(f"{l} -> {v:+.2f}" for l, v in values.items()) + " dBFS")
    print(f"{render.count} renders; pictures in {args.out}")

    if args.figures:
        with open(args.figures, "w") as f:
            json.dump(figures, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
