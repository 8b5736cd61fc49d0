#!/usr/bin/env python3
"""The built Standalone on a desktop scaled by 2: its editor is drawn at the
device's pixels, not drawn at 1 and enlarged. On screen it must match, pixel
for pixel, the editor that vedodu-snapshot renders at scale 2 in-process.

Run it under scripts/with-display.sh with WITH_DISPLAY_DPI=192. The framework
takes a desktop's scale from GNOME's scaling-factor setting (through
gsettings) or else from the screen's resolution: the check gives both, a
192 dpi screen and a private GSettings key file that says 2.

usage: standalone_scale_check.py STANDALONE SNAPSHOT-TOOL PICTURE-DIR"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

import screen
import standalone

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import pngfile  # noqa: E402

SCALE = 2
EDITOR = (720 * SCALE, 320 * SCALE)


def main(app, snapshot_tool, pictures):
    failures = []
    scratch = tempfile.mkdtemp(prefix="vedodu-scale-")
    try:
        env = standalone.desktop_env(scratch, SCALE)

        reference_path = os.path.join(scratch, "reference.png")
        subprocess.run([snapshot_tool, reference_path, "--scale", str(SCALE)], env=env, check=True,
                       stdout=subprocess.DEVNULL, timeout=60)
        reference = pngfile.pixels(reference_path)

        log = open(os.path.join(scratch, "output.log"), "w")
        proc = subprocess.Popen([app], env=env, stdout=log, stderr=subprocess.STDOUT, cwd=scratch)
        try:
            window = None
            deadline = time.monotonic() + 30
            while proc.poll() is None and time.monotonic() < deadline:
                window = screen.window_geometry("Vedodu")
                if window is not None and window[2] >= EDITOR[0] and window[3] >= EDITOR[1]:
                    break
                time.sleep(0.2)

            if window is None or window[2] < EDITOR[0] or window[3] < EDITOR[1]:
                failures.append("no window big enough for the editor at scale %d: %s" % (SCALE, window))
            else:
                # Its timers settle the meter at rest and paint everything; the
                # window may grow meanwhile. A busy machine gets more time.
                found, best, deadline = None, 0.0, time.monotonic() + 30
                while found is None and time.monotonic() < deadline:
                    time.sleep(2.5)
                    window = screen.window_geometry("Vedodu") or window
                    shot = screen.grab(*window)
                    at = screen.find(reference, shot)
                    if at is not None:
                        alike, shown = screen.fraction_alike(reference, shot, at)
                        best = max(best, alike)
                        found = (at, alike, shown) if alike >= 0.98 else None

                os.makedirs(pictures, exist_ok=True)
                pngfile.write(os.path.join(pictures, "standalone-scale-2.png"), shot)

                if found is None:
                    failures.append("the editor rendered at scale %d is not in the window, pixel for pixel "
                                    "(at best %.2f %% alike)" % (SCALE, 100.0 * best))
                else:
                    at, alike, shown = found
                    print("editor at %s in the %d x %d window, %.1f %% of it shown; %.2f %% of those pixels "
                          "as rendered in-process" % (at, window[2], window[3], 100.0 * shown, 100.0 * alike))
        finally:
            standalone.end(proc)
            log.close()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__.strip().splitlines()[-1])
    sys.exit(main(*[os.path.abspath(a) for a in sys.argv[1:]]))
