#!/usr/bin/env python3
"""The built Standalone's window follows its editor when the user resizes it:
its border dragged through the window manager (the framework hands such a
drag to the manager), to sizes the editor does not take as they are, with the
manager running, stopped from the press until after the release, or stopped
once the button is released. Each time the window must settle at a size of
the editor's aspect within its limits, with the framework's border at its
right and bottom edges: not clipped, and with no strip beyond it.

Run it under scripts/with-display.sh with WITH_DISPLAY_DPI=96 (a private
server, whose window manager it finds in WITH_DISPLAY_WM_PID). The last
window, and the first wrong one, stay in PICTURE-DIR to be looked at.

usage: standalone_resize_check.py STANDALONE PICTURE-DIR"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import screen
import standalone
import standalone_window_check as start

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import pngfile  # noqa: E402

# The editor's design size and its scales, and what the framework puts
# around it: its border (4 on each side), title bar (26) and the notice that
# audio input is muted (30).
EDITOR, SCALES = (720, 320), (1.0, 1.5)
AROUND = (8, 26 + 8 + 30)
BORDER = 4
# Drags of the bottom-right corner, in pixels, one after the other: wider
# and taller than the aspect, by its width or height alone, and back, each
# to a size the editor does not take as it is. The last goes below the
# smallest size.
DRAGS = ((150, 60), (-40, 45), (90, -10), (-120, -90), (33, 70), (-400, -300))
MODES = ("running", "stopped from the press", "stopped after the release")
HOLD_SECONDS = 0.5


def drag(wm, mode, start_at, by):
    """Drags the left button from start_at by the offset in ten steps, the
    window manager stopped as the mode says."""
    def pressed():
        if mode == MODES[1]:
            start.signal_manager(wm, signal.SIGSTOP)
    screen.drag(start_at, by, pressed, step_seconds=0.03)
    if mode == MODES[2]:
        start.signal_manager(wm, signal.SIGSTOP)
    if mode != MODES[0]:
        time.sleep(HOLD_SECONDS)
    start.signal_manager(wm, signal.SIGCONT)


def edge_profiles(shot):
    """The border's pixels inwards from the right edge at mid-height and from
    the bottom edge at mid-width."""
    height, width = len(shot), len(shot[0])
    return ([shot[height // 2][width - 1 - k] for k in range(BORDER)],
            [shot[height - 1 - k][width // 2] for k in range(BORDER)])


def distance(a, b):
    """The largest difference of two pixels in a channel."""
    return max(abs(p - q) for p, q in zip(a[:3], b[:3]))


def border_apart(shot, profiles):
    """How far, in a channel, the window's right and bottom edges are from the
    border, at a third, half and two thirds of their length."""
    height, width = len(shot), len(shot[0])
    right, bottom = profiles
    apart = 0
    for y in (height // 3, height // 2, 2 * height // 3):
        for k in range(BORDER):
            apart = max(apart, distance(shot[y][width - 1 - k], right[k]))
    for x in (width // 3, width // 2, 2 * width // 3):
        for k in range(BORDER):
            apart = max(apart, distance(shot[height - 1 - k][x], bottom[k]))
    return apart


def wrong_size(size):
    """What is wrong with a window of that size, or None: the editor inside
    it must keep its aspect to a pixel and lie within its scales."""
    inner = (size[0] - AROUND[0], size[1] - AROUND[1])
    if abs(inner[0] * EDITOR[1] - inner[1] * EDITOR[0]) > EDITOR[0]:
        return "its editor would be %d x %d, not of the editor's aspect" % inner
    lowest, highest = (round(EDITOR[0] * s) for s in SCALES)
    if not lowest <= inner[0] <= highest:
        return "its editor would be %d wide, outside %d to %d" % (inner[0], lowest, highest)
    return None


def main(app, pictures):
    wm = int(os.environ.get("WITH_DISPLAY_WM_PID", "0"))
    if wm <= 0 or start.SCALE != 1:
        print("FAIL: no window manager to slow down: run under scripts/with-display.sh with WITH_DISPLAY_DPI 96")
        return 1

    failures, rounds = [], 0
    scratch = tempfile.mkdtemp(prefix="vedodu-resize-")
    proc = None
    log_path = os.path.join(scratch, "output.log")
    try:
        config = os.path.join(scratch, ".config")
        os.makedirs(config)
        env = dict(os.environ, HOME=scratch, XDG_CONFIG_HOME=config,
                   OMBRIK_UPDATE_DIR=os.path.join(scratch, "updates"),
                   OMBRIK_UPDATE_FEED="http://127.0.0.1:9/updates.json", no_proxy="*", NO_PROXY="*")
        os.makedirs(pictures, exist_ok=True)
        screen.move_pointer(0, 0)
        with open(log_path, "w") as log:
            proc = subprocess.Popen([app], env=env, stdout=log, stderr=subprocess.STDOUT,
                                    stdin=subprocess.DEVNULL, cwd=scratch)
        if start.poll(lambda: screen.window_geometry("Vedodu"), 30) is None:
            print("FAIL: no window appeared")
            return 1
        window = start.settled_geometry()
        if window is None or window[2:] != start.WINDOW:
            print("FAIL: the window starts as %s, not %d x %d" % (window, start.WINDOW[0], start.WINDOW[1]))
            return 1
        profiles = edge_profiles(screen.grab(*window))

        began = time.monotonic()
        for by, mode in [(by, mode) for by in DRAGS for mode in MODES]:
            rounds += 1
            x, y, w, h = window
            try:
                drag(wm, mode, (x + w - 2, y + h - 2), by)
            except start.ManagerGone:
                failures.append("the window manager has exited")
                break
            screen.move_pointer(0, 0)
            after = start.settled_geometry(still=1.5)
            if after is None:
                failures.append("dragged by %s, %s: the window went away" % (by, mode))
                break
            shot = start.picture_of(after)
            problem = wrong_size(after[2:])
            if problem is None and (shot is None or border_apart(shot, profiles) > 3):
                problem = "the editor does not reach its border at the window's edges"
            if problem is not None:
                if not failures and shot is not None:
                    pngfile.write(os.path.join(pictures, "standalone-resize-wrong.png"), shot)
                failures.append("dragged by %s from %d x %d, %s: the window is %d x %d: %s" %
                                (by, w, h, mode, after[2], after[3], problem))
            elif shot is not None:
                pngfile.write(os.path.join(pictures, "standalone-resize.png"), shot)
            window = after
        if proc.poll() is not None:
            failures.append("it stopped by itself with status %d" % proc.returncode)
        print("%d drags of the window's border in %.0f s: %d went wrong" %
              (rounds, time.monotonic() - began, len(failures)))
    finally:
        standalone.resume(wm)
        standalone.end(proc)
        with open(log_path, errors="replace") as log:
            alarms = [a for a in start.ALARMS if a in log.read()]
        if alarms:
            failures.append("its output mentions %s" % ", ".join(map(repr, alarms)))
        shutil.rmtree(scratch, ignore_errors=True)

    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[-1])
    sys.exit(main(*[os.path.abspath(a) for a in sys.argv[1:3]]))
