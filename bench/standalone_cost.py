#!/usr/bin/env python3
"""What the Standalone costs the whole process with its editor on screen and no
audio: CPU time and wakeups of every thread, and of the GUI thread alone, read
from /proc (schedstat in nanoseconds; the voluntary context switches of status,
each a sleep that ended), with the pointer away from the window, and again with
the window minimised.

usage: standalone_cost.py [--seconds S] STANDALONE...
Run it under scripts/with-display.sh. Each application gets a throwaway HOME
and updates folder, and a feed URL on the loopback interface. Figures are
printed, never judged: the exit status says only whether each one ran."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "host"))
import screen  # noqa: E402


def thread_costs(pid):
    """{tid: (name, cpu ns, voluntary switches)} of every thread of the process."""
    costs = {}
    base = "/proc/%d/task" % pid
    for tid in os.listdir(base):
        try:
            with open(os.path.join(base, tid, "comm")) as f:
                name = f.read().strip()
            with open(os.path.join(base, tid, "schedstat")) as f:
                cpu = int(f.read().split()[0])
            wakes = 0
            with open(os.path.join(base, tid, "status")) as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        wakes = int(line.split(":")[1])
            costs[int(tid)] = (name, cpu, wakes)
        except (OSError, ValueError, IndexError):
            pass  # the thread ended meanwhile
    return costs


def measure(pid, seconds):
    """(whole process, GUI thread, per thread), each (CPU ms/s, wakeups/s), over seconds."""
    before = thread_costs(pid)
    start = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - start
    after = thread_costs(pid)

    rows, total, gui = [], [0.0, 0.0], (0.0, 0.0)
    for tid, (name, cpu, wakes) in sorted(after.items()):
        _, cpu0, wakes0 = before.get(tid, (name, 0, 0))
        row = ((cpu - cpu0) / 1e6 / elapsed, (wakes - wakes0) / elapsed)
        rows.append((name, row))
        total[0] += row[0]
        total[1] += row[1]
        if tid == pid:
            gui = row
    return tuple(total), gui, rows


def window_id(name):
    """The X id of the largest top-level window with that name."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    best = None
    for line in tree.splitlines():
        parts = line.split()
        if len(parts) > 2 and parts[0].startswith("0x") and ('"%s":' % name) in line:
            size = [p for p in parts if "x" in p and p[0].isdigit()]
            area = 0
            if size:
                w, _, h = size[0].partition("x")
                h = h.split("+")[0].split("-")[0]
                area = int(w) * int(h) if w.isdigit() and h.isdigit() else 0
            if best is None or area > best[0]:
                best = (area, int(parts[0], 16))
    return best[1] if best else None


def report(label, figures):
    total, gui, rows = figures
    print("%-44s %9.2f %9.1f %11.2f %9.1f" % (label, total[0], total[1], gui[0], gui[1]))
    for name, (cpu, wakes) in rows:
        if cpu >= 0.05 or wakes >= 0.5:
            print("    %-40s %9.2f %9.1f" % (name, cpu, wakes))


def run(app, seconds):
    scratch = tempfile.mkdtemp(prefix="vedodu-cost-")
    env = dict(os.environ, HOME=scratch, XDG_CONFIG_HOME=os.path.join(scratch, ".config"),
               OMBRIK_UPDATE_DIR=os.path.join(scratch, "updates"),
               OMBRIK_UPDATE_FEED="http://127.0.0.1:9/updates.json", no_proxy="*", NO_PROXY="*")
    app = os.path.abspath(app)
    proc = subprocess.Popen([app], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=scratch)
    try:
        deadline = time.monotonic() + 30
        geometry = None
        while proc.poll() is None and time.monotonic() < deadline:
            geometry = screen.window_geometry("Vedodu")
            if geometry is not None and geometry[2] >= 720 and geometry[3] >= 320:
                break
            time.sleep(0.2)
        if geometry is None or proc.poll() is not None:
            print("%s: no window appeared" % app)
            return False

        # The pointer rests away from the window, as when nobody points at it.
        screen.move_pointer(geometry[0] + geometry[2] + 40, geometry[1] + geometry[3] + 40)
        time.sleep(4.0)  # the opening, the update check's start, the back buffer let go
        report("on screen, pointer away", measure(proc.pid, seconds))

        window = window_id("Vedodu")
        if window is not None:
            iconic = 3
            screen._ask_window_manager(window, b"WM_CHANGE_STATE", [iconic])
            time.sleep(2.0)
            report("minimised", measure(proc.pid, seconds))
        return True
    finally:
        proc.send_signal(signal.SIGINT)
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        shutil.rmtree(scratch, ignore_errors=True)


def main(argv):
    seconds = 10.0
    apps = []
    i = 0
    while i < len(argv):
        if argv[i] == "--seconds" and i + 1 < len(argv):
            seconds = min(600.0, max(0.5, float(argv[i + 1])))
            i += 2
        else:
            apps.append(argv[i])
            i += 1
    if not apps:
        print(__doc__)
        return 2

    print("Standalone, no audio: the whole process and its GUI thread over %.1f s" % seconds)
    ok = True
    for app in apps:
        print("\n%s" % app)
        print("%-44s %9s %9s %11s %9s" % ("state", "CPU ms/s", "wakes/s", "GUI ms/s", "GUI wk/s"))
        ok = run(app, seconds) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
