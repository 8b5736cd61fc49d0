#!/usr/bin/env python3
"""Ardour 7's GUI, Debian's, as the host, on a private virtual display and
Ardour's dummy back end.

A session made headless (ardour7-lua, with tests/host/ardour/vedodu_session.lua)
holds the LV2 and then the VST3 on one track, each with values of its own.
Ardour opens it with the plug-ins' own editors showing in its plug-in
windows, as a session saved with them open reopens. Each editor draws, pixel
for pixel, what vedodu-snapshot renders at its values; a click on its IN
switch turns it off in the editor and in Ardour's control, read back from the
session Ardour saves on Ctrl+S.

Ardour starts with a HOME of its own holding the files its first-run wizard
and its audio setup leave (the wizard done, the dummy back end shown and
chosen, the engine started without asking, no announcements fetched), and
finds only the bundles under test (copied there). It is ended within bounded
waits however the check ends; the screenshots stay in PICTURE_DIR.

usage: ardour_gui_check.py LV2_BUNDLE VST3_BUNDLE SNAPSHOT_TOOL PICTURE_DIR     (under scripts/with-display.sh,
                                                                                with WITH_DISPLAY_DPI set)"""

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
import xml.etree.ElementTree as ElementTree

import ardour_check
import screen
from processes import poll

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import pngfile  # noqa: E402

# Each plug-in's values: apart from the defaults and from each other, so
# that each editor shows its own.
VALUES = {"lv2": {"Drive": 0.7, "Iron": 0.55, "Air": 0.25}, "vst3": {"Drive": 0.6, "Iron": 0.4, "Air": 0.45}}
TOLERANCE = 1e-6
EDITOR = (720, 320)
# The IN switch's centre in the 720 x 320 editor.
IN_SWITCH = (649, 30)
# Where Ardour is told to put the plug-in windows, one above the other on the 1920 x 1080 display.
PLACES = {"lv2": (0, 0), "vst3": (0, 480)}
# Every place Ardour would fetch from, and its announcements, on a loopback port nothing listens on.
NOWHERE = "http://127.0.0.1:9/"
URL_OPTIONS = ("pingback-url", "tutorial-manual-url", "reference-manual-url", "updates-url", "donate-url",
               "resource-index-url")
# Every pixel within 3 levels of vedodu-snapshot's: DRIVE at 0.71 instead of
# 0.7 moves only 0.05 % of them.
ALIKE = 1.0
# The check's own bound, well inside the test's: every wait on Ardour's GUI ends by then.
SECONDS = 240
_deadline = time.monotonic() + SECONDS
ALARMS = ardour_check.ALARMS + ("Gtk-CRITICAL", "failed to instantiate")


CheckFailed = ardour_check.CheckFailed


# ---------------------------------------------------------------------------
# Ardour's files
# ---------------------------------------------------------------------------

