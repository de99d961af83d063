#!/usr/bin/python3
"""Compares two folders of 32-bit float WAV renders, file by file, against a bound.

    compare_wavs.py [--peak-db P] [--rms-db R] [--exact] [--shift-b N] [--end-fade]
                    REFERENCE_DIR OTHER_DIR [NAME...]

Every NAME.wav (default: every .wav directly in REFERENCE_DIR) must exist in both folders with the
same channel count and length. For each file it prints the largest absolute difference and the
RMS of the difference over all samples, in dBFS, and it fails (exit 1) when a file is missing or
of another shape, or when either figure is above its bound (with --exact: when any sample
differs). Without bounds it only reports.

--shift-b N drops the first N frames of OTHER and the last N of REFERENCE before comparing: a
host that does not compensate latency returns the output N frames later than a renderer that
does.

--end-fade leaves out the last 10 ms of REFERENCE (and what lies beside them in OTHER): the
renderer fades a file's end out so that it ends without a step, and a host plays on.
"""

import argparse
import math
import os
import sys

import numpy as np


def read_float_wav(path):
    # The framework writes WAVE_FORMAT_IEEE_FLOAT, which the wave module refuses, so the data
    # chunk is read by hand.
    data = open(path, "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(path + " is not a WAV file")
    pos, channels, bits, tag, rate = 12, 1, 0, 0, 0
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], int.from_bytes(data[pos + 4:pos + 8], "little")
        if cid == b"fmt ":
            tag = int.from_bytes(data[pos + 8:pos + 10], "little")
            channels = int.from_bytes(data[pos + 10:pos + 12], "little")
            rate = int.from_bytes(data[pos + 12:pos + 16], "little")
            bits = int.from_bytes(data[pos + 22:pos + 24], "little")
            if tag == 0xFFFE:  # WAVE_FORMAT_EXTENSIBLE: the real tag opens the sub-format GUID
                tag = int.from_bytes(data[pos + 32:pos + 34], "little")
        if cid == b"data":
            if tag != 3 or bits != 32:
                raise ValueError("%s is not 32-bit float (format %d, %d bits)" % (path, tag, bits))
            samples = np.frombuffer(data[pos + 8:pos + 8 + size], dtype="<f4")
            return samples.reshape(-1, channels).astype(np.float64), rate
        pos += 8 + size + (size & 1)
    raise ValueError("no data chunk in " + path)


def dbfs(value):
    return 20.0 * math.log10(max(value, 1e-30))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--peak-db", type=float, help="largest allowed peak difference, dBFS")
    parser.add_argument("--rms-db", type=float, help="largest allowed RMS difference, dBFS")
    parser.add_argument("--exact", action="store_true", help="fail on any difference")
    parser.add_argument("--shift-b", type=int, default=0, help="frames OTHER runs late")
    parser.add_argument("--end-fade", action="store_true", help="leave out REFERENCE's faded last 10 ms")
    parser.add_argument("reference")
    parser.add_argument("other")
    parser.add_argument("names", nargs="*")
    args = parser.parse_args()

    names = args.names or sorted(f[:-4] for f in os.listdir(args.reference) if f.endswith(".wav"))
    if not names:
        print("no renders in " + args.reference)
        return 1

    failures, worst_peak, worst_rms = 0, 0.0, 0.0
    for name in names:
        a_path = os.path.join(args.reference, name + ".wav")
        b_path = os.path.join(args.other, name + ".wav")
        if not os.path.isfile(a_path) or not os.path.isfile(b_path):
            print("%-24s missing" % name)
            failures += 1
            continue
        (a, rate), (b, _) = read_float_wav(a_path), read_float_wav(b_path)
        if a.shape != b.shape:
            print("%-24s shapes differ: %s and %s" % (name, a.shape, b.shape))
            failures += 1
            continue
        if args.shift_b:
            a, b = a[:len(a) - args.shift_b], b[args.shift_b:]
        if args.end_fade:
            # The faded frames are the file's last floor(0.01 * rate); after the shift they may
            # already be gone.
            keep = min(len(a), len(a) + args.shift_b - int(0.01 * rate))
            a, b = a[:max(keep, 0)], b[:max(keep, 0)]
        if not np.all(np.isfinite(b)):
            print("%-24s holds non-finite samples" % name)
            failures += 1
            continue
        d = a - b
        peak = float(np.max(np.abs(d))) if d.size else 0.0
        rms = float(np.sqrt(np.mean(d * d))) if d.size else 0.0
        worst_peak, worst_rms = max(worst_peak, peak), max(worst_rms, rms)
        over = (args.exact and peak > 0.0) or (args.peak_db is not None and dbfs(peak) > args.peak_db) or (args.rms_db is not None and dbfs(rms) > args.rms_db)
        if peak == 0.0:
            verdict = "identical"
        else:
            verdict = "peak %.1f dBFS (%.2g), rms %.1f dBFS" % (dbfs(peak), peak, dbfs(rms))
        print("%-24s %s%s" % (name, verdict, "  OVER THE BOUND" if over else ""))
        failures += 1 if over else 0

    bounds = ["none (exact)"] if args.exact else []
    if args.peak_db is not None:
        bounds.append("peak %.1f dBFS" % args.peak_db)
    if args.rms_db is not None:
        bounds.append("rms %.1f dBFS" % args.rms_db)
    print("largest: peak %.1f dBFS (%.2g), rms %.1f dBFS%s" % (dbfs(worst_peak), worst_peak, dbfs(worst_rms),
                                                              "; bound: " + ", ".join(bounds) if bounds else ""))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
