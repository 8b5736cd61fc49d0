#!/usr/bin/env python3
"""Qtractor, Debian's, as the host: a session written by hand (an audio clip
through Vedodu with set port values and no plug-in state) and one saved by
Qtractor itself, on a private JACK dummy server and a private virtual display.

In one Qtractor: the plug-in loads from the build's bundle alone (the
configured plug-in path, a private HOME) and its window titles name it; the
editor opens and draws what vedodu-snapshot draws at the session's values
before anything has played; a value typed into Qtractor's generic form while
the transport is stopped moves the editor's knob; the master output recorded
from JACK while the transport rolls equals vedodu-render's outside Qtractor's
own de-click ramps (a rise as (k/1024)^2 over the first period of 1024 frames,
in steps of four, after the plug-in; a fall over the last period less a
frame, before it: IN off shows both on the dry clip); stopped with signal, the editor's meter is at rest and its
lamp off within a second and a half; a click on the editor's IN reaches the
generic form; each factory preset is found by name in the form and the last
one loads. Saved by Qtractor and reopened in a fresh Qtractor, the values
hold in the session file, the generic form and the editor.

Windows are found by their names and geometry (xwininfo); inside Qtractor's
own windows, whose widgets are not X windows, the plug-in's entry is found by
its green lamp and the form's fields by their white boxes. Qtractor needs the
ALSA sequencer; where /dev/snd/seq is missing, STANDIN (a stand-in with no
ports) is preloaded into Qtractor alone. Every process the check starts is
ended within bounded waits, however the check ends.

usage: qtractor_check.py --format lv2 --plugin BUNDLE --uri URI --tools DIR
                         --recorder RECORDER --standin STANDIN --pictures DIR
       (under scripts/with-display.sh, with WITH_DISPLAY_DPI set for a private display)"""

import argparse
import array
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import uuid

import screen

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import pngfile  # noqa: E402

RATE = 48000
PERIOD = 1024
EDITOR = (720, 320)
TRACK = "Channel"
SET = {"in": 1.0, "drive": 0.7, "iron": 0.55, "air": 0.25}
TYPED_DRIVE = 0.9
PRESETS = ("Console Default", "Gentle Warmth", "Pushed Drum Bus", "Vocal Air", "Bass Iron")
LOADED_PRESET = "Bass Iron"
# Qtractor's de-click fall at the end of a clip that plays: a period less a frame.
FADE_OUT_ABOUT = PERIOD - 1
# Once no block has come for a while the meter falls back with its own
# ballistics, whose steps run on the host's idle calls: a deadline, not the
# time it takes (the check prints that).
METER_REST_SECONDS = 6.0
# Where the windows are put, apart: the main window, the editor, the form.
MAIN_AT, EDITOR_AT, FORM_AT = (0, 290), (1120, 40), (1120, 470)
# The editor's IN switch, in the editor's own layout.
IN_SWITCH = (631, 30)
# The editor's meter (face and needle) and saturation lamp, in its own
# layout; the rest of it shows the controls.
METER = (455, 130, 665, 235)
LAMP = (505, 268, 535, 296)
# The editor draws as vedodu-snapshot to the pixel; a few stray pixels at
# most, where a knob moved by a step is hundreds. The needle is a thin line:
# anywhere clear of its rest it differs in about 560 pixels (its place there
# and at rest), while still settling within a pixel or two of rest it
# differs in about 300, and at rest in 140 (the edges of its shadow).
CONTROLS_APART, NEEDLE_APART, LAMP_APART = 20, 400, 5
# Against the same editor's own picture before any play, a needle at rest is
# where it was to within the quarter of a pixel the meter leaves undrawn,
# which moves an edge pixel by at most 54 in a channel; one a pixel off
# still differs by more in hundreds.
NEEDLE_REST_APART, NEEDLE_REST_TOLERANCE = 20, 64
ALARMS = ("JUCE Assertion", "Segmentation", "AddressSanitizer", "runtime error", "terminate called",
          "Aborted", "core dumped")


def report(failures):
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


def poll(condition, seconds, step=0.2):
    """condition()'s first true value within the time, or its last one."""
    deadline, value = time.monotonic() + seconds, None
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(step)
    return condition()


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


