#!/usr/bin/env python3
"""jalv, Debian's reference LV2 host, on JACK's dummy driver.

The console jalv lists the factory presets, and a parameter set with its
`set drive` command is heard: a metronome's clicks go through the plug-in
and are recorded before and after. jalv.gtk3 sets a parameter from its
command line, shows the plug-in's own editor, saves jalv's state (with the
parameter's port value and the plug-in's own state) and loads it into a
second jalv, which saves it again with the parameter's value.

jalv keeps no state from its console version, so the state is saved by
jalv.gtk3 through its Save State dialog (Ctrl+S) typed on the private virtual
display. Every process this check starts runs on a private JACK server name
and is ended, within bounded waits, however the check ends. Where it may, the
check runs with a /dev/shm of its own (a mount namespace): JACK registers
every server of a user in one table there with room for eight, and servers
that others killed keep their places in it, so that on a shared machine no
new server could start.

usage: jalv_check.py LV2_BUNDLE URI PICTURE_DIR     (under scripts/with-display.sh,
                                                      with WITH_DISPLAY_DPI set for a private display)"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import uuid
import wave

import processes
from processes import poll as wait_for, stop
import screen

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import pngfile  # noqa: E402

DRIVE = 0.6
EDITOR = (720, 320)
_TABLE = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_base64(text):
    """Bytes from the framework's own base64 text, "SIZE.CHARACTERS", six bits a character, low bits first."""
    size_text, _, data = text.partition(".")
    size = int(size_text)
    out, bit = bytearray(size), 0
    for ch in data:
        value = _TABLE.index(ch)
        for k in range(6):
            if value >> k & 1 and (bit + k) // 8 < size:
                out[(bit + k) // 8] |= 1 << ((bit + k) % 8)
        bit += 6
    return bytes(out)


def saved_parameters(state_dir):
    """The plug-in's parameters from a state jalv saved: its state string holds the plug-in's own state block."""
    text = open(os.path.join(state_dir, "state.ttl"), encoding="utf-8").read()
    match = re.search(r'StateString>\s*"([0-9]+\.[^"]*)"', text)
    if match is None:
        return {}
    xml = juce_base64(match.group(1))[8:].decode("utf-8", "replace")
    return {k: float(v) for k, v in re.findall(r'<PARAM id="(\w+)" value="([^"]+)"', xml)}


def saved_ports(state_dir):
    """The control port values jalv saved, by symbol."""
    text = open(os.path.join(state_dir, "state.ttl"), encoding="utf-8").read()
    return {k: float(v) for k, v in re.findall(r'lv2:symbol "(\w+)"\s*;\s*pset:value ([-0-9.eE+]+)', text)}


def peak(path):
    """The largest magnitude of a 16-bit WAV jack_rec wrote, 0..1; None when there is none to read."""
    try:
        with wave.open(path, "rb") as w:
            frames = w.readframes(w.getnframes())
            if w.getsampwidth() != 2 or not frames:
                return None
    except (OSError, EOFError, wave.Error):
        return None
    samples = memoryview(frames).cast("h")
    return max(abs(v) for v in samples) / 32768.0


def windows():
    return subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, timeout=10).stdout


def editor_window():
    """(x, y, w, h) of the plug-in's editor inside jalv's window: a 720 x 320 child of the Vedodu window."""
    tree = windows().splitlines()
    for i, line in enumerate(tree):
        if '"Vedodu"' in line:
            for child in tree[i + 1:i + 6]:
                m = re.search(r"\s(\d+)x(\d+)[+-]\d+[+-]\d+\s+\+(-?\d+)\+(-?\d+)", child)
                if m and (int(m.group(1)), int(m.group(2))) == EDITOR:
                    w, h, x, y = map(int, m.groups())
                    return x, y, w, h
    return None


def painted_editor(seconds):
    """(area, picture, colours) of jalv's editor once it shows a painted picture, or the last seen after seconds."""
    last = (None, None, 0)
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        area = editor_window()
        if area is not None:
            picture = screen.grab(*area)
            colours = len({p for row in picture for p in row})
            last = (area, picture, colours)
            if colours >= 500:
                return last
        time.sleep(0.5)
    return last


