#!/usr/bin/python3
"""Measures what each factory preset does to a voice: the figures of the README's preset table.

The voices are synthesised with espeak-ng and shaped with sox (Debian packages that
scripts/setup.sh installs):
  clip    the repository's voice clip, made exactly as scripts/run.sh makes it
  low     a lower male voice (en-us, pitch 25)
  female  en-us+f3 at pitch 70
  quiet   the clip 20 dB quieter (peaks at -26 dBFS)
  hot     the clip with its peaks at -0.5 dBFS
  dull    the clip through a 2.5 kHz low-pass, as a muffled microphone gives it
  bright  the clip with its lows cut and its highs lifted, as a thin, bright microphone gives it
  uneven  three sentences at peaks of -4, -20 and -10 dBFS, a speaker moving on and off the
          microphone

Every voice is rendered through every preset with velunora-render --preset (as a user renders:
with its warm start), and measured:
  loudness   integrated loudness (EBU R128) of the output minus that of the input, in LU
  range      loudness range (EBU R128 LRA) of the input and of the output, in LU; a clip this
             short gives small ranges, so compare them between presets, not with long programmes
  reduction  the compressor's gain-reduction meter (velunora-gain-reduction, a fresh processor):
             its mean over the blocks where the voice is present, and its largest reading, in dB
  balance    how three bands of the long-term spectrum move against the whole: for low (60-250 Hz),
             presence (2-5 kHz) and air (8-16 kHz), the band's level change from input to output
             minus the whole spectrum's level change, in dB; positive means that band grew more
             than the rest. The clip comes from espeak-ng at 22 kHz, so its air band holds little
             (a voice with none, such as the dull one, shows its air change as large numbers).

Usage: scripts/measure-presets.py [--build DIR] [--voices clip,low,...] [--markdown]
  --build     the build folder with velunora-render and velunora-gain-reduction (default build;
              scripts/build.sh velunora-render velunora-gain-reduction makes them)
  --voices    which voices (default: all)
  --markdown  print the README's table instead of the per-voice tables: every figure on the clip,
              and the loudness range on the uneven voice as well
Needs Debian's python3-numpy.
"""

import argparse
import json
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TEXT = "Welcome to the show. Today we talk about voices, microphones, and the quiet art of sounding like yourself."
SENTENCES = [
    "Welcome back to the show, it is good to have you here.",
    "I will keep this part short, so please lean in and listen.",
    "Now, let us talk about what a microphone really hears.",
]
BANDS = {"low": (60.0, 250.0), "presence": (2000.0, 5000.0), "air": (8000.0, 16000.0)}


