#!/usr/bin/env python3
"""vedodu-measure, black box: the curves it measures on the real processor show
the figures the documentation quotes.

usage: measure_tool_test.py VEDODU_MEASURE"""

import math
import os
import shutil
import subprocess
import sys
import tempfile


def table(path):
    return [list(map(float, l.split())) for l in open(path) if l.strip() and not l.startswith("#")]


def at(rows, x):
    return min(rows, key=lambda r: abs(r[0] - x))


def main(tool):
    failures = []
    out = tempfile.mkdtemp(prefix="vedodu-measure-")
    try:
        if subprocess.run([tool, out], timeout=300).returncode != 0:
            return report(["vedodu-measure failed"])

        # (file, frequency, column: 1 = setting 0, 2 = 0.5, 3 = 1; expected dB, tolerance)
        quoted = [
            ("response-iron-48000.dat", 100, 3, 1.57, 0.02), ("response-iron-48000.dat", 275, 3, 2.92, 0.02),
            ("response-iron-48000.dat", 400, 3, 2.70, 0.02), ("response-iron-48000.dat", 1000, 3, 1.17, 0.02),
            ("response-iron-44100.dat", 275, 3, 2.92, 0.03), ("response-iron-96000.dat", 275, 3, 2.92, 0.03),
            ("response-air-48000.dat", 5000, 3, 1.28, 0.02), ("response-air-48000.dat", 11000, 3, 2.99, 0.02),
            ("response-air-48000.dat", 20000, 3, 3.87, 0.02), ("response-air-96000.dat", 11000, 3, 4.13, 0.02),
        ]
        for name, hz, column, expected, tolerance in quoted:
            row = at(table(os.path.join(out, name)), hz)
            if abs(row[0] - hz) > 0.01 or abs(row[column] - expected) > tolerance:
                failures.append("%s at %g Hz: %.3f dB, not %.2f" % (name, row[0], row[column], expected))

        for name in ("response-iron-44100.dat", "response-air-44100.dat", "response-iron-96000.dat",
                     "response-air-96000.dat"):
            worst = max(abs(r[1]) for r in table(os.path.join(out, name)))
            if worst > 0.01:
                failures.append("%s: at 0 the stage is not flat (%.3f dB)" % (name, worst))

        curve = table(os.path.join(out, "drive-curve.dat"))
        for column in (1, 2, 3):
            ys = [r[column] for r in curve]
            if any(b <= a for a, b in zip(ys, ys[1:])):
                failures.append("the DRIVE curve (column %d) does not rise everywhere" % column)
        if not at(curve, 1.0)[3] < at(curve, 1.0)[2] < at(curve, 1.0)[1] < 1.0:
            failures.append("more DRIVE does not flatten full scale further: %s" % at(curve, 1.0))

        harmonics = table(os.path.join(out, "harmonics.dat"))
        third = at(harmonics, 3)
        if not third[1] < third[2] < third[3]:
            failures.append("the third harmonic does not grow with DRIVE: %s" % third)

        ballistics = table(os.path.join(out, "ballistics.dat"))
        settled, later = at(ballistics, 0.99)[1], at(ballistics, 1.2)[1]
        if abs(settled) > 0.1:
            failures.append("a 0 VU sine reads %.2f VU" % settled)
        fall = settled - later
        if abs(fall - 20.0 * math.log10(math.e)) > 0.3:
            failures.append("200 ms after the sine stops the level fell %.2f dB, not 8.69" % fall)
    finally:
        shutil.rmtree(out, ignore_errors=True)

    return report(failures)


def report(failures):
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    sys.exit(main(os.path.abspath(sys.argv[1])))
