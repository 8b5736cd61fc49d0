#!/usr/bin/env python3
"""The built Standalone opens its window at its size and in its place however
slow the window manager is: started many times behind a window manager that
is stopped (SIGSTOP) until a moment after the window exists, from before the
start or from the moment the window appears in turn, its window must settle at exactly the size of the editor
and the framework's decorations, centred on the screen, and show the editor
that vedodu-snapshot renders in-process, pixel for pixel.

A stopped manager holds every request the Standalone makes of it, and then
applies them all at once, in order: a window once asked for at another size
ends at that size, cut off or nearly empty, for good.

Run it under scripts/with-display.sh with WITH_DISPLAY_DPI=96, or 192 for a
desktop scaled by 2 (a private server, whose window manager it finds in
WITH_DISPLAY_WM_PID). The Standalone has a throwaway HOME whose saved window
position is removed before each start; the last screenshot, and the first of
a wrong window, stay in PICTURE-DIR to be looked at.

usage: standalone_window_check.py STANDALONE SNAPSHOT-TOOL PICTURE-DIR [STARTS]"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import screen
import standalone
from processes import poll

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import pngfile  # noqa: E402

SCALE = int(os.environ.get("WITH_DISPLAY_DPI", "96")) // 96
EDITOR = (720, 320)
# The framework's title bar (26) and resizable border (4 on each side) around
# the editor, and its notice that audio input is muted (30) above it, in the
# screen's pixels.
WINDOW = ((EDITOR[0] + 8) * SCALE, (EDITOR[1] + 26 + 8 + 30) * SCALE)
SCREEN = (1920, 1080)
# How far a window manager's own frame may shift the window from the centre.
PLACE_TOLERANCE = 8
# How long the manager stays stopped once the window exists: long enough for
# the Standalone to finish its start-up and paint.
HOLD_SECONDS = 0.5
ALARMS = ("JUCE Assertion", "Segmentation", "AddressSanitizer", "runtime error", "terminate called",
          "Leaked objects", "Aborted", "core dumped")


class ManagerGone(Exception):
    """The window manager exited: no later start can be slowed by it."""


def signal_manager(wm, sig):
    """Stops or continues the window manager."""
    try:
        os.kill(wm, sig)
    except ProcessLookupError:
        raise ManagerGone() from None



def settled_geometry(seconds=20, still=1.0):
    """The window's geometry once it has not changed for still seconds (or at the deadline)."""
    deadline = time.monotonic() + seconds
    last, since = screen.window_geometry("Vedodu"), time.monotonic()
    while time.monotonic() < deadline and time.monotonic() - since < still:
        time.sleep(0.1)
        now = screen.window_geometry("Vedodu")
        if now != last:
            last, since = now, time.monotonic()
    return last


def editor_shown(reference, window, seconds=20):
    """(True, screenshot) once the whole editor shows in the window, at least
    98 % of its pixels as rendered in-process; (False, last screenshot)
    otherwise. The meter settles at rest meanwhile."""
    shot = None

    def look():
        nonlocal shot
        shot = screen.grab(*window)
        at = screen.find(reference, shot)
        if at is None:
            return False
        alike, shown = screen.fraction_alike(reference, shot, at)
        return alike >= 0.98 and shown == 1.0

    return bool(poll(look, seconds, step=0.5)), shot


def picture_of(window):
    """A screenshot of the window, or None where it lies off the screen."""
    try:
        return screen.grab(*window) if window[2] * window[3] > 0 else None
    except RuntimeError:
        return None


