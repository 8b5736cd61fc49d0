#!/usr/bin/env python3
"""What the editor costs the whole process while its meter moves: CPU time and
wakeups of every thread, and of the GUI thread alone, read from /proc as
standalone_cost.py reads them, with a programme playing through the plug-in.

The audio comes from a private JACK server on its dummy driver, and the
programme is jack_metro's tone bursts (a 440 Hz note of 200 ms, 150 a minute,
peaking at -20 dBFS, about -2 VU): the needle rises and falls all the time.
Each plug-in is measured in the Standalone, when that build offers JACK, and
in jalv.gtk3 hosting the build's LV2, both with the editor on screen and the
pointer away from it, at the editor's design size or, with --scale 1.5, at its
largest (its corner dragged out as far as it goes).

usage: moving_meter_cost.py [--seconds S] [--scale 1.5] BUILD_TREE...     (under scripts/with-display.sh)
BUILD_TREE is a build/release folder. Figures are printed, never judged: the
exit status says only whether each measurement ran. Every process this starts
runs on a private JACK server name and is ended within bounded waits; where it
may, the whole runs with a /dev/shm of its own, as tests/host/processes.py
explains."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "host"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
import pngfile  # noqa: E402
import processes  # noqa: E402
import screen  # noqa: E402
import standalone  # noqa: E402
import standalone_cost  # noqa: E402

LV2_URI = "urn:velmora:vedodu"
PROGRAMME = ["jack_metro", "-n", "programme", "-b", "150", "-f", "440", "-A", "0.1", "-D", "200"]
PROGRAMME_PORT = "programme:150_bpm"

# The Standalone's saved audio set-up: JACK, its input heard (the framework
# mutes a Standalone's input until told otherwise).
STANDALONE_SETTINGS = """<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"
                 audioDeviceRate="48000.0" audioDeviceBufferSize="256"/>
  </VALUE>
  <VALUE name="shouldMuteInput" val="0"/>
</PROPERTIES>
"""


def jack(env, args):
    return subprocess.run(args, env=env, capture_output=True, text=True, timeout=20)


def ports(env):
    return jack(env, ["jack_lsp"]).stdout.split()


def wait_for_window(proc, width, height, seconds=30):
    """The editor's window geometry once it is at least width x height, or None."""
    deadline = time.monotonic() + seconds
    while proc.poll() is None and time.monotonic() < deadline:
        geometry = screen.window_geometry("Vedodu")
        if geometry is not None and geometry[2] >= width and geometry[3] >= height:
            return geometry
        time.sleep(0.2)
    return None


def measure(label, proc, client, inputs, env, seconds, scale):
    """Connects the programme to the client's inputs and measures the process; False when it could not."""
    if not processes.poll(lambda: all(client + ":" + p in ports(env) for p in inputs), 12):
        print("%-44s no JACK ports %s:%s: not measured" % (label, client, "/".join(inputs)))
        return False
    geometry = wait_for_window(proc, 720, 320)
    if geometry is None:
        print("%-44s no window appeared: not measured" % label)
        return False
    if scale > 1.0:
        # The editor's own corner (inside the window's border), dragged out further than the
        # editor goes: it stops at its largest, and the window around it follows.
        time.sleep(1.0)
        x, y, w, h = geometry
        screen.drag((x + w - 8, y + h - 8), (600, 400))
        size = (round(720 * scale) + w - 720, round(320 * scale) + h - 320)
        geometry = processes.poll(lambda: (lambda g: g if g is not None and g[2:] == size else None)(
            screen.window_geometry("Vedodu")), 10)
        if geometry is None:
            print("%-44s the editor did not grow to scale %g: not measured (%s)"
                  % (label, scale, screen.window_geometry("Vedodu")))
            return False
    for port in inputs:
        jack(env, ["jack_connect", PROGRAMME_PORT, client + ":" + port])

    screen.move_pointer(geometry[0] + geometry[2] + 40, geometry[1] + geometry[3] + 40)
    time.sleep(4.0)  # the opening, the update check's start, the needle under way
    figures = standalone_cost.measure(proc.pid, seconds)
    standalone_cost.report("%s, %d x %d" % (label, geometry[2], geometry[3]), figures)
    if os.environ.get("MOVING_METER_PICTURES"):
        # Two looks at the window a tenth of a second apart: the needle has moved between them.
        for k in range(2):
            pngfile.write(os.path.join(os.environ["MOVING_METER_PICTURES"], "%s-%d.png" % (client, k)),
                          screen.grab(*geometry))
            time.sleep(0.1)
    return True