# ---------------------------------------------------------------------------
# The plug-in formats Qtractor hosts: how a session names the plug-in and its
# parameters, and where Qtractor's options look for it.
# ---------------------------------------------------------------------------
class Lv2:
    name = "LV2"
    paths_key = "Lv2Paths"

    def __init__(self, bundle, uri):
        self.bundle, self.uri = bundle, uri
        text = open(os.path.join(bundle, "dsp.ttl"), encoding="utf-8").read()
        self.index = {s: int(i) for i, s in re.findall(r'lv2:index (\d+) ;\s*lv2:symbol "(\w+)"', text)}

    def search_path(self):
        return os.path.dirname(self.bundle)

    def plugin_element(self, values):
        params = "\n".join('      <param index="%d" name="%s">%g</param>' % (self.index[k], k.capitalize(), v)
                           for k, v in values.items())
        return """    <plugin type="LV2">
     <filename>%s</filename>
     <index>0</index>
     <activated>true</activated>
     <params>
%s
     </params>
    </plugin>""" % (self.uri, params)

    def presets(self):
        """{label: {symbol: value}} from the bundle's presets."""
        text = open(os.path.join(self.bundle, "presets.ttl"), encoding="utf-8").read()
        found = {}
        for block in text.split("a pset:Preset")[1:]:
            label = re.search(r'rdfs:label "([^"]+)"', block).group(1)
            found[label] = {s: float(v) for s, v in
                            re.findall(r'lv2:symbol "(\w+)" ;\s*pset:value ([-0-9.eE+]+)', block)}
        return found


FORMATS = {"lv2": Lv2}


def saved_values(session, plugin_format):
    """The parameters' values as a saved session holds them, by symbol."""
    text = open(session, encoding="utf-8").read()
    symbol = {i: s for s, i in plugin_format.index.items()}
    values = {}
    for attributes, value in re.findall(r"<param ([^>]*)>([^<]*)</param>", text):
        index = re.search(r'index="(\d+)"', attributes)
        if index and int(index.group(1)) in symbol:
            values[symbol[int(index.group(1))]] = float(value)
    return values


def close_to(values, expected, tolerance=1e-3):
    return all(abs(values.get(k, -9.0) - v) <= tolerance for k, v in expected.items())


# ---------------------------------------------------------------------------
# Sessions and options.
# ---------------------------------------------------------------------------
def session_xml(plugin_format, clip, frames, values):
    """A session as Qtractor writes them: one stereo audio track on the Master
    bus holding the clip from frame 0, through the plug-in, no plug-in state."""
    return """<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE qtractorSession>
<session version="0.9.31" name="vedodu-check">
 <properties>
  <sample-rate>%d</sample-rate>
  <tempo>120</tempo>
  <ticks-per-beat>960</ticks-per-beat>
  <beats-per-bar>4</beats-per-bar>
  <beat-divisor>2</beat-divisor>
 </properties>
 <devices>
  <audio-engine>
   <audio-bus name="Master" mode="duplex">
    <monitor>false</monitor>
    <channels>2</channels>
    <auto-connect>true</auto-connect>
   </audio-bus>
  </audio-engine>
 </devices>
 <tracks>
  <track name="%s" type="audio">
   <properties>
    <input-bus>Master</input-bus>
    <output-bus>Master</output-bus>
   </properties>
   <state>
    <mute>false</mute>
    <solo>false</solo>
    <record>false</record>
    <monitor>false</monitor>
    <gain>1</gain>
    <panning>0</panning>
   </state>
   <clips>
    <clip name="dry">
     <properties>
      <name>dry</name>
      <start>0</start>
      <offset>0</offset>
      <length>%d</length>
      <gain>1</gain>
      <panning>0</panning>
      <mute>false</mute>
     </properties>
     <audio-clip>
      <filename>%s</filename>
     </audio-clip>
    </clip>
   </clips>
   <plugins>
%s
   </plugins>
  </track>
 </tracks>
</session>
""" % (RATE, TRACK, frames, os.path.basename(clip), plugin_format.plugin_element(values))


def write_options(home, plugin_format):
    """Qtractor's options as a first run leaves them, but with nothing that
    asks (no auto-save to recover, no backups) and the plug-in path set to
    the build's bundle alone."""
    folder = os.path.join(home, ".config", "rncbc.org")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "Qtractor.conf"), "w") as f:
        f.write("[AutoSave]\nEnabled=false\n\n"
                "[Default]\nSessionBackup=false\nAutoMonitor=false\n\n"
                "[Options]\nDisplay\\ConfirmRemove=false\nDisplay\\ConfirmArchive=false\n"
                "Transport\\Metronome=false\nMidi\\Metronome=false\n\n"
                "[Plugins]\n%s=%s\nOpenEditor=true\nQueryEditorType=false\n\n"
                "[Program]\nVersion=0.9.31\n" % (plugin_format.paths_key, plugin_format.search_path()))