def one_start(app, reference, wm, env, log_path, stop_first):
    """Starts the Standalone behind a window manager stopped before the start
    (stop_first) or once the window appears: None, or what went wrong, and the
    last screenshot of its window."""
    settings = os.path.join(env["XDG_CONFIG_HOME"], "Vedodu.settings")
    if os.path.exists(settings):
        os.remove(settings)
    shot = None
    with open(log_path, "w") as log:
        if stop_first:
            signal_manager(wm, signal.SIGSTOP)
        proc = None
        try:
            proc = subprocess.Popen([app], env=env, stdout=log, stderr=subprocess.STDOUT,
                                    stdin=subprocess.DEVNULL, cwd=env["HOME"])
            appeared = poll(lambda: screen.window_geometry("Vedodu"), 30, step=0.01)
            # Stopped here if not before, the manager has taken the first requests only.
            signal_manager(wm, signal.SIGSTOP)
            if appeared:
                time.sleep(HOLD_SECONDS)
            signal_manager(wm, signal.SIGCONT)
            if appeared is None:
                return "no window appeared", shot

            window = settled_geometry()
            if window is None:
                return "the window went away", shot
            x, y, w, h = window
            if (w, h) != WINDOW:
                return "the window is %d x %d, not %d x %d" % (w, h, WINDOW[0], WINDOW[1]), picture_of(window)
            centre = (x + w // 2, y + h // 2)
            if max(abs(centre[0] - SCREEN[0] // 2), abs(centre[1] - SCREEN[1] // 2)) > PLACE_TOLERANCE:
                return "the window is at (%d, %d), not centred on the screen" % (x, y), picture_of(window)
            shown, shot = editor_shown(reference, window)
            if not shown:
                return "the editor is not in the window, pixel for pixel", shot
            if proc.poll() is not None:
                return "it stopped by itself with status %d" % proc.returncode, shot
            return None, shot
        finally:
            standalone.resume(wm)
            standalone.end(proc)


def main(app, snapshot_tool, pictures, starts):
    wm = int(os.environ.get("WITH_DISPLAY_WM_PID", "0"))
    if wm <= 0 or SCALE not in (1, 2):
        print("FAIL: no window manager to slow down: run under scripts/with-display.sh with WITH_DISPLAY_DPI "
              "96 or 192")
        return 1

    failures = []
    scratch = tempfile.mkdtemp(prefix="vedodu-window-")
    try:
        env = standalone.desktop_env(scratch, SCALE)
        reference_path = os.path.join(scratch, "reference.png")
        subprocess.run([snapshot_tool, reference_path, "--scale", str(SCALE)], env=env, check=True,
                       stdout=subprocess.DEVNULL, timeout=60)
        reference = pngfile.pixels(reference_path)
        os.makedirs(pictures, exist_ok=True)
        picture = os.path.join(pictures, "standalone-window%s" % ("-scale%d" % SCALE if SCALE != 1 else ""))

        # The pointer rests where nothing of the editor is hovered.
        screen.move_pointer(0, 0)
        began, started = time.monotonic(), 0
        for index in range(starts):
            started += 1
            log_path = os.path.join(scratch, "output.log")
            try:
                problem, shot = one_start(app, reference, wm, env, log_path, stop_first=index % 2 == 0)
            except ManagerGone:
                failures.append("start %d: the window manager has exited" % (index + 1))
                break
            with open(log_path, errors="replace") as log:
                output = log.read()
            alarms = [a for a in ALARMS if a in output]
            if problem is None and alarms:
                problem = "its output mentions %s" % ", ".join(map(repr, alarms))
            if problem is not None:
                if not failures and shot is not None:
                    pngfile.write(picture + "-wrong.png", shot)
                failures.append("start %d (manager stopped %s): %s" %
                                (index + 1, "before it" if index % 2 == 0 else "once its window appeared", problem))
            elif shot is not None:
                pngfile.write(picture + ".png", shot)
        print("%d starts at scale %d behind a stopped window manager in %.0f s: %d went wrong" %
              (started, SCALE, time.monotonic() - began, len(failures)))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__.strip().splitlines()[-1])
    count = int(sys.argv[4]) if len(sys.argv) == 5 else 20
    if count < 1:
        sys.exit("STARTS must be at least 1")
    sys.exit(main(*[os.path.abspath(a) for a in sys.argv[1:4]], count))