def run(command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        raise RuntimeError(" ".join(command) + "\n" + result.stderr)
    return result.stdout


def speak(path, voice="en-us", pitch=None, text=TEXT):
    command = ["espeak-ng", "-v", voice, "-s", "150", "-w", path]
    if pitch is not None:
        command += ["-p", str(pitch)]
    run(command + [text])


def make_voices(folder, names):
    """The voices as 48 kHz stereo 24-bit WAV files, by name."""
    raw = os.path.join(folder, "raw.wav")
    made = {}

    def shaped(name, *effects, source=raw):
        path = os.path.join(folder, name + ".wav")
        run(["sox", source, "-r", "48000", "-c", "2", "-b", "24", path] + list(effects))
        made[name] = path

    speak(raw)
    shaped("clip", "gain", "-n", "-6")  # as scripts/run.sh
    shaped("quiet", "gain", "-n", "-26")
    shaped("hot", "gain", "-n", "-0.5")
    shaped("dull", "lowpass", "2500", "lowpass", "2500", "gain", "-n", "-6")
    shaped("bright", "bass", "-12", "250", "treble", "+8", "5000", "gain", "-n", "-6")
    speak(raw, pitch=25)
    shaped("low", "gain", "-n", "-6")
    speak(raw, voice="en-us+f3", pitch=70)
    shaped("female", "gain", "-n", "-6")

    parts = []
    for index, (sentence, peak) in enumerate(zip(SENTENCES, ["-4", "-20", "-10"])):
        part_raw = os.path.join(folder, f"part{index}-raw.wav")
        speak(part_raw, text=sentence)
        part = os.path.join(folder, f"part{index}.wav")
        run(["sox", part_raw, "-r", "48000", "-c", "2", "-b", "24", part, "gain", "-n", peak, "pad", "0", "0.4"])
        parts.append(part)
    path = os.path.join(folder, "uneven.wav")
    run(["sox"] + parts + [path])
    made["uneven"] = path
    return {name: made[name] for name in names}


def read_wav(path):
    """All channels of a 16/24-bit PCM or 32-bit float WAV, as float64 rows (frames, channels)."""
    with open(path, "rb") as f:
        raw = f.read()
    pos, tag, channels, bits, data = 12, None, 1, 0, None
    while pos + 8 <= len(raw):
        chunk, size = raw[pos:pos + 4], struct.unpack("<I", raw[pos + 4:pos + 8])[0]
        body = raw[pos + 8:pos + 8 + size]
        if chunk == b"fmt ":
            tag, channels, _, _, _, bits = struct.unpack("<HHIIHH", body[:16])
            if tag == 0xFFFE:
                tag = struct.unpack("<H", body[24:26])[0]
        elif chunk == b"data":
            data = body
        pos += 8 + size + (size & 1)
    if tag == 3 and bits == 32:
        samples = np.frombuffer(data, dtype="<f4").astype(np.float64)
    elif tag == 1 and bits == 24:
        b = np.frombuffer(data, dtype=np.uint8).reshape(-1, 3).astype(np.int32)
        ints = b[:, 0] | (b[:, 1] << 8) | (b[:, 2] << 16)
        samples = np.where(ints >= 1 << 23, ints - (1 << 24), ints) / float(1 << 23)
    elif tag == 1 and bits == 16:
        samples = np.frombuffer(data, dtype="<i2") / 32768.0
    else:
        raise ValueError(f"{path}: unsupported WAV format {tag}/{bits}")
    return samples.reshape(-1, channels)


def band_levels(path):
    """Each band's level in the long-term spectrum (mono mix, Hann windows of 8192 samples, half
    overlapping) relative to the whole spectrum's, in dB."""
    x = read_wav(path).mean(axis=1)
    size = 8192
    window = np.hanning(size)
    frames = [x[i:i + size] * window for i in range(0, len(x) - size, size // 2)]
    power = np.mean([np.abs(np.fft.rfft(frame)) ** 2 for frame in frames], axis=0)
    freqs = np.fft.rfftfreq(size, 1.0 / 48000)
    whole = np.sum(power[(freqs >= 20.0) & (freqs < 20000.0)])
    return {name: 10.0 * np.log10((np.sum(power[(freqs >= low) & (freqs < high)]) + 1e-30) / whole) for name, (low, high) in BANDS.items()}


def measure(build, preset, voice, folder):
    out = os.path.join(folder, f"{preset}-{os.path.basename(voice)}")
    report = json.loads(run([os.path.join(build, "tools/render/velunora-render"), "--json", "--float", "--preset", preset, voice, out]).splitlines()[-1])
    reduction = json.loads(run([os.path.join(build, "tools/preset-files/velunora-gain-reduction"), "--preset", preset, voice]))
    before, after = report["inputLoudness"], report["outputLoudness"]
    bands_in, bands_out = band_levels(voice), band_levels(out)
    return {
        "loudness": after["integratedLufs"] - before["integratedLufs"],
        "rangeIn": before["loudnessRangeLu"],
        "rangeOut": after["loudnessRangeLu"],
        "grMean": reduction["meanDb"],
        "grMax": reduction["maxDb"],
        "balance": {name: bands_out[name] - bands_in[name] for name in BANDS},
        "outLufs": after["integratedLufs"],
        "truePeak": after["truePeakDbtp"],
    }


def presets(build):
    listing = run([os.path.join(build, "tools/render/velunora-render"), "--list-presets"])
    return [line.split()[0] for line in listing.splitlines() if line.strip()]


def table_entries():
    with open(os.path.join(ROOT, "presets/factory-presets.json")) as f:
        return {entry["name"]: entry for entry in json.load(f)["presets"]}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--voices", default="clip,low,female,quiet,hot,dull,bright,uneven")
    parser.add_argument("--markdown", action="store_true")
    args = parser.parse_args()
    names = ["clip", "uneven"] if args.markdown else args.voices.split(",")

    with tempfile.TemporaryDirectory() as folder:
        voices = make_voices(folder, names)
        table = presets(args.build)

        if args.markdown:
            entries = table_entries()
            print("| Preset | What it is for | Loudness change | Loudness range, before → after (clip; uneven voice) "
                  "| Gain reduction, mean / max | Balance change, low / presence / air |")
            print("|---|---|---|---|---|---|")
            for preset in table:
                m = measure(args.build, preset, voices["clip"], folder)
                u = measure(args.build, preset, voices["uneven"], folder)
                b = m["balance"]
                print(f"| {entries[preset]['label']} (`{preset}`) | {entries[preset]['description']} | {m['loudness']:+.1f} LU "
                      f"| {m['rangeIn']:.1f} → {m['rangeOut']:.1f} LU; {u['rangeIn']:.1f} → {u['rangeOut']:.1f} LU "
                      f"| {m['grMean']:.1f} / {m['grMax']:.1f} dB | {b['low']:+.1f} / {b['presence']:+.1f} / {b['air']:+.1f} dB |")
            return 0

        for name, voice in voices.items():
            print(f"\n{name}")
            print(f"  {'preset':17} {'loudness':>9} {'out':>7} {'TP':>6} {'range in->out':>14} {'GR mean/max':>12}  low / presence / air")
            for preset in table:
                m = measure(args.build, preset, voice, folder)
                b = m["balance"]
                print(f"  {preset:17} {m['loudness']:+8.1f}  {m['outLufs']:6.1f} {m['truePeak']:6.1f} {m['rangeIn']:6.1f} -> {m['rangeOut']:4.1f} "
                      f"{m['grMean']:5.1f} / {m['grMax']:4.1f}  {b['low']:+5.1f} / {b['presence']:+5.1f} / {b['air']:+5.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