# ---------------------------------------------------------------------------
# Audio files: the dry clip (24-bit integers) and the renders (32-bit floats).
# ---------------------------------------------------------------------------
def read_wav(path):
    """(channels, samples as floats interleaved) of a 24-bit or float WAV, as
    libsndfile and the framework read them: integers over 2^23."""
    data = open(path, "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError("%s is not a WAV file" % path)
    at, fmt, samples = 12, None, None
    while at + 8 <= len(data):
        chunk, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        body = data[at + 8:at + 8 + size]
        if chunk == b"fmt ":
            tag, channels, _, _, _, bits = struct.unpack("<HHIIHH", body[:16])
            if tag == 0xFFFE:
                tag = struct.unpack("<H", body[24:26])[0]
            fmt = (tag, channels, bits)
        elif chunk == b"data":
            samples = body
        at += 8 + size + (size & 1)
    tag, channels, bits = fmt
    if tag == 3 and bits == 32:
        out = array.array("f")
        out.frombytes(samples)
    elif tag == 1 and bits == 24:
        out = array.array("f", (int.from_bytes(samples[i:i + 3], "little", signed=True) / 8388608.0
                                for i in range(0, len(samples) - 2, 3)))
    else:
        raise ValueError("%s: format %d, %d bits" % (path, tag, bits))
    return channels, out


def gains(played, reference, frames):
    """played / reference frame by frame, where the reference is loud enough to tell."""
    return [(k, played[2 * k] / reference[2 * k]) for k in frames if abs(reference[2 * k]) > 1e-3]


def compare_played(recorded, reference, label, failures, dry=False):
    """The recording holds the reference frame for frame outside Qtractor's
    de-click ramps: over its first period a rise as (k/period)^2, in steps of
    a few frames, and a fall over about a period at its end (on the dry clip
    from 1 to 0; with the plug-in on, it comes before the plug-in). Both
    interleaved stereo."""
    frames = len(reference) // 2
    first = next((i // 2 for i, v in enumerate(recorded) if v != 0.0), None)
    if first is None:
        failures.append("%s: the recording from JACK is silent" % label)
        return
    probe = 4 * PERIOD
    window = reference[2 * probe:2 * (probe + PERIOD)]
    # Wherever the transport started: a tail of an earlier play may come first.
    start = next((guess for guess in range(len(recorded) // 2 - probe - PERIOD)
                  if recorded[2 * (guess + probe)] == window[0]
                  and recorded[2 * (guess + probe):2 * (guess + probe + PERIOD)] == window), None)
    if start is None:
        failures.append("%s: no part of the recording from JACK is the reference's frames %d..%d"
                        % (label, probe, probe + PERIOD))
        return
    played = recorded[2 * start:2 * (start + frames)]
    if len(played) < len(reference):
        failures.append("%s: the recording ends %d frames into the clip" % (label, len(played) // 2))
        return

    same_until = frames
    while same_until > 0 and played[2 * same_until - 2:2 * same_until] != reference[2 * same_until - 2:2 * same_until]:
        same_until -= 1
    fall = frames - same_until
    middle = (PERIOD, frames - 2 * PERIOD)
    differ = [k for k in range(*middle)
              if played[2 * k] != reference[2 * k] or played[2 * k + 1] != reference[2 * k + 1]]
    rise = gains(played, reference, range(PERIOD))
    law = max(abs(g - (k / float(PERIOD)) ** 2) for k, g in rise)
    falling = gains(played, reference, range(same_until, frames))
    print("%s: the clip starts at frame %d of the recording; %d of its frames %d..%d differ; the first %d "
          "rise as (k/%d)^2 within %.4f; the last %d fall from %.3f to %.4f"
          % (label, start, len(differ), middle[0], middle[1], PERIOD, PERIOD, law, fall,
             falling[0][1] if falling else 1.0, falling[-1][1] if falling else 1.0))
    if differ:
        failures.append("%s: %d frames between %d and %d differ from the reference, the first at %d (%r, not %r)"
                        % (label, len(differ), middle[0], middle[1], differ[0],
                           tuple(played[2 * differ[0]:2 * differ[0] + 2]),
                           tuple(reference[2 * differ[0]:2 * differ[0] + 2])))
    # Steps of 4 frames part from the square law by at most 8 / period.
    if law > 8.0 / PERIOD or any(b[1] < a[1] - 1e-6 for a, b in zip(rise, rise[1:])):
        failures.append("%s: the first %d frames do not rise as (k/%d)^2 (%.4f apart)" % (label, PERIOD, PERIOD, law))
    # Before the plug-in the fall is smeared by its filters: only its length is told.
    if not FADE_OUT_ABOUT // 2 <= fall <= PERIOD or (dry and any(not 0.0 <= g <= 1.0 for _, g in falling)):
        failures.append("%s: the clip's last %d frames differ from the reference, not a fall over about %d"
                        % (label, fall, FADE_OUT_ABOUT))


# ---------------------------------------------------------------------------
# Windows.
# ---------------------------------------------------------------------------
def top_windows():
    """[(id, name, x, y, width, height)] of the named windows on the display."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, timeout=10).stdout
    found = []
    for line in tree.splitlines():
        m = re.match(r'\s*(0x[0-9a-f]+) "(.*)": \(.*\)\s+(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+)', line)
        if m:
            found.append((int(m.group(1), 16), m.group(2), int(m.group(5)), int(m.group(6)),
                          int(m.group(3)), int(m.group(4))))
    return found


def main_window(session_name):
    """Qtractor's main window once it shows the session: its title names the file."""
    return next((w for w in top_windows() if w[1].endswith("Qtractor") and session_name in w[1]), None)


def plugin_windows():
    """(editor, form): the windows Qtractor titles "Vedodu - TRACK", told apart by the editor's size."""
    named = [w for w in top_windows() if w[1].startswith("Vedodu - %s " % TRACK)]
    editor = next((w for w in named if (w[4], w[5]) == EDITOR), None)
    form = next((w for w in named if (w[4], w[5]) != EDITOR and w[4] > 200), None)
    return editor, form


def plugin_entry(window):
    """Where the plug-in's entry in the track's plug-in list is: right of its
    green lamp, the lowest lamp in the left half of the window (the bus's
    icon above it is green too)."""
    x, y, width, height = window[2:]
    picture = screen.grab(x, y, width, height)
    lamp = None
    for row in range(100, height):
        for column in range(width // 2):
            r, g, b = picture[row][column][:3]
            if g >= 250 and r <= 5 and b <= 25:
                lamp = (x + column, y + row)
    return None if lamp is None else (lamp[0] + 30, lamp[1])


def white_boxes(picture, min_width=30, min_height=12):
    """(left, top, right, bottom) of the white fields in a picture of a form:
    the preset's name and the parameters' number boxes. A field's text
    breaks its rows' runs of white on the left, never its right edge."""
    boxes = []
    for row_index, row in enumerate(picture):
        column = 0
        while column < len(row):
            if row[column][:3] != (255, 255, 255):
                column += 1
                continue
            end = column
            while end < len(row) and row[end][:3] == (255, 255, 255):
                end += 1
            if end - column >= min_width:
                box = next((b for b in boxes if b[3] >= row_index - 3 and abs(b[2] - end) <= 1), None)
                if box is None:
                    boxes.append([column, row_index, end, row_index])
                else:
                    box[0], box[3] = min(box[0], column), row_index
            column = end
    return sorted((tuple(b) for b in boxes if b[3] - b[1] + 1 >= min_height), key=lambda b: (b[1], b[0]))


def differing(shot, reference, meter_only=False, tolerance=3):
    """Pixels of the editor's picture apart from the reference's by more than
    the tolerance in a channel: (outside the meter and the lamp, in the
    meter, in the lamp); with meter_only the first is not counted, quicker."""
    counts = [0, 0, 0]
    for y, (row, wanted) in enumerate(zip(shot, reference)):
        if meter_only and not (METER[1] <= y < METER[3] or LAMP[1] <= y < LAMP[3]):
            continue
        for x, (a, b) in enumerate(zip(row, wanted)):
            if meter_only and not (METER[0] <= x < METER[2] or LAMP[0] <= x < LAMP[2]):
                continue
            if abs(a[0] - b[0]) > tolerance or abs(a[1] - b[1]) > tolerance or abs(a[2] - b[2]) > tolerance:
                if METER[0] <= x < METER[2] and METER[1] <= y < METER[3]:
                    counts[1] += 1
                elif LAMP[0] <= x < LAMP[2] and LAMP[1] <= y < LAMP[3]:
                    counts[2] += 1
                else:
                    counts[0] += 1
    return tuple(counts)


def grab_window(window):
    return screen.grab(*window[2:])


class Checker:
    """One check's processes, files and findings."""

    def __init__(self, args, scratch):
        self.args, self.scratch = args, scratch
        self.format = FORMATS[args.format](args.plugin, args.uri)
        self.failures, self.started = [], []
        self.tools = args.tools
        self.home = os.path.join(scratch, "home")
        os.makedirs(self.home)
        write_options(self.home, self.format)
        env = {k: v for k, v in os.environ.items() if k not in ("LV2_PATH", "CLAP_PATH", "LD_PRELOAD")}
        self.env = dict(env, HOME=self.home, JACK_DEFAULT_SERVER="vedodu-qtractor-" + uuid.uuid4().hex[:12],
                        JACK_NO_AUDIO_RESERVATION="1", XDG_RUNTIME_DIR=os.path.join(scratch, "run"),
                        OMBRIK_UPDATE_DIR=os.path.join(scratch, "updates"),
                        OMBRIK_UPDATE_FEED="http://127.0.0.1:9/updates.json", no_proxy="*", NO_PROXY="*")
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        os.makedirs(args.pictures, exist_ok=True)
        self.references = {}

    def start(self, command, log_name, env=None, **kwargs):
        log = open(os.path.join(self.scratch, log_name), "w")
        kwargs.setdefault("cwd", self.scratch)
        proc = subprocess.Popen(command, env=env or self.env, stdout=log, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL, **kwargs)
        self.started.append(proc)
        return proc

    def tool(self, name):
        return os.path.join(self.tools, name)

    def fail(self, text):
        self.failures.append(text)

    def picture(self, name, picture):
        pngfile.write(os.path.join(self.args.pictures, "qtractor-%s-%s.png" % (self.args.format, name)), picture)

    # -- the editor against vedodu-snapshot -------------------------------
    def reference(self, values):
        """The editor as vedodu-snapshot draws it at those values, meter at rest."""
        key = tuple(sorted(values.items()))
        if key not in self.references:
            path = os.path.join(self.scratch, "reference-%d.png" % len(self.references))
            command = [self.tool("vedodu-snapshot"), path, "--in", "on" if values["in"] >= 0.5 else "off",
                       "--drive", repr(values["drive"]), "--iron", repr(values["iron"]), "--air", repr(values["air"])]
            subprocess.run(command, env=self.env, check=True, stdout=subprocess.DEVNULL, timeout=120)
            self.references[key] = pngfile.pixels(path)
        return self.references[key]

    def editor_state(self, values, seconds, name, until, meter_only=False, began=None, reference=None,
                     tolerance=3):
        """(differing pixels (controls, meter, lamp) against the reference
        (vedodu-snapshot's at the values unless given), seconds from began to
        the picture) once until(counts) holds, or the last within the time;
        the last picture is kept as NAME and in self.last_shot."""
        reference = self.reference(values) if reference is None else reference
        began = time.monotonic() if began is None else began
        counts, shot, taken = None, None, began
        deadline = began + seconds
        while True:
            editor, _ = plugin_windows()
            if editor is not None and (editor[4], editor[5]) == EDITOR:
                taken = time.monotonic()
                shot = grab_window(editor)
                counts = differing(shot, reference, meter_only, tolerance)
                if until(counts):
                    break
            if time.monotonic() >= deadline:
                break
            time.sleep(0.05)
        if shot is not None:
            self.picture(name, shot)
        self.last_shot = shot
        return counts or (-1, -1, -1), taken - began

    def still_meter(self, seconds):
        """A picture of the editor whose meter and lamp are as in the picture
        taken a moment before, or None if they do not hold still in time."""
        deadline = time.monotonic() + seconds
        previous = None
        while time.monotonic() < deadline:
            editor, _ = plugin_windows()
            if editor is not None and (editor[4], editor[5]) == EDITOR:
                shot = grab_window(editor)
                if previous is not None and differing(shot, previous, meter_only=True, tolerance=0)[1:] == (0, 0):
                    return shot
                previous = shot
            time.sleep(0.3)
        return None

    def editor_controls(self, values, seconds, name):
        """Whether the editor's controls show the values within the time; (yes, counts, seconds)."""
        counts, took = self.editor_state(values, seconds, name, lambda c: c[0] <= CONTROLS_APART)
        return 0 <= counts[0] <= CONTROLS_APART, counts, took

    # -- Qtractor ------------------------------------------------------------
    def qtractor(self, session, log_name):
        """Qtractor on the session, its main window, or None."""
        env = dict(self.env)
        if not os.path.exists("/dev/snd/seq"):
            env["LD_PRELOAD"] = self.args.standin
        proc = self.start(["qtractor", session], log_name, env=env, cwd=os.path.dirname(session))
        name = os.path.basename(session)
        window = poll(lambda: main_window(name), 60, step=0.5)
        if window is None:
            self.fail("Qtractor showed no main window for %s: %s" % (name, self.log(log_name)[-1500:]))
            return proc, None
        # The session's engine connects its ports once it has opened.
        if not poll(lambda: "Qtractor:Master/out_2" in self.jack_ports(), 30):
            self.fail("Qtractor's master bus is not on the JACK server")
            return proc, None
        return proc, self.place(window, MAIN_AT, lambda: main_window(name))

    def place(self, window, at, find):
        """The window once the window manager has moved it to at, or where it stays."""
        for _ in range(3):
            screen.move_window(window[0], *at)
            moved = poll(lambda: (lambda w: w if w is not None and tuple(w[2:4]) == at else None)(find()), 5)
            if moved:
                return moved
        return find() or window

    def log(self, name):
        return open(os.path.join(self.scratch, name), errors="replace").read()

    def jack_ports(self):
        return subprocess.run(["jack_lsp"], env=self.env, capture_output=True, text=True, timeout=20).stdout

    def open_plugin_windows(self, window):
        """Opens the editor (a double click on the plug-in's entry) and the
        generic form (the same with Ctrl held); (editor, form) once both show."""
        entry = plugin_entry(window)
        if entry is None:
            self.fail("no plug-in entry with a lit lamp in the track's plug-in list")
            return None, None
        for modifiers, which in (((), 0), (("Control_L",), 1)):
            for _ in range(3):
                screen.activate(window[0])
                time.sleep(0.3)
                screen.click(*entry, count=2, modifiers=modifiers)
                if poll(lambda: plugin_windows()[which], 10):
                    break
        editor, form = plugin_windows()
        if editor is None or form is None:
            self.fail("a double click on the plug-in's entry did not open the editor and the form: %r"
                      % [w[1:] for w in top_windows()])
            return None, None
        editor = self.place(editor, EDITOR_AT, lambda: plugin_windows()[0])
        form = self.place(form, FORM_AT, lambda: plugin_windows()[1])
        return editor, form

    def form_fields(self, form):
        """(the preset's name box, [the number boxes top to bottom]) in the generic form."""
        picture = grab_window(form)
        boxes = white_boxes(picture)
        width = form[4]
        preset = next((b for b in boxes if b[0] < width // 3), None)
        numbers = [b for b in boxes if b[2] > width * 2 // 3 and b is not preset]
        return preset, numbers

    def type_into(self, form, box, text):
        """Replaces what a field of the form holds with text, then Return."""
        screen.activate(form[0])
        time.sleep(0.3)
        screen.click(form[2] + (box[0] + box[2]) // 2 - 10, form[3] + (box[1] + box[3]) // 2)
        time.sleep(0.2)
        screen.key("a", ("Control_L",))
        screen.type_keys(text + "\n")

    def choose_preset(self, form, box, name):
        """Opens the form's preset list (F4 on its box), finds the name by typing it, takes it (Return)."""
        screen.activate(form[0])
        time.sleep(0.3)
        screen.click(form[2] + (box[0] + box[2]) // 2, form[3] + (box[1] + box[3]) // 2)
        time.sleep(0.2)
        screen.key("F4")
        time.sleep(0.5)
        screen.type_keys(name)
        time.sleep(0.2)
        screen.key("Return")

    def transport(self, window, keys):
        """Types the main window's transport shortcuts (Space plays and stops, Backspace goes back)."""
        screen.activate(window[0])
        time.sleep(0.3)
        for name in keys:
            screen.key(name)
            time.sleep(0.1)

    def record(self, window, seconds, name):
        """The master bus recorded from JACK while the transport rolls from the start."""
        path = os.path.join(self.scratch, name + ".f32")
        recorder = subprocess.Popen([self.args.recorder, path, str(seconds), "Qtractor:Master/out_1",
                                     "Qtractor:Master/out_2"], env=self.env, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, text=True)
        self.started.append(recorder)
        line = recorder.stdout.readline()
        if "recording" not in line:
            stop(recorder)
            self.fail("the recorder did not start: %s" % line)
            return None
        self.transport(window, ["BackSpace", "space"])
        try:
            recorder.wait(timeout=seconds + 30)
        except subprocess.TimeoutExpired:
            stop(recorder)
        self.transport(window, ["space"])
        if recorder.returncode != 0 or not os.path.exists(path):
            self.fail("the recorder failed: %s" % recorder.stdout.read())
            return None
        recorded = array.array("f")
        recorded.frombytes(open(path, "rb").read())
        return recorded

    def save(self, window, session):
        """Qtractor's File Save, once the file on disk changes."""
        before = os.stat(session).st_mtime_ns if os.path.exists(session) else 0
        for _ in range(3):
            screen.activate(window[0])
            time.sleep(0.3)
            screen.key("s", ("Control_L",))
            if poll(lambda: os.path.exists(session) and os.stat(session).st_mtime_ns != before, 10):
                time.sleep(0.5)
                return True
        return False



def run(c):
    scratch = c.scratch
    jack = c.start(["jackd", "--no-realtime", "--sync", "-d", "dummy", "-r", str(RATE), "-p", str(PERIOD)],
                   "jackd.log")
    ready = subprocess.run(["jack_wait", "-w", "-t", "15"], env=c.env, capture_output=True, timeout=30)
    if ready.returncode != 0 or jack.poll() is not None:
        return c.failures + ["the private JACK server did not start"]

    sessions = os.path.join(scratch, "sessions")
    os.makedirs(sessions)
    clip = os.path.join(sessions, "dry.wav")
    subprocess.run([c.tool("vedodu-demo"), clip], env=c.env, check=True, stdout=subprocess.DEVNULL, timeout=120)
    channels, dry = read_wav(clip)
    if channels != 2:
        return c.failures + ["vedodu-demo wrote %d channels, not 2" % channels]
    frames = len(dry) // 2
    by_hand = os.path.join(sessions, "by-hand.qts")
    with open(by_hand, "w") as f:
        f.write(session_xml(c.format, clip, frames, SET))
    presets = c.format.presets()
    if sorted(presets) != sorted(PRESETS):
        c.fail("the bundle's presets are %s" % sorted(presets))

    proc, window = c.qtractor(by_hand, "qtractor-first.log")
    if window is None:
        return c.failures
    editor, form = c.open_plugin_windows(window)
    if editor is None or form is None:
        return c.failures
    print("Qtractor shows %r and %r" % (editor[1], form[1]))

    # Before anything has played, the editor shows the session's values.
    shown, counts, _ = c.editor_controls(SET, 10, "editor-before-play")
    print("the editor before any play: %d pixels apart from the snapshot at the session's values "
          "(%d in the meter, %d in the lamp)" % counts)
    if not shown:
        c.fail("before any play the editor does not show the session's values (%d pixels apart)" % counts[0])
    # What this editor shows at rest, in this host, once its needle has come
    # down from where a new meter starts: the meter after a stop must come
    # back to it.
    at_rest = c.still_meter(10)
    if at_rest is None:
        c.fail("before any play the editor's needle does not come to rest")

    preset_box, numbers = c.form_fields(form)
    c.picture("form-first", grab_window(form))
    if preset_box is None or len(numbers) != 3:
        c.fail("the generic form's fields were not found: preset %s, number boxes %s" % (preset_box, numbers))
        return c.failures

    # DRIVE typed into the form while stopped: the editor's knob follows.
    c.type_into(form, numbers[0], "%g" % TYPED_DRIVE)
    typed = dict(SET, drive=TYPED_DRIVE)
    shown, counts, took = c.editor_controls(typed, 5, "editor-form-drive")
    print("DRIVE %g typed into the form, stopped: the editor's controls %d pixels apart from the snapshot "
          "after %.1f s" % (TYPED_DRIVE, counts[0], took))
    if not shown:
        c.fail("DRIVE typed into the generic form while stopped does not move the editor's knob "
               "(%d pixels apart after %.1f s)" % (counts[0], took))

    # Played through: vedodu-render's output, outside Qtractor's fades.
    rendered = os.path.join(scratch, "rendered.wav")
    subprocess.run([c.tool("vedodu-render"), clip, rendered, "--drive", repr(TYPED_DRIVE), "--iron", repr(SET["iron"]),
                    "--air", repr(SET["air"]), "--block", str(PERIOD), "--bits", "float", "--quiet"],
                   env=c.env, check=True, timeout=120)
    seconds = frames / float(RATE) + 2.0
    recorded = c.record(window, seconds, "played-in-on")
    if recorded is not None:
        compare_played(recorded, read_wav(rendered)[1], "IN on, DRIVE %g" % TYPED_DRIVE, c.failures)

    # Stopped with signal: the meter falls back and the lamp goes out.
    c.transport(window, ["BackSpace", "space"])
    time.sleep(3.0)
    counts, _ = c.editor_state(typed, 0.1, "editor-playing", lambda c: True)
    print("playing, the editor's meter is %d pixels and its lamp %d apart from the picture at rest" % counts[1:])
    if counts[1] <= NEEDLE_APART:
        c.fail("while the clip plays the editor's needle stays at rest")
    c.transport(window, ["space"])
    resting = lambda counts: 0 <= counts[1] <= NEEDLE_REST_APART and 0 <= counts[2] <= LAMP_APART
    counts, took = c.editor_state(typed, METER_REST_SECONDS, "editor-after-stop", resting, meter_only=True,
                                  began=time.monotonic(), reference=at_rest, tolerance=NEEDLE_REST_TOLERANCE)
    print("stopped with signal: after %.1f s the meter is %d pixels and the lamp %d apart from the picture "
          "at rest" % (took, counts[1], counts[2]))
    if at_rest is None or not resting(counts):
        c.fail("%.1f s after the transport stopped with signal the needle is not at rest or the lamp is lit "
               "(%d and %d pixels apart from the editor at rest)" % (took, counts[1], counts[2]))

    # IN clicked in the editor reaches the form.
    form_before = grab_window(form)
    screen.click(editor[2] + IN_SWITCH[0], editor[3] + IN_SWITCH[1])
    # Away from the switch, which lights under the pointer.
    screen.move_pointer(editor[2] - 40, editor[3] + EDITOR[1] + 40)
    off = dict(typed, **{"in": 0.0})
    shown, counts, _ = c.editor_controls(off, 5, "editor-in-off")
    if not shown:
        c.fail("the editor does not show IN off after the click on it (%d pixels apart)" % counts[0])
    # Above the DRIVE label: the In row (the form's focus may move too).
    in_row = lambda: [y for y, (a, b) in enumerate(zip(form_before, grab_window(form)))
                      if a != b and y < numbers[0][1] - 30]
    rows = poll(in_row, 5)
    c.picture("form-in-off", grab_window(form))
    print("after the click on IN the form changed in rows %s" % (rows[:1] + rows[-1:]))
    if not rows:
        c.fail("the click on the editor's IN did not show in the generic form")

    # IN off: the dry clip with Qtractor's fades.
    recorded = c.record(window, seconds, "played-in-off")
    if recorded is not None:
        compare_played(recorded, dry, "IN off", c.failures, dry=True)

    # The factory presets from the form's list, found by name; the last one stays.
    for name in PRESETS[:-1] + (LOADED_PRESET,):
        c.choose_preset(form, preset_box, name)
        shown, counts, took = c.editor_controls(presets.get(name, {}), 5, "editor-preset")
        if not shown:
            c.fail("the preset %r chosen in the form does not show in the editor (%d pixels apart)"
                   % (name, counts[0]))
    print("the five presets chosen by name in the generic form")
    form_preset = grab_window(form)
    c.picture("form-preset", form_preset)

    if not c.save(window, by_hand):
        c.fail("Qtractor did not save the session on Ctrl+S")
        return c.failures
    saved = saved_values(by_hand, c.format)
    print("Qtractor saved %s; the plug-in's state: %s" % (saved, "yes" if "<configs>" in open(by_hand).read() else "none"))
    expected = presets.get(LOADED_PRESET, {})
    if not close_to(saved, expected):
        c.fail("the session Qtractor saved holds %s, not the %s preset's %s" % (saved, LOADED_PRESET, expected))
    shutil.copy(by_hand, os.path.join(scratch, "saved-by-qtractor.qts"))
    stop(proc)

    # A fresh Qtractor on the session it saved.
    proc, window = c.qtractor(by_hand, "qtractor-second.log")
    if window is None:
        return c.failures
    editor, form = c.open_plugin_windows(window)
    if editor is None or form is None:
        return c.failures
    shown, counts, _ = c.editor_controls(expected, 10, "editor-reopened")
    print("reopened: the editor's controls %d pixels apart from the snapshot at the saved values" % counts[0])
    if not shown:
        c.fail("reopened in a fresh Qtractor the editor does not show the saved values (%d pixels apart)"
               % counts[0])
    # The form as it was when saved, but for where the keyboard is.
    time.sleep(0.5)
    form_again = grab_window(form)
    c.picture("form-reopened", form_again)
    alike = screen.fraction_alike(form_preset, form_again, (0, 0))[0] if len(form_again) == len(form_preset) else 0
    print("reopened: the form %.2f %% alike the one that saved" % (100 * alike))
    if alike < 0.99:
        c.fail("reopened in a fresh Qtractor the generic form differs from the one that saved (%.2f %% alike)"
               % (100 * alike))
    stop(proc)

    for name in ("qtractor-first.log", "qtractor-second.log"):
        text = c.log(name)
        for alarm in ALARMS:
            if alarm in text:
                c.fail("%s mentions %r" % (name, alarm))
    return c.failures


def main():
    parser = argparse.ArgumentParser(usage=__doc__.strip().splitlines()[-3].strip())
    parser.add_argument("--format", choices=sorted(FORMATS), required=True)
    for option in ("--plugin", "--uri", "--tools", "--recorder", "--standin", "--pictures"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    if not os.environ.get("WITH_DISPLAY_DPI"):
        sys.exit("qtractor_check: run on a private display (WITH_DISPLAY_DPI set): it types on the focused window")
    scratch = tempfile.mkdtemp(prefix="vedodu-qtractor-")
    began = time.monotonic()
    checker = None
    try:
        checker = Checker(args, scratch)
        failures = run(checker)
    finally:
        for proc in reversed(checker.started if checker else []):
            stop(proc)
        if os.environ.get("VEDODU_KEEP_SCRATCH"):
            print("scratch kept in %s" % scratch)
        else:
            shutil.rmtree(scratch, ignore_errors=True)
    print("the Qtractor check took %.0f s" % (time.monotonic() - began))
    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