def write_config(home):
    """The files Ardour's first run leaves once its wizard is done and the dummy back end started from its audio
    setup: the wizard's mark (.a7), the settings and the audio setup's state (config), the GUI's settings
    (ui_config). Ardour fills in every setting these do not name with its defaults."""
    folder = os.path.join(home, ".config", "ardour7")
    os.makedirs(folder, exist_ok=True)
    open(os.path.join(folder, ".a7"), "w").close()
    options = [("hide-dummy-backend", "0"), ("try-autostart-engine", "1"), ("discover-plugins-on-start", "0"),
               ("default-session-parent-dir", home), ("periodic-safety-backups", "0")]
    options += [(name, NOWHERE) for name in URL_OPTIONS]
    with open(os.path.join(folder, "config"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<Ardour>\n  <Config>\n')
        for name, value in options:
            f.write('    <Option name="%s" value="%s"/>\n' % (name, value))
        f.write('  </Config>\n  <Extra>\n    <AudioMIDISetup>\n      <EngineStates>\n'
                '        <State backend="None (Dummy)" driver="Normal Speed" device="Silence" input-device="" '
                'output-device="" sample-rate="48000" buffer-size="1024" n-periods="0" input-latency="0" '
                'output-latency="0" lm-input="" lm-output="" active="1" use-buffered-io="0" '
                'midi-option="1 in, 1 out, Silence" lru="1">\n          <MIDIDevices/>\n        </State>\n'
                '      </EngineStates>\n    </AudioMIDISetup>\n  </Extra>\n</Ardour>\n')
    # Ardour 7.3 names its announcements setting with a trailing comma.
    with open(os.path.join(folder, "ui_config"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<Ardour>\n  <UI>\n'
                '    <Option name="check-announcements," value="0"/>\n'
                '    <Option name="hide-splash-screen" value="1"/>\n'
                '    <Option name="show-plugin-scan-window" value="0"/>\n'
                '  </UI>\n</Ardour>\n')


def vedodu_inserts(session_file):
    """(route id, [(kind, processor id), ...]) of the track Signal's Vedodu inserts, in order."""
    root = ElementTree.parse(session_file).getroot()
    route = next((r for r in root.iter("Route") if r.get("name") == "Signal"), None)
    if route is None:
        raise CheckFailed("%s has no track Signal" % session_file)
    found = [(p.get("type"), p.get("id")) for p in route.findall("Processor") if p.get("name") == "Vedodu"]
    return route.get("id"), found


def open_windows_on_load(session_dir, name):
    """Marks the plug-ins' windows open in the session's GUI state, as Ardour saves them when they were open, at
    the check's places."""
    path = os.path.join(session_dir, name + ".ardour")
    tree = ElementTree.parse(path)
    root = tree.getroot()
    route_id, inserts = vedodu_inserts(path)
    if sorted(kind for kind, _ in inserts) != ["lv2", "vst3"]:
        raise CheckFailed("the track holds the inserts %s, not Vedodu's LV2 and VST3" % inserts)
    extra = root.find("Extra")
    if extra is None:
        extra = ElementTree.SubElement(root, "Extra")
    ui = extra.find("UI")
    if ui is None:
        ui = ElementTree.SubElement(extra, "UI")
    for kind, processor_id in inserts:
        x, y = PLACES[kind]
        ElementTree.SubElement(ui, "Window", {"name": "P-%s-%s" % (route_id, processor_id), "visible": "1",
                                              "x-off": str(x), "y-off": str(y), "x-size": "-1", "y-size": "-1",
                                              "custom-ui": "1"})
    tree.write(path, encoding="UTF-8", xml_declaration=True)


def saved_controls(session_file):
    """{kind: {label: value}} of the Vedodu inserts' controls in a session file, and the back end it names."""
    root = ElementTree.parse(session_file).getroot()
    route = next(r for r in root.iter("Route") if r.get("name") == "Signal")
    found = {}
    for p in route.findall("Processor"):
        if p.get("name") == "Vedodu":
            found[p.get("type")] = {c.get("name"): float(c.get("value")) for c in p.iter("Controllable")}
    hints = root.find("EngineHints")
    return found, None if hints is None else hints.get("backend")


# ---------------------------------------------------------------------------
# The display
# ---------------------------------------------------------------------------

def windows():
    """[(id, name, x, y, w, h)] of every named window, from the root's tree."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, timeout=10).stdout
    found = []
    for line in tree.splitlines():
        m = re.search(r'(0x[0-9a-f]+) "(.*)": .*?\s(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+)', line)
        if m:
            found.append((int(m.group(1), 16), m.group(2), int(m.group(5)), int(m.group(6)), int(m.group(3)),
                          int(m.group(4))))
    return found


def plugin_window(kind):
    """Ardour's plug-in window for that kind ("Signal: Vedodu (by ...) [LV2]") as (id, x, y, w, h), or None."""
    tag = "[%s]" % kind.upper()
    for wid, name, x, y, w, h in windows():
        if name.startswith("Signal: Vedodu") and name.endswith(tag) and w >= EDITOR[0] and h >= EDITOR[1]:
            return wid, x, y, w, h
    return None


def main_window():
    """The id of Ardour's main window, named after the session ("gui - Ardour", "*gui - Ardour" unsaved)."""
    return next((wid for wid, name, _, _, _, _ in windows() if name.endswith("gui - Ardour")), None)


def window_manager():
    """The name of the window manager running on the display, or None."""
    def prop(args):
        return subprocess.run(["xprop"] + args, capture_output=True, text=True, timeout=10).stdout

    check = re.search(r"window id # (0x[0-9a-f]+)", prop(["-root", "_NET_SUPPORTING_WM_CHECK"]))
    if check is None:
        return None
    name = re.search(r'= "([^"]*)"', prop(["-id", check.group(1), "_NET_WM_NAME"]))
    return name.group(1) if name else "unnamed"


def activate(window):
    """Raises a window and gives it the keyboard: asks the window manager, as a task bar does, and sets the
    focus too, for a display where no manager answers. Keys typed then reach it."""
    screen.activate(window)
    x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XRaiseWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    # A window gone or not yet shown makes the focus request fail: an X error that Xlib's default handler
    # would end this process for. The keys then go astray and the check says so.
    handler_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
    ignore = handler_type(lambda display, error: 0)
    x11.XSetErrorHandler.argtypes = [handler_type]
    x11.XSetErrorHandler.restype = ctypes.c_void_p
    previous = x11.XSetErrorHandler(ignore)
    display = x11.XOpenDisplay(None)
    try:
        if not display:
            raise CheckFailed("no X display")
        x11.XRaiseWindow(display, window)
        x11.XSetInputFocus(display, window, 2, 0)  # RevertToParent, CurrentTime
        x11.XSync(display, 0)
    finally:
        if display:
            x11.XCloseDisplay(display)
        x11.XSetErrorHandler(ctypes.cast(previous, handler_type) if previous else handler_type())


def park_pointer():
    """The pointer away from every window: no hover look, no tooltip."""
    screen.move_pointer(1919, 1079)


def budget(seconds):
    """seconds, or what is left of the check's time if that is less."""
    return max(0.0, min(seconds, _deadline - time.monotonic()))


def editor_in(kind, reference, seconds):
    """(window, editor's place on screen, share alike, share exactly alike, window's picture) once the plug-in
    window shows the reference, or the last seen after seconds."""
    last = (None, None, 0.0, 0.0, None)
    deadline = time.monotonic() + budget(seconds)
    while time.monotonic() < deadline:
        window = plugin_window(kind)
        if window is not None:
            _, x, y, w, h = window
            shot = screen.grab(x, y, w, h)
            at = screen.find(reference, shot)
            if at is not None:
                alike = screen.fraction_alike(reference, shot, at)[0]
                exact = screen.fraction_alike(reference, shot, at, tolerance=0)[0]
                last = (window, (x + at[0], y + at[1]), alike, exact, shot)
                if alike >= ALIKE:
                    return last
            else:
                last = (window, None, 0.0, 0.0, shot)
        time.sleep(0.5)
    return last


def wait_for(condition, seconds, step=0.25):
    return poll(condition, budget(seconds), step)


# ---------------------------------------------------------------------------
# The check
# ---------------------------------------------------------------------------

def snapshot(tool, path, values, env, in_on=True):
    args = [tool, path, "--in", "on" if in_on else "off"]
    for label, value in values.items():
        args += ["--" + label.lower(), "%g" % value]
    made = subprocess.run(args, env=env, capture_output=True, text=True, timeout=60)
    if made.returncode != 0:
        raise CheckFailed("vedodu-snapshot failed: %s" % made.stderr[-1000:])
    return pngfile.pixels(path)


def save_session(main, session_file):
    """Ctrl+S on Ardour's main window; True once the session file has been written again. Typed before the
    window has the keyboard, the shortcut is lost: again, a few times."""
    before = os.stat(session_file).st_mtime_ns
    for _ in range(4):
        activate(main)
        time.sleep(0.5)
        screen.type_keys("s", ("Control_L",))
        if wait_for(lambda: os.stat(session_file).st_mtime_ns != before, 5):
            # Ardour writes a temporary file and renames it over the session: whole once the name changes.
            return True
    return False


def main(lv2_bundle, vst3_bundle, snapshot_tool, pictures):
    failures = []
    started = time.monotonic()
    scratch = tempfile.mkdtemp(prefix="vedodu-ardour-gui-")
    gui = None
    log = None
    try:
        lv2_dir = os.path.join(scratch, "lv2")
        shutil.copytree(lv2_bundle, os.path.join(lv2_dir, os.path.basename(lv2_bundle)))
        ardour = ardour_check.Ardour(scratch, lv2_dir, SECONDS)
        vst3_copy = os.path.join(ardour.home, ".vst3", os.path.basename(os.path.normpath(vst3_bundle)))
        shutil.copytree(vst3_bundle, vst3_copy)
        vst3_id = ardour_check.index_vst3(ardour, vst3_copy)
        uri = ardour_check.lv2_uri(lv2_bundle)

        session_dir = os.path.join(scratch, "sessions", "gui")
        session_file = os.path.join(session_dir, "gui.ardour")
        ardour.lua("create", "create", session_dir, "gui", "lv2", uri, 1,
                   *("%s=%g" % kv for kv in VALUES["lv2"].items()))
        ardour.lua("insert", "insert", session_dir, "gui", "vst3", vst3_id,
                   *("%s=%g" % kv for kv in VALUES["vst3"].items()))
        open_windows_on_load(session_dir, "gui")
        write_config(ardour.home)

        os.makedirs(pictures, exist_ok=True)
        references = {}
        for kind in ("lv2", "vst3"):
            for in_on in (True, False):
                path = os.path.join(scratch, "%s-%s.png" % (kind, "on" if in_on else "off"))
                references[kind, in_on] = snapshot(snapshot_tool, path, VALUES[kind], ardour.env, in_on)

        # The wrapper script Debian installs, as a user starts it; -a: no announcements.
        env = dict(ardour.env, DISPLAY=os.environ["DISPLAY"])
        log_path = os.path.join(ardour.logs, "ardour-gui.log")
        log = open(log_path, "w")
        park_pointer()
        print("the display's window manager: %s" % (window_manager() or "none"))
        gui_started = time.monotonic()
        gui = subprocess.Popen(["ardour", "-a", session_dir], env=env, stdout=log, stderr=subprocess.STDOUT,
                               stdin=subprocess.DEVNULL, cwd=ardour.home, start_new_session=True)

        if not wait_for(lambda: gui.poll() is not None or (plugin_window("lv2") and plugin_window("vst3")), 90,
                        0.5) or gui.poll() is not None:
            pngfile.write(os.path.join(pictures, "ardour-gui-start.png"), screen.grab(0, 0, 1920, 1080))
            raise CheckFailed("Ardour showed no plug-in windows for the LV2 and the VST3 (it %s); its windows: %s"
                              % ("stopped with status %s" % gui.returncode if gui.poll() is not None else "runs",
                                 [w[1] for w in windows()]))
        print("Ardour's plug-in windows open %.1f s after its start" % (time.monotonic() - gui_started))

        places = {}
        for kind in ("lv2", "vst3"):
            window, at, alike, exact, shot = editor_in(kind, references[kind, True], 20)
            if shot is not None:
                pngfile.write(os.path.join(pictures, "ardour-gui-%s.png" % kind), shot)
            if at is None or alike < ALIKE:
                failures.append("the %s's editor in Ardour's window %s is not what vedodu-snapshot draws at %s "
                                "(%s, %.2f %% alike)" % (kind.upper(), window and window[1:], VALUES[kind],
                                                         "found at %s" % (at,) if at else "not found",
                                                         100.0 * alike))
                continue
            print("the %s's editor: in Ardour's %d x %d plug-in window at (%d, %d), %.3f %% of its pixels as "
                  "vedodu-snapshot draws them at %s (%.3f %% exactly)"
                  % (kind.upper(), window[3], window[4], at[0], at[1], 100.0 * alike, VALUES[kind],
                     100.0 * exact))
            places[kind] = at

        for kind, (x, y) in sorted(places.items()):
            screen.move_pointer(x + IN_SWITCH[0], y + IN_SWITCH[1], press=True)
            park_pointer()
            window, at, alike, exact, shot = editor_in(kind, references[kind, False], 10)
            if shot is not None:
                pngfile.write(os.path.join(pictures, "ardour-gui-%s-in-off.png" % kind), shot)
            if at is None or alike < ALIKE:
                failures.append("after a click on IN the %s's editor does not show IN off (%.2f %% alike)"
                                % (kind.upper(), 100.0 * alike))
            else:
                print("a click on the %s's IN: the editor shows IN off (%.3f %% alike)" % (kind.upper(),
                                                                                        100.0 * alike))

        main_id = main_window()
        if main_id is None or not save_session(main_id, session_file):
            pngfile.write(os.path.join(pictures, "ardour-gui-unsaved.png"), screen.grab(0, 0, 1920, 1080))
            raise CheckFailed("Ardour did not save the session on Ctrl+S (its main window %s; the windows %s; "
                              "the window manager %s)" % (main_id, [w[1] for w in windows()], window_manager()))
        pngfile.write(os.path.join(pictures, "ardour-gui-saved.png"), screen.grab(0, 0, 1920, 1080))
        saved, backend = saved_controls(session_file)
        print("Ardour saved, on its %s back end: %s" % (backend, "; ".join(
            "%s %s" % (kind.upper(), ", ".join("%s %g" % kv for kv in sorted(saved.get(kind, {}).items())))
            for kind in ("lv2", "vst3"))))
        if backend != "Dummy":
            failures.append("Ardour ran on the %s back end, not on the dummy one" % backend)
        for kind in ("lv2", "vst3"):
            wanted = dict(VALUES[kind], In=0.0 if kind in places else 1.0)
            seen = saved.get(kind, {})
            for label, value in wanted.items():
                if label not in seen or abs(seen[label] - value) > TOLERANCE:
                    failures.append("Ardour's %s control %s reads %s, not %g%s"
                                    % (kind.upper(), label, seen.get(label), value,
                                       " after the click on IN" if label == "In" else ""))

        # Saved, Ardour quits on Ctrl+Q without asking.
        activate(main_id)
        time.sleep(0.5)
        screen.type_keys("q", ("Control_L",))
        try:
            gui.wait(timeout=budget(20))
            print("Ardour quit with status %d" % gui.returncode)
        except subprocess.TimeoutExpired:
            failures.append("Ardour did not quit within 20 s of Ctrl+Q")
    except CheckFailed as e:
        failures.append(str(e))
    finally:
        if gui is not None and gui.poll() is None:
            os.killpg(gui.pid, signal.SIGKILL)
            gui.wait(timeout=10)
        if gui is not None:
            # Whatever Ardour left running in its process group.
            try:
                os.killpg(gui.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if log is not None:
            log.close()
            text = open(log.name, errors="replace").read()
            alarms = ardour_check.alarms_in(text, ALARMS)
            if alarms:
                failures.append("Ardour's output mentions %s:\n%s" % (alarms, text[-3000:]))
        shutil.rmtree(scratch, ignore_errors=True)
        print("the check took %.0f s" % (time.monotonic() - started))

    return ardour_check.report(failures)


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__.strip().splitlines()[-2])
    if not os.environ.get("WITH_DISPLAY_DPI"):
        sys.exit("ardour_gui_check: run on a private display (WITH_DISPLAY_DPI set): it clicks and types on it")
    sys.exit(main(*[os.path.abspath(a) for a in sys.argv[1:]]))
