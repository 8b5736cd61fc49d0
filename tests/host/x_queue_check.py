#!/usr/bin/env python3
"""No X event waits in Xlib's own queue: the Standalone closes on a close
request, and its IN switch takes a click, that arrived while it was waiting
for a reply from the X server.

An idle editor asks the server for the pointer's position on timers. The check
pauses the server (SIGSTOP) while the Standalone is idle, sends its window
WM_DELETE_WINDOW, and resumes the server a moment later: the application,
blocked in its pointer query, then reads the reply and the close request in
one go, and must act on the request without any further event. Without a
window manager and with a still pointer, nothing else would ever arrive. The
same with a click on the IN switch, typed through XTEST behind the paused
server: the switch must show the change.

The check runs its own virtual X server (it must pause it), with no window
manager; vedodu-snapshot renders the editor it looks for in the window.
usage: x_queue_check.py PATH-TO-STANDALONE PATH-TO-VEDODU-SNAPSHOT [ROUNDS]"""

import ctypes
import ctypes.util
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import screen
from processes import stop

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import pngfile  # noqa: E402

# The IN switch's centre in the 720 x 320 editor.
IN_SWITCH = (649, 30)


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def xlib():
    x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x11


def start_server(scratch):
    """A private Xvfb: (process, display name), once it has said it is ready."""
    read_end, write_end = os.pipe()
    for number in range(170, 240):
        server = subprocess.Popen(["Xvfb", ":%d" % number, "-displayfd", str(write_end), "-screen", "0",
                                   "1280x800x24", "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=scratch)
        deadline = time.monotonic() + 20
        answer = b""
        os.set_blocking(read_end, False)
        while time.monotonic() < deadline and server.poll() is None and not answer.endswith(b"\n"):
            try:
                answer += os.read(read_end, 16)
            except BlockingIOError:
                time.sleep(0.05)
        if answer.strip():
            os.close(write_end)
            os.close(read_end)
            return server, ":" + answer.decode().strip()
        server.kill()
        server.wait()
    os.close(write_end)
    os.close(read_end)
    return None, None


def vedodu_window(env):
    """The id of the top-level window named Vedodu, once it is at least editor-sized, or None."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True,
                          timeout=10).stdout
    for line in tree.splitlines():
        match = re.search(r'(0x[0-9a-f]+) "Vedodu":.*?\s(\d+)x(\d+)[+-]', line)
        if match and int(match.group(2)) >= 720 and int(match.group(3)) >= 320:
            return int(match.group(1), 16)
    return None



def one_round(app, server, env, scratch, x11, index):
    """Starts the Standalone, lets it idle, and closes it behind a paused server: None, or what went wrong."""
    log = open(os.path.join(scratch, "app-%d.log" % index), "w")
    proc = subprocess.Popen([app], env=env, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                            cwd=scratch)
    display = None
    try:
        deadline = time.monotonic() + 30
        window = None
        while window is None and proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.2)
            window = vedodu_window(env)
        if window is None:
            return "no Vedodu window appeared"

        # Idle: the meter at rest, only the pointer queries on timers left.
        time.sleep(2.0)

        display = x11.XOpenDisplay(env["DISPLAY"].encode())
        if not display:
            return "the check could not open the display"
        protocols = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        delete = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        x11.XSync(display, 0)

        event = _XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = protocols
        event.xclient.format = 32
        event.xclient.data[0] = delete
        event.xclient.data[1] = 0  # CurrentTime

        server.send_signal(signal.SIGSTOP)
        try:
            # The request waits in the socket until the server runs again,
            # while the application blocks in its next pointer query.
            x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
            x11.XFlush(display)
            time.sleep(0.3)
        finally:
            server.send_signal(signal.SIGCONT)

        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            return "it did not close within 10 s of the close request"
        if proc.returncode != 0:
            return "it closed with status %d" % proc.returncode
        return None
    finally:
        if display:
            x11.XCloseDisplay(display)
        stop(proc)
        log.close()


def click_round(app, reference, server, env, scratch, x11, index):
    """Clicks IN behind a paused server in an idle Standalone: None, or what went wrong."""
    xtst = ctypes.cdll.LoadLibrary(ctypes.util.find_library("Xtst") or "libXtst.so.6")
    xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
    xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    log = open(os.path.join(scratch, "app-%d.log" % index), "w")
    proc = subprocess.Popen([app], env=env, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                            cwd=scratch)
    display = None
    saved_display = os.environ.get("DISPLAY")
    os.environ["DISPLAY"] = env["DISPLAY"]
    try:
        deadline = time.monotonic() + 30
        while vedodu_window(env) is None and proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.2)
        area = screen.window_geometry("Vedodu")
        if area is None:
            return "no Vedodu window appeared"
        time.sleep(2.0)
        at = screen.find(reference, screen.grab(*area))
        if at is None:
            return "the editor is not in the window"
        x, y = area[0] + at[0] + IN_SWITCH[0], area[1] + at[1] + IN_SWITCH[1]
        switch = (x - 27, y - 13, 54, 26)

        display = x11.XOpenDisplay(env["DISPLAY"].encode())
        # The pointer rests on the switch first, so that its hover look is in the picture before.
        xtst.XTestFakeMotionEvent(display, -1, x, y, 0)
        x11.XFlush(display)
        time.sleep(1.0)
        before = screen.grab(*switch)

        server.send_signal(signal.SIGSTOP)
        try:
            xtst.XTestFakeButtonEvent(display, 1, 1, 0)
            xtst.XTestFakeButtonEvent(display, 1, 0, 0)
            x11.XFlush(display)
            time.sleep(0.3)
        finally:
            server.send_signal(signal.SIGCONT)

        deadline = time.monotonic() + 5
        after = before
        while after == before and time.monotonic() < deadline:
            time.sleep(0.2)
            after = screen.grab(*switch)
        if after == before:
            return "the IN switch did not change within 5 s of the click"
        return None
    finally:
        if saved_display is None:
            os.environ.pop("DISPLAY", None)
        else:
            os.environ["DISPLAY"] = saved_display
        if display:
            x11.XCloseDisplay(display)
        stop(proc)
        log.close()


def main(app, snapshot, rounds):
    failures = []
    scratch = tempfile.mkdtemp(prefix="vedodu-xqueue-")
    server = None
    try:
        server, name = start_server(scratch)
        if server is None:
            return report(["no virtual X server could be started"])
        env = dict(os.environ, DISPLAY=name, HOME=scratch, XDG_CONFIG_HOME=os.path.join(scratch, ".config"),
                   OMBRIK_UPDATE_DIR=os.path.join(scratch, "updates"),
                   OMBRIK_UPDATE_FEED="http://127.0.0.1:9/updates.json", no_proxy="*", NO_PROXY="*")
        x11 = xlib()
        # The framework looks these atoms up only if they exist when it
        # starts, as a window manager would have made them; -noreset keeps
        # them after this connection closes.
        display = x11.XOpenDisplay(name.encode())
        if not display:
            return report(["the check could not open its display"])
        for atom in (b"WM_PROTOCOLS", b"WM_DELETE_WINDOW"):
            x11.XInternAtom(display, atom, 0)
        x11.XSync(display, 0)
        x11.XCloseDisplay(display)

        for index in range(rounds):
            began = time.monotonic()
            problem = one_round(app, server, env, scratch, x11, index)
            print("round %d: %s (%.1f s)" % (index + 1, problem or "closed", time.monotonic() - began))
            if problem:
                failures.append("round %d: %s" % (index + 1, problem))

        reference_path = os.path.join(scratch, "editor.png")
        made = subprocess.run([snapshot, reference_path], env=env, capture_output=True, text=True, timeout=60)
        if made.returncode != 0:
            failures.append("vedodu-snapshot failed: %s" % made.stderr)
        else:
            reference = pngfile.pixels(reference_path)
            for index in range(rounds, 2 * rounds):
                began = time.monotonic()
                problem = click_round(app, reference, server, env, scratch, x11, index)
                print("click %d: %s (%.1f s)" % (index - rounds + 1, problem or "IN switched",
                                                 time.monotonic() - began))
                if problem:
                    failures.append("click %d: %s" % (index - rounds + 1, problem))

        for index in range(2 * rounds):
            text = open(os.path.join(scratch, "app-%d.log" % index), errors="replace").read()
            for alarm in ("JUCE Assertion", "Segmentation", "AddressSanitizer", "runtime error"):
                if alarm in text:
                    failures.append("round %d's output mentions %r" % (index + 1, alarm))
    finally:
        stop(server)
        shutil.rmtree(scratch, ignore_errors=True)
    return report(failures)


def report(failures):
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__.strip().splitlines()[-1])
    sys.exit(main(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]),
                  int(sys.argv[3]) if len(sys.argv) == 4 else 5))
