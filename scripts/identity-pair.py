#!/usr/bin/env python3
"""Renders and pictures from two build trees, compared byte for byte.

    scripts/identity-pair.py [-j JOBS] [--quick] BUILD_A BUILD_B

Each BUILD is a build tree with tools/vedodu-render and tools/vedodu-snapshot.
Both render the same inputs (stereo and mono, at several sample rates) over a
table of settings and block sizes, in every chain build this CPU runs, and
draw the same editor scenes; every output, and every saved state, must be the
same bytes in both. Meant for a change that must not change the sound or the
picture: a refactoring of the chain, of the parameters or of the editor.
Exits 1 and names the cases that differ, 0 when none does.
"""

import argparse
import concurrent.futures
import hashlib
import math
import os
import random
import struct
import subprocess
import sys
import tempfile

RATES = [22050, 44100, 48000, 96000, 192000]
BLOCKS = [1, 7, 16, 64, 100, 512, 2048, 65536]
BUILDS = ["baseline", "x86-64-v3", "x86-64-v4"]

# Each as the renderer's options: the defaults, the presets, the corners of
# the knobs, each knob alone, IN off, and values given as the plug-in shows them.
SETTINGS = [
    [],
    ["--preset", "Gentle Warmth"],
    ["--preset", "Pushed Drum Bus"],
    ["--preset", "Vocal Air"],
    ["--preset", "Bass Iron"],
    ["--drive", "0", "--iron", "0", "--air", "0"],
    ["--drive", "1", "--iron", "1", "--air", "1"],
    ["--drive", "1", "--iron", "0", "--air", "0"],
    ["--drive", "0", "--iron", "1", "--air", "0"],
    ["--drive", "0", "--iron", "0", "--air", "1"],
    ["--in", "off", "--drive", "0.9"],
    ["--drive", "+9 dB", "--iron", "60 %", "--air", "45 %"],
    ["--drive", "0.123456", "--iron", "0.654321", "--air", "0.999"],
]

# Editor scenes as the snapshot tool's options.
SCENES = [
    [],
    ["--scale", "0.25"],
    ["--scale", "0.5"],
    ["--scale", "1.5"],
    ["--scale", "2"],
    ["--scale", "3.3"],
    ["--in", "off"],
    ["--drive", "0", "--iron", "0", "--air", "0"],
    ["--drive", "1", "--iron", "1", "--air", "1"],
    ["--drive", "0.77", "--iron", "0.12", "--air", "0.5"],
    ["--vu", "-60"],
    ["--vu", "-20"],
    ["--vu", "0"],
    ["--vu", "3"],
    ["--vu", "10"],
    ["--lamp", "amber", "--vu", "1"],
    ["--lamp", "red", "--vu", "4"],
    ["--hover", "drive"],
    ["--hover", "iron", "--scale", "1.5"],
    ["--hover", "air"],
    ["--disabled"],
    ["--offer", "1.3.0"],
    ["--offer", "2.0.0", "--critical"],
    ["--tooltip", "drive"],
    ["--tooltip", "iron"],
    ["--tooltip", "air"],
    ["--tooltip", "in"],
    ["--tooltip", "update"],
    ["--tooltip", "close", "--details"],
    ["--details"],
    ["--details", "--critical", "--scale", "2"],
]