def save_state(folder, name):
    """Saves the focused jalv's state through its dialog into folder/name; True once state.ttl is there."""
    # Typed before the window has the keyboard, the shortcut is lost: again, a few times.
    for _ in range(3):
        screen.type_keys("s", ("Control_L",))
        if wait_for(lambda: '"Save State"' in windows(), 10):
            break
    else:
        return False
    time.sleep(0.5)
    screen.type_keys(name)
    saved = os.path.join(folder, name, "state.ttl")

    # The dialog's Save button wakes up only once the name has been taken in,
    # later on a busy machine: Return again while the dialog is still open.
    for _ in range(5):
        time.sleep(1.0)
        if '"Save State"' in windows():
            screen.type_keys("\n")
        if wait_for(lambda: os.path.exists(saved), 3):
            return True
    return wait_for(lambda: os.path.exists(saved), 5)


def main(bundle, uri, pictures):
    failures = []
    scratch = tempfile.mkdtemp(prefix="vedodu-jalv-")
    started = []
    try:
        env = dict(os.environ, LV2_PATH=os.path.dirname(bundle), HOME=scratch,
                   JACK_DEFAULT_SERVER="vedodu-check-" + uuid.uuid4().hex[:12],
                   JACK_NO_AUDIO_RESERVATION="1",
                   OMBRIK_UPDATE_DIR=os.path.join(scratch, "updates"),
                   OMBRIK_UPDATE_FEED="http://127.0.0.1:9/updates.json", no_proxy="*", NO_PROXY="*",
                   VEDODU_PLUGIN_URI=uri)

        def start(args, log_name, **kwargs):
            log = open(os.path.join(scratch, log_name), "w")
            kwargs.setdefault("stdin", subprocess.DEVNULL)
            proc = subprocess.Popen(args, env=env, stdout=log, stderr=subprocess.STDOUT, cwd=scratch,
                                    preexec_fn=processes.dies_with_check(signal.SIGTERM, os.getpid()), **kwargs)
            started.append(proc)
            return proc

        jack = start(["jackd", "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "256"], "jackd.log")
        ready = subprocess.run(["jack_wait", "-w", "-t", "15"], env=env, capture_output=True, timeout=30)
        if ready.returncode != 0 or jack.poll() is not None:
            with open(os.path.join(scratch, "jackd.log"), errors="replace") as log:
                said = [line for line in log.read().splitlines()[:40] if "server" in line.lower()]
            return report(["the private JACK server did not start: %s" % " / ".join(said[:3])])

        failures += console_checks(start, env, scratch)

        first = start(["jalv.gtk3", "-c", "drive=%g" % DRIVE, uri], "jalv-first.log")
        area, picture, colours = painted_editor(60)
        if area is None:
            return report(failures + ["jalv.gtk3 showed no 720 x 320 editor"])

        # Audio runs through it for a few seconds.
        time.sleep(3.0)
        if first.poll() is not None:
            return report(failures + ["jalv stopped while running audio (status %d)" % first.returncode])

        ports = subprocess.run(["jack_lsp"], env=env, capture_output=True, text=True, timeout=10).stdout.split()
        if not any(p.startswith("Vedodu:") for p in ports):
            failures.append("jalv's ports are not on the JACK server: %r" % ports)

        os.makedirs(pictures, exist_ok=True)
        pngfile.write(os.path.join(pictures, "jalv-editor.png"), picture)
        print("the editor in jalv.gtk3: %d x %d at (%d, %d), %d colours" % (area[2], area[3], area[0], area[1], colours))
        if colours < 500:
            failures.append("the editor in jalv.gtk3 looks blank (%d colours)" % colours)

        if not save_state(scratch, "first"):
            return report(failures + ["jalv did not save its state"])
        stop(first)

        saved = saved_parameters(os.path.join(scratch, "first"))
        ports = saved_ports(os.path.join(scratch, "first"))
        print("jalv saved: %s, ports %s" % (saved, ports))
        if abs(saved.get("drive", -1.0) - DRIVE) > 1e-4:
            failures.append("the state jalv saved has drive %s, not the %g set on its command line"
                            % (saved.get("drive"), DRIVE))
        expected_ports = {"in": 1.0, "drive": DRIVE, "iron": 0.3, "air": 0.3}
        if any(abs(ports.get(k, -1.0) - v) > 1e-4 for k, v in expected_ports.items()):
            failures.append("the ports jalv saved are %s, not %s" % (ports, expected_ports))

        second = start(["jalv.gtk3", "-l", os.path.join(scratch, "first"), uri], "jalv-second.log")
        if painted_editor(60)[0] is None or not save_state(scratch, "second"):
            return report(failures + ["the second jalv did not load and save the state"])
        stop(second)

        again = saved_parameters(os.path.join(scratch, "second"))
        print("the second jalv saved: %s" % again)
        if abs(again.get("drive", -1.0) - DRIVE) > 1e-4:
            failures.append("loaded into a second jalv, drive is %s, not %g" % (again.get("drive"), DRIVE))

        for name in ("jalv-console.log", "jalv-first.log", "jalv-second.log"):
            text = open(os.path.join(scratch, name), errors="replace").read()
            for alarm in ("JUCE Assertion", "Segmentation", "AddressSanitizer", "runtime error", "terminate called"):
                if alarm in text:
                    failures.append("%s mentions %r" % (name, alarm))
    finally:
        for proc in reversed(started):
            stop(proc)
        shutil.rmtree(scratch, ignore_errors=True)

    return report(failures)


def console_checks(start, env, scratch):
    """The console jalv: its presets, and `set drive` heard on a metronome's clicks through the plug-in."""
    failures = []
    log_path = os.path.join(scratch, "jalv-console.log")
    # Line-buffered: its answers reach the log as it gives them.
    console = start(["stdbuf", "-oL", "jalv", "-n", "vedodu-console", "-x", "-c", "drive=0", uri_of(env)],
                    "jalv-console.log", stdin=subprocess.PIPE)

    def log():
        return open(log_path, errors="replace").read()

    def send(command):
        console.stdin.write((command + "\n").encode())
        console.stdin.flush()

    def jack(args):
        return subprocess.run(args, env=env, capture_output=True, text=True, timeout=20)

    if not wait_for(lambda: "vedodu-console:audio_out_1" in jack(["jack_lsp"]).stdout, 30):
        return ["the console jalv's ports did not appear on the JACK server: %s" % log()[-2000:]]

    send("presets")
    names = ("Console Default", "Gentle Warmth", "Pushed Drum Bus", "Vocal Air", "Bass Iron")
    if not wait_for(lambda: all(n in log() for n in names), 10):
        failures.append("the console jalv does not list the factory presets: %s" % log()[-2000:])

    metro = start(["jack_metro", "-n", "metro", "-b", "600", "-f", "440", "-A", "0.7", "-D", "50"], "metro.log")
    if not wait_for(lambda: "metro:600_bpm" in jack(["jack_lsp"]).stdout, 15):
        return failures + ["the metronome did not start"]
    for channel in ("1", "2"):
        jack(["jack_connect", "metro:600_bpm", "vedodu-console:audio_in_" + channel])

    def record(name):
        path = os.path.join(scratch, name)
        result = jack(["jack_rec", "-f", path, "-d", "1", "-b", "16", "vedodu-console:audio_out_1"])
        return peak(path) if result.returncode == 0 else None

    quiet = record("drive-0.wav")
    send("set drive 0.6")
    time.sleep(0.5)
    driven = record("drive-0.6.wav")
    send("set in 0")
    time.sleep(0.5)
    bypassed = record("in-off.wav")
    print("console jalv: click peak %s at drive 0, %s at drive 0.6, %s with IN off" % (quiet, driven, bypassed))
    stop(metro)

    if None in (quiet, driven, bypassed) or bypassed < 0.5:
        failures.append("the clicks through the console jalv were not recorded (%s, %s, %s)"
                        % (quiet, driven, bypassed))
    else:
        # The curve flattens a 0.7 click more the harder it is driven, and
        # IN off gives the click back as the metronome made it.
        if abs(bypassed - 0.7) > 0.01:
            failures.append("with IN off the click's peak is %.4f, not the metronome's 0.7" % bypassed)
        if not driven < quiet - 0.02:
            failures.append("`set drive 0.6` is not heard: the click's peak went from %.4f to %.4f"
                            % (quiet, driven))
    send("quit")
    stop(console)
    return failures


def uri_of(env):
    return env["VEDODU_PLUGIN_URI"]


def report(failures):
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__.strip().splitlines()[-2])
    if not os.environ.get("WITH_DISPLAY_DPI"):
        sys.exit("jalv_check: run on a private display (WITH_DISPLAY_DPI set): it types on the focused window")
    processes.rerun_in_private_shm(__file__)
    sys.exit(main(os.path.abspath(sys.argv[1]), sys.argv[2], os.path.abspath(sys.argv[3])))
