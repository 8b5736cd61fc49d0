#!/usr/bin/env python3
"""lv2apply, lilv's command-line LV2 host, renders files through the LV2 with
the parameters set on its control ports (-c SYMBOL VALUE), and the output
equals vedodu-render's with the same values bit for bit. lv2apply runs one
frame at a time, so the renderer runs with --block 1.

usage: lv2apply_check.py LV2APPLY VEDODU_RENDER LV2_BUNDLE URI"""

import math
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from render_tool_test import read_wav, write_float_wav  # noqa: E402


def main(lv2apply, render, bundle, uri):
    failures = []
    random.seed(3)
    frames = [(0.7 * math.sin(2 * math.pi * 220 * i / 48000) + 0.1 * random.uniform(-1, 1),
               0.5 * math.sin(2 * math.pi * 3000 * i / 48000)) for i in range(9600)]

    with tempfile.TemporaryDirectory(prefix="vedodu-lv2apply-") as tmp:
        source = os.path.join(tmp, "in.wav")
        write_float_wav(source, 2, 48000, frames)
        env = dict(os.environ, LV2_PATH=os.path.dirname(os.path.abspath(bundle)), HOME=tmp,
                   OMBRIK_UPDATE_FEED="http://127.0.0.1:9/updates.json",
                   OMBRIK_UPDATE_DIR=os.path.join(tmp, "updates"))

        cases = [
            {"drive": "0.9"},
            {"drive": "0.9", "iron": "0.6", "air": "0.7"},
            {"in": "0", "drive": "1"},
            {},
        ]
        for controls in cases:
            applied, rendered = os.path.join(tmp, "applied.wav"), os.path.join(tmp, "rendered.wav")
            args = [lv2apply, "-i", source, "-o", applied]
            for symbol, value in controls.items():
                args += ["-c", symbol, value]
            run = subprocess.run(args + [uri], env=env, capture_output=True, text=True, timeout=120)
            if run.returncode != 0:
                failures.append("lv2apply %s failed (%d): %s" % (controls, run.returncode, run.stderr.strip()))
                continue

            options = ["--block", "1", "--quiet"]
            for symbol, value in controls.items():
                options += ["--" + symbol, ("on" if value == "1" else "off") if symbol == "in" else value]
            made = subprocess.run([render, source, rendered] + options, env=env, capture_output=True, text=True,
                                  timeout=120)
            if made.returncode != 0:
                failures.append("vedodu-render %s failed: %s" % (options, made.stderr.strip()))
                continue

            a, b = read_wav(applied), read_wav(rendered)
            if a[2] != 32 or b[2] != 32 or len(a[3]) != len(b[3]):
                failures.append("%s: outputs of %d and %d frames, %d and %d bits"
                                % (controls, len(a[3]), len(b[3]), a[2], b[2]))
                continue
            a = [v for f in a[3] for v in f]
            b = [v for f in b[3] for v in f]
            differing = sum(1 for x, y in zip(a, b) if x != y)
            moved = sum(1 for x, y in zip(a, (v for f in frames for v in f)) if abs(x - y) > 1e-6)
            print("%s: %d samples, %d differ from vedodu-render, %d from the input"
                  % (controls or "defaults", len(a), differing, moved))
            if differing:
                failures.append("%s: lv2apply's output differs from vedodu-render's in %d samples"
                                % (controls, differing))
            if (controls.get("in") == "0") != (moved == 0):
                failures.append("%s: %d samples differ from the input" % (controls, moved))

    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__.strip().splitlines()[-1])
    sys.exit(main(*sys.argv[1:]))