def run_standalone(tree, env, scratch, seconds, scale):
    app = os.path.join(tree, "Vedodu_artefacts", "Release", "Standalone", "Vedodu")
    if not os.access(app, os.X_OK):
        print("%-44s no Standalone in %s" % ("Standalone", tree))
        return True
    home = os.path.join(scratch, "standalone")
    os.makedirs(os.path.join(home, ".config"), exist_ok=True)
    with open(os.path.join(home, ".config", "Vedodu.settings"), "w") as f:
        f.write(STANDALONE_SETTINGS)
    run_env = dict(env, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   OMBRIK_UPDATE_DIR=os.path.join(home, "updates"))
    log = open(os.path.join(scratch, "standalone.log"), "w")
    proc = subprocess.Popen([app], env=run_env, stdout=log, stderr=subprocess.STDOUT, cwd=home)
    try:
        # A build without JACK devices opens no ports: said, not measured.
        measured = measure("Standalone", proc, "Vedodu", ["in_1", "in_2"], env, seconds, scale)
        return measured or proc.poll() is None
    finally:
        standalone.end(proc, 10)
        log.close()


def run_jalv(tree, env, scratch, seconds, scale):
    bundle = os.path.join(tree, "Vedodu_artefacts", "Release", "LV2", "Vedodu.lv2")
    if not os.path.isdir(bundle):
        print("%-44s no LV2 in %s" % ("jalv.gtk3", tree))
        return True
    home = os.path.join(scratch, "jalv")
    os.makedirs(home, exist_ok=True)
    run_env = dict(env, HOME=home, LV2_PATH=os.path.dirname(bundle), OMBRIK_UPDATE_DIR=os.path.join(home, "updates"))
    log = open(os.path.join(scratch, "jalv.log"), "w")
    proc = subprocess.Popen(["jalv.gtk3", "-n", "vedodu-jalv", LV2_URI], env=run_env, stdout=log,
                            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, cwd=home)
    try:
        return measure("LV2 in jalv.gtk3", proc, "vedodu-jalv", ["audio_in_1", "audio_in_2"], env,
                       seconds, scale)
    finally:
        processes.stop(proc)
        log.close()


def main(argv):
    seconds, scale = 10.0, 1.0
    trees = []
    i = 0
    while i < len(argv):
        if argv[i] == "--seconds" and i + 1 < len(argv):
            seconds = min(600.0, max(0.5, float(argv[i + 1])))
            i += 2
        elif argv[i] == "--scale" and i + 1 < len(argv):
            scale = min(1.5, max(1.0, float(argv[i + 1])))
            i += 2
        else:
            trees.append(os.path.abspath(argv[i]))
            i += 1
    if not trees:
        print(__doc__)
        return 2

    scratch = tempfile.mkdtemp(prefix="vedodu-moving-")
    env = dict(os.environ, HOME=scratch, JACK_DEFAULT_SERVER="vedodu-bench-" + uuid.uuid4().hex[:12],
               JACK_NO_AUDIO_RESERVATION="1", OMBRIK_UPDATE_FEED=standalone.UPDATE_FEED,
               no_proxy="*", NO_PROXY="*")
    started = []
    try:
        log = open(os.path.join(scratch, "jackd.log"), "w")
        started.append(subprocess.Popen(["jackd", "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "256"],
                                        env=env, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                        preexec_fn=processes.dies_with_check(signal.SIGTERM, os.getpid())))
        ready = subprocess.run(["jack_wait", "-w", "-t", "15"], env=env, capture_output=True, timeout=30)
        if ready.returncode != 0 or started[0].poll() is not None:
            print("moving meter: the private JACK server did not start")
            return 1
        started.append(subprocess.Popen(PROGRAMME, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        stdin=subprocess.DEVNULL))
        if not processes.poll(lambda: PROGRAMME_PORT in ports(env), 15):
            print("moving meter: the programme did not start")
            return 1

        print("Moving meter (jack_metro's tone bursts), editor at scale %g: the whole process and its GUI thread "
              "over %.1f s" % (scale, seconds))
        ok = True
        for tree in trees:
            print("\n%s" % tree)
            print("%-44s %9s %9s %11s %9s" % ("state", "CPU ms/s", "wakes/s", "GUI ms/s", "GUI wk/s"))
            ok = run_standalone(tree, env, scratch, seconds, scale) and ok
            ok = run_jalv(tree, env, scratch, seconds, scale) and ok
        return 0 if ok else 1
    finally:
        for proc in reversed(started):
            processes.stop(proc)
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    processes.rerun_in_private_shm(__file__)
    sys.exit(main(sys.argv[1:]))
