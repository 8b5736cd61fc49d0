#!/usr/bin/env python3
"""jalv, Debian's reference LV2 host, on JACK's dummy driver: it instantiates
the plug-in and runs audio, sets a parameter from jalv's command line, shows
the plug-in's own editor (jalv.gtk3), saves jalv's state and loads it into a
second jalv, which saves it again with the parameter's value.

jalv keeps no state from its console version, so both jalvs are jalv.gtk3,
saving through its Save State dialog (Ctrl+S) typed on the private virtual
display. Every process this check starts runs on a private JACK server name
and is ended, within bounded waits, however the check ends.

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


def wait_for(condition, seconds, step=0.2):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        result = condition()
        if result:
            return result
        time.sleep(step)
    return condition()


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


def stop(proc, seconds=5):
    """Ends a process: politely, then, after a bounded wait, for certain."""
    if proc is None or proc.poll() is not None:
        return
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout=seconds)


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
                   OMBRIK_UPDATE_FEED="http://127.0.0.1:9/updates.json", no_proxy="*", NO_PROXY="*")

        def start(args, log_name, **kwargs):
            log = open(os.path.join(scratch, log_name), "w")
            proc = subprocess.Popen(args, env=env, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                    cwd=scratch, **kwargs)
            started.append(proc)
            return proc

        jack = start(["jackd", "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "256"], "jackd.log")
        ready = subprocess.run(["jack_wait", "-w", "-t", "15"], env=env, capture_output=True, timeout=30)
        if ready.returncode != 0 or jack.poll() is not None:
            return report(["the private JACK server did not start"])

        first = start(["jalv.gtk3", "-c", "velmora_vedodu_drive=%g" % DRIVE, uri], "jalv-first.log")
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
        print("jalv saved: %s" % saved)
        if abs(saved.get("drive", -1.0) - DRIVE) > 1e-4:
            failures.append("the state jalv saved has drive %s, not the %g set on its command line"
                            % (saved.get("drive"), DRIVE))

        second = start(["jalv.gtk3", "-l", os.path.join(scratch, "first"), uri], "jalv-second.log")
        if painted_editor(60)[0] is None or not save_state(scratch, "second"):
            return report(failures + ["the second jalv did not load and save the state"])
        stop(second)

        again = saved_parameters(os.path.join(scratch, "second"))
        print("the second jalv saved: %s" % again)
        if abs(again.get("drive", -1.0) - DRIVE) > 1e-4:
            failures.append("loaded into a second jalv, drive is %s, not %g" % (again.get("drive"), DRIVE))

        for name in ("jalv-first.log", "jalv-second.log"):
            text = open(os.path.join(scratch, name), errors="replace").read()
            for alarm in ("JUCE Assertion", "Segmentation", "AddressSanitizer", "runtime error", "terminate called"):
                if alarm in text:
                    failures.append("%s mentions %r" % (name, alarm))
    finally:
        for proc in reversed(started):
            stop(proc)
        shutil.rmtree(scratch, ignore_errors=True)

    return report(failures)


def report(failures):
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__.strip().splitlines()[-2])
    if not os.environ.get("WITH_DISPLAY_DPI"):
        sys.exit("jalv_check: run on a private display (WITH_DISPLAY_DPI set): it types on the focused window")
    sys.exit(main(os.path.abspath(sys.argv[1]), sys.argv[2], os.path.abspath(sys.argv[3])))