def write_float_wav(path, rate, channels):
    """A second and a half of float samples that visit what the chain treats
    apart: a sweep, noise, exact silence long enough to be skipped, a tone far
    below hearing, peaks past full scale, an impulse and an offset."""
    rng = random.Random(rate * 10 + channels)
    n = int(rate * 1.5)
    frames = []
    phase = 0.0
    for i in range(n):
        t = i / n
        if t < 0.3:  # log sweep 20 Hz .. 0.45 fs
            f = 20.0 * (0.45 * rate / 20.0) ** (t / 0.3)
            phase += 2 * math.pi * f / rate
            x = 0.5 * math.sin(phase)
        elif t < 0.45:
            x = rng.uniform(-0.7, 0.7)
        elif t < 0.7:
            x = 0.0
        elif t < 0.8:
            x = 1e-5 * math.sin(2 * math.pi * 1000.0 * i / rate)
        elif t < 0.9:
            x = 2.0 * math.copysign(1.0, math.sin(2 * math.pi * 110.0 * i / rate)) * rng.uniform(0.8, 1.0)
        elif i == int(0.92 * n):
            x = 1.0
        else:
            x = 0.25 if t > 0.95 else 0.0
        row = [x]
        if channels == 2:  # the right channel differs, and is the left's twin for the last part
            row.append(x if t > 0.8 else -0.5 * x + 0.1 * math.sin(2 * math.pi * 3000.0 * i / rate))
        frames.append(struct.pack("<%df" % channels, *row))
    data = b"".join(frames)
    fmt = struct.pack("<HHIIHH", 3, channels, rate, rate * 4 * channels, 4 * channels, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def run(cmd, env):
    r = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
    return r.returncode, r.stdout.decode(errors="replace")


def render_case(tree, work, key, inp, options, build):
    out = os.path.join(work, key + ".wav")
    state = os.path.join(work, key + ".state")
    env = dict(os.environ, VEDODU_CHAIN_BUILD=build)
    rc, text = run([os.path.join(tree, "tools", "vedodu-render"), inp, out, "--quiet", "--save-state", state] + options, env)
    if rc != 0:
        return "status %d: %s" % (rc, text.strip())
    return digest(out) + " " + digest(state)


def snapshot_case(tree, work, key, options):
    out = os.path.join(work, key + ".png")
    env = dict(os.environ, OMBRIK_UPDATE_FEED="http://127.0.0.1:9/updates.json",
               OMBRIK_UPDATE_DIR=os.path.join(work, key + "-updates"))
    rc, text = run([os.path.join(tree, "tools", "vedodu-snapshot"), out] + options, env)
    if rc != 0:
        return "status %d: %s" % (rc, text.strip())
    return digest(out)


def runs_build(build):
    """Whether this CPU runs the build: a build it lacks falls back to the
    widest one it has, which would only repeat that one's cases."""
    flags = set()
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("flags"):
                flags = set(line.split(":", 1)[1].split())
                break
    need = {"baseline": [], "x86-64-v3": ["avx2", "fma", "bmi2", "movbe", "f16c"],
            "x86-64-v4": ["avx512f", "avx512bw", "avx512cd", "avx512dq", "avx512vl"]}
    return all(f in flags for f in need[build])


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("-j", "--jobs", type=int, default=4)
    ap.add_argument("--quick", action="store_true", help="one sample rate and three block sizes")
    ap.add_argument("a")
    ap.add_argument("b")
    args = ap.parse_args()

    rates = [48000] if args.quick else RATES
    blocks = [1, 64, 512] if args.quick else BLOCKS

    with tempfile.TemporaryDirectory() as work:
        inputs = {}
        for rate in rates:
            for ch in (1, 2):
                inputs[(rate, ch)] = os.path.join(work, "in-%d-%d.wav" % (rate, ch))
                write_float_wav(inputs[(rate, ch)], rate, ch)

        builds = [b for b in BUILDS if runs_build(b)]
        cases = []
        for (rate, ch), inp in inputs.items():
            for si, s in enumerate(SETTINGS):
                for block in blocks:
                    for build in builds:
                        key = "r%d-c%d-s%d-b%d@%s" % (rate, ch, si, block, build)
                        cases.append(("render", key, (inp, s + ["--block", str(block)], build)))
        # Integer outputs with the dither on, which must be repeatable too.
        for (rate, ch), inp in inputs.items():
            for bits in ("16", "8"):
                key = "r%d-c%d-bits%s" % (rate, ch, bits)
                cases.append(("render", key, (inp, ["--bits", bits], builds[-1])))
        for si, s in enumerate(SCENES):
            cases.append(("snapshot", "scene%d" % si, (s,)))

        results = {}
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            futures = {}
            for side, tree in (("A", args.a), ("B", args.b)):
                os.makedirs(os.path.join(work, side))
                for kind, key, extra in cases:
                    if kind == "render":
                        f = pool.submit(render_case, tree, os.path.join(work, side), key, *extra)
                    else:
                        f = pool.submit(snapshot_case, tree, os.path.join(work, side), key, *extra)
                    futures[f] = (side, key)
            for f in concurrent.futures.as_completed(futures):
                results[futures[f]] = f.result()

        differ = [key for _, key, _ in cases if results[("A", key)] != results[("B", key)]]
        failed = [key for _, key, _ in cases if results[("A", key)].startswith("status")]
        renders = sum(1 for c in cases if c[0] == "render")
        print("builds run: %s" % ", ".join(builds))
        print("renders: %d (%d rates x 2 channel counts x %d settings x %d blocks x %d builds, and %d dithered)"
              % (renders, len(rates), len(SETTINGS), len(blocks), len(builds), len(inputs) * 2))
        print("pictures: %d" % len(SCENES))
        # The builds round differently: if none of their outputs differed, the
        # build asked for would not be the one that ran.
        by_case = {}
        for kind, key, extra in cases:
            if "@" in key:
                by_case.setdefault(key.split("@")[0], set()).add(results[("A", key)])
        print("settings where the builds' outputs differ from each other: %d of %d"
              % (sum(1 for v in by_case.values() if len(v) > 1), len(by_case)))
        for key in failed:
            print("A failed %s: %s" % (key, results[("A", key)]))
        for key in differ:
            print("differs %s:\n  A %s\n  B %s" % (key, results[("A", key)], results[("B", key)]))
        print("%d identical, %d differ" % (len(cases) - len(differ), len(differ)))
        return 1 if differ or failed else 0


if __name__ == "__main__":
    sys.exit(main())
