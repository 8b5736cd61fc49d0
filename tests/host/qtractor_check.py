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

With --format clap, Qtractor's own plug-in scanner lists the CLAP (its
name, ports, controls, editor and state); the session holds the plug-in's
state as Qtractor keeps it, the track monitors its (silent) input, since
Qtractor hands a CLAP the host's changes only inside a block, and IN's
automation is armed: the LV2 plays beside it on a bus of its own, at the
same values, and the two recordings are the same bit for bit; the click on
IN comes while the transport rolls, Qtractor records it, and played back
the output is vedodu-render's up to the block it came in and the dry clip
from there, while the editor shows IN on and then off. Qtractor lists no
CLAP's presets.

The check runs in a mount namespace of its own with an empty /dev/shm where
it can: JACK's registry of servers there has room for eight on the whole
machine. The transport is started and stopped through JACK, which Qtractor
follows (see Checker.transport), and the JACK server must then say it rolls
or stands.

Windows are found by their names and geometry (xwininfo); inside Qtractor's
own windows, whose widgets are not X windows, the plug-in's entry is found by
its green lamp and the form's fields by their white boxes. Qtractor needs the
ALSA sequencer; where /dev/snd/seq is missing, STANDIN (a stand-in with no
ports) is preloaded into Qtractor alone. Every process the check starts is
ended within bounded waits, however the check ends.

usage: qtractor_check.py --format lv2|clap --plugin PLUGIN [--uri URI] --tools DIR
                         --recorder RECORDER --standin STANDIN --pictures DIR
                         [--reference-plugin LV2_BUNDLE --reference-uri URI]
       (under scripts/with-display.sh, with WITH_DISPLAY_DPI set for a private display)"""

import argparse
import array
import base64
import ctypes
import ctypes.util
import glob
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
import zlib

import processes
from processes import poll, stop
import screen

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import pngfile  # noqa: E402

RATE = 48000
PERIOD = 1024
EDITOR = (720, 320)
TRACK = "Channel"
# The LV2's track and bus beside a plug-in of another format.
REFERENCE = "Reference"
SET = {"in": 1.0, "drive": 0.7, "iron": 0.55, "air": 0.25}
# A session with the plug-in's state is set by the texts the plug-in shows,
# as a user reads them, in the form's order.
SHOWN = {"in": "On", "drive": "+8.0 dB", "iron": "55 %", "air": "25 %"}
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


# ---------------------------------------------------------------------------
# The plug-in formats Qtractor hosts: how a session names the plug-in and its
# parameters, and where Qtractor's options look for it.
# ---------------------------------------------------------------------------
class Lv2:
    name = "LV2"
    paths_key = "Lv2Paths"
    # Qtractor's form gives the LV2's ports number boxes to type into.
    form_sliders = False
    typed_drive = 0.9
    # Qtractor runs an LV2 on a track only while the transport rolls.
    monitored = False
    # A session of port values alone, with no plug-in state; no automation armed.
    session_state = False
    automation = False

    def __init__(self, bundle, uri):
        self.bundle, self.uri = bundle, uri
        text = open(os.path.join(bundle, "dsp.ttl"), encoding="utf-8").read()
        self.index = {s: int(i) for i, s in re.findall(r'lv2:index (\d+) ;\s*lv2:symbol "(\w+)"', text)}

    def search_path(self):
        return os.path.dirname(self.bundle)

    def plugin_element(self, values, state=None, curves=""):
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

    def listing(self, env):
        """None: Qtractor finds LV2s through lilv, in its own process, with no scanner to ask."""
        return None

    def presets(self):
        """{label: {symbol: value}} from the bundle's presets."""
        text = open(os.path.join(self.bundle, "presets.ttl"), encoding="utf-8").read()
        found = {}
        for block in text.split("a pset:Preset")[1:]:
            label = re.search(r'rdfs:label "([^"]+)"', block).group(1)
            found[label] = {s: float(v) for s, v in
                            re.findall(r'lv2:symbol "(\w+)" ;\s*pset:value ([-0-9.eE+]+)', block)}
        return found


class Clap:
    """Qtractor names a CLAP by its file and its place in the file's factory,
    and its parameters by their place in the plug-in's list (from 0), not by
    their CLAP ids (1 to 4), as it saves them. Its session holds the
    plug-in's state as Qtractor writes it: Qtractor 0.9.31 queues a CLAP's
    parameter values for the next block and drops the queue when its engine
    starts, so a session of values alone opens at the plug-in's defaults."""
    name = "CLAP"
    paths_key = "ClapPaths"
    index = {"in": 0, "drive": 1, "iron": 2, "air": 3}
    # Qtractor's form gives a CLAP's parameters sliders with the plug-in's
    # texts beside them, no boxes: DRIVE is set by End on its slider.
    form_sliders = True
    typed_drive = 1.0
    # Qtractor hands a CLAP the host's changes only inside a block: the
    # track monitors its input (silence), so its plug-ins run while stopped.
    monitored = True
    # The plug-in's state in the session; IN's automation armed to record.
    session_state = True
    automation = True

    def __init__(self, path, _uri=None):
        self.path = path

    def search_path(self):
        return os.path.dirname(self.path)

    def plugin_element(self, values, state=None, curves=""):
        params = "\n".join('      <param index="%d" name="%s">%g</param>' % (self.index[k], k.capitalize(), v)
                           for k, v in values.items())
        configs = ""
        if state is not None:
            # As Qtractor keeps it: base64 of Qt's qCompress (the length, big-endian, then zlib).
            blob = base64.b64encode(struct.pack(">I", len(state)) + zlib.compress(state)).decode()
            configs = '     <configs>\n      <config key="state">%s</config>\n     </configs>\n' % blob
        return """    <plugin type="CLAP">
     <filename>%s</filename>
     <index>0</index>
     <activated>true</activated>
%s     <params>
%s
     </params>
%s    </plugin>""" % (self.path, configs, params, curves)

    def presets(self):
        """None: Qtractor 0.9.31 reads no CLAP's preset discovery, its form lists none."""
        return None

    def listing(self, env):
        """What Qtractor's own plug-in scanner lists for the file (the lines its
        plug-in dialog shows), split at its bars: [type, name, audio in:out,
        MIDI in:out, controls in:out, flags, file, index, id] per plug-in."""
        scanner = next(iter(sorted(glob.glob("/usr/lib/*/qtractor/qtractor_plugin_scan"))), None)
        if scanner is None:
            return []
        out = subprocess.run([scanner], input="CLAP:%s\n" % self.path, env=env, capture_output=True, text=True,
                             timeout=60).stdout
        return [line.split("|") for line in out.splitlines() if line.startswith("CLAP|")]


FORMATS = {"lv2": Lv2, "clap": Clap}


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
def midi_track_bytes(path):
    """The lengths of a standard MIDI file's tracks, [] if it is none."""
    data = open(path, "rb").read() if os.path.exists(path) else b""
    lengths, at = [], 14
    if data[:4] != b"MThd":
        return lengths
    while at + 8 <= len(data) and data[at:at + 4] == b"MTrk":
        length = struct.unpack(">I", data[at + 4:at + 8])[0]
        lengths.append(length)
        at += 8 + length
    return lengths


class Track:
    """One audio track of a session: the clip from frame 0 through one plug-in, out on its own bus."""

    def __init__(self, name, plugin_format, values, state=None, curves="", bus="Master"):
        self.name, self.format, self.values = name, plugin_format, values
        self.state, self.curves, self.bus = state, curves, bus


def session_xml(clip, frames, tracks):
    """A session as Qtractor writes them: stereo audio tracks, each holding
    the clip from frame 0 through its plug-in, on the Master bus or one of
    their own; a track's plug-in state only where given."""
    buses = []
    for bus in dict.fromkeys(t.bus for t in tracks):
        buses.append("""   <audio-bus name="%s" mode="%s">
    <monitor>false</monitor>
    <channels>2</channels>
    <auto-connect>%s</auto-connect>
   </audio-bus>""" % (bus, "duplex" if bus == "Master" else "output", "true" if bus == "Master" else "false"))
    track_elements = []
    for t in tracks:
        track_elements.append("""  <track name="%s" type="audio">
   <properties>
    <input-bus>Master</input-bus>
    <output-bus>%s</output-bus>
   </properties>
   <state>
    <mute>false</mute>
    <solo>false</solo>
    <record>false</record>
    <monitor>%s</monitor>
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
  </track>""" % (t.name, t.bus, "true" if t.format.monitored else "false", frames, os.path.basename(clip),
               t.format.plugin_element(t.values, t.state, t.curves)))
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
%s
  </audio-engine>
 </devices>
 <tracks>
%s
 </tracks>
</session>
""" % (RATE, "\n".join(buses), "\n".join(track_elements))


def armed_curve(sessions, name, index):
    """A plug-in's automation for one parameter, empty and armed to record
    (capture on, play back on): the curve element and the empty standard
    MIDI file Qtractor keeps its points in, one track for the one curve."""
    path = os.path.join(sessions, "armed_curve.mid")
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 1, 1, 960) + b"MTrk" + struct.pack(">I", 4) + b"\x00\xff\x2f\x00")
    return """     <curve-file>
      <filename>%s</filename>
      <current>%d</current>
      <curve-items>
       <curve-item name="%s" index="%d" mode="Hold">
        <type>CONTROLLER</type>
        <channel>0</channel>
        <param>1</param>
        <mode>Hold</mode>
        <process>true</process>
        <capture>true</capture>
        <locked>false</locked>
        <logarithmic>false</logarithmic>
        <color>#ff0000</color>
       </curve-item>
      </curve-items>
     </curve-file>
""" % (os.path.basename(path), index, name, index)


def write_options(home, plugin_formats):
    """Qtractor's options as a first run leaves them, but with nothing that
    asks (no auto-save to recover, no backups), its output on its own
    stdout, and each format's plug-in path set to the build's alone."""
    folder = os.path.join(home, ".config", "rncbc.org")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "Qtractor.conf"), "w") as f:
        f.write("[AutoSave]\nEnabled=false\n\n"
                "[Default]\nSessionBackup=false\nAutoMonitor=false\n\n"
                "[Options]\nDisplay\\StdoutCapture=false\nDisplay\\ConfirmRemove=false\nDisplay\\ConfirmArchive=false\n"
                "Transport\\Metronome=false\nMidi\\Metronome=false\n"
                "Transport\\ContinuePastEnd=true\nTransport\\AutoBackward=false\n\n"
                "[Plugins]\n%sOpenEditor=true\nQueryEditorType=false\n\n"
                "[Program]\nVersion=0.9.31\n"
                % "".join("%s=%s\n" % (f.paths_key, f.search_path()) for f in plugin_formats))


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


def clip_start(recorded, reference, label, failures):
    """The frame of the recording (interleaved stereo) where the reference's
    clip starts, found by a period of it past Qtractor's de-click ramp, or
    None with a failure said. Wherever the transport started: a tail of an
    earlier play may come first."""
    probe = 4 * PERIOD
    window = reference[2 * probe:2 * (probe + PERIOD)]
    start = next((guess for guess in range(len(recorded) // 2 - probe - PERIOD)
                  if recorded[2 * (guess + probe)] == window[0]
                  and recorded[2 * (guess + probe):2 * (guess + probe + PERIOD)] == window), None)
    if start is None:
        failures.append("%s: no part of the recording from JACK is the reference's frames %d..%d"
                        % (label, probe, probe + PERIOD))
    return start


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
    start = clip_start(recorded, reference, label, failures)
    if start is None:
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


def compare_switched(recorded, before, after, label, failures):
    """The recording holds before frame for frame up to a block where the
    automation switched, and after from that block on, outside Qtractor's
    de-click ramps: the frame the switch came at, or None."""
    frames = len(before) // 2
    start = clip_start(recorded, before, label, failures)
    if start is None:
        return None
    played = recorded[2 * start:2 * (start + frames)]
    end = frames - 2 * PERIOD
    if len(played) < 2 * end:
        failures.append("%s: the recording ends %d frames into the clip" % (label, len(played) // 2))
        return None
    switch = next((k for k in range(PERIOD, end) if played[2 * k:2 * k + 2] != before[2 * k:2 * k + 2]), None)
    if switch is None:
        failures.append("%s: the recording holds the first reference throughout: the automation did not play"
                        % label)
        return None
    differ = [k for k in range(switch, end) if played[2 * k:2 * k + 2] != after[2 * k:2 * k + 2]]
    print("%s: the switch comes at frame %d of the clip (%.2f s, %d periods); %d of the frames %d..%d after it "
          "differ from the second reference" % (label, switch, switch / float(RATE), switch // PERIOD,
                                                len(differ), switch, end))
    if switch % PERIOD or differ:
        failures.append("%s: from frame %d, not a block's start, or with %d frames apart from the second "
                        "reference, the first at %r" % (label, switch, len(differ), differ[:1]))
    return switch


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


# Qtractor follows the JACK transport on a timer of 233 ms.
FOLLOWED = 0.6

TRANSPORT_STATES = {0: "stopped", 1: "rolling", 2: "looping", 3: "starting", 4: "net-starting"}


class _JackPosition(ctypes.Structure):
    # The head of jack_position_t: what the check reads of it.
    _fields_ = [("unique_1", ctypes.c_uint64), ("usecs", ctypes.c_uint64), ("frame_rate", ctypes.c_uint32),
                ("frame", ctypes.c_uint32), ("rest", ctypes.c_char * 256)]


class JackTransport:
    """The JACK transport as the server tells the check's one client, kept
    open while the server runs: a client opened for each question would
    register and unregister on the server every time, and Qtractor is told
    of each ("Audio connections change")."""

    def __init__(self, server):
        self._jack = ctypes.cdll.LoadLibrary(ctypes.util.find_library("jack") or "libjack.so.0")
        self._jack.jack_client_open.restype = ctypes.c_void_p
        self._jack.jack_transport_query.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        self._jack.jack_client_close.argtypes = [ctypes.c_void_p]
        self._jack.jack_transport_start.argtypes = [ctypes.c_void_p]
        self._jack.jack_transport_stop.argtypes = [ctypes.c_void_p]
        no_start_server, server_name = 0x01, 0x04
        status = ctypes.c_int(0)
        self._client = self._jack.jack_client_open(b"vedodu-check-transport", no_start_server | server_name,
                                                   ctypes.byref(status), ctypes.c_char_p(server.encode()))

    def query(self, position=False):
        """The state by name ("stopped", "rolling", "starting" and so on),
        with its frame where asked; None without a server."""
        if not self._client:
            return None
        where = _JackPosition()
        state = self._jack.jack_transport_query(self._client, ctypes.byref(where))
        state = TRANSPORT_STATES.get(state, "state %d" % state)
        return (state, where.frame) if position else state

    def start(self):
        """Asks the server to roll (once every slow-sync client is ready)."""
        if self._client:
            self._jack.jack_transport_start(self._client)

    def stop(self):
        if self._client:
            self._jack.jack_transport_stop(self._client)

    def close(self):
        if self._client:
            self._jack.jack_client_close(self._client)
            self._client = None


def active_window():
    """The X id of the window the window manager has given the keyboard, or None."""
    out = subprocess.run(["xprop", "-root", "_NET_ACTIVE_WINDOW"], capture_output=True, text=True, timeout=10).stdout
    found = re.search(r"window id # (0x[0-9a-f]+)", out)
    return int(found.group(1), 16) if found else None


def window_manager():
    """The name of the window manager that runs on the display, or None."""
    root = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True,
                          timeout=10).stdout
    found = re.search(r"window id # (0x[0-9a-f]+)", root)
    if not found:
        return None
    named = subprocess.run(["xprop", "-id", found.group(1), "_NET_WM_NAME"], capture_output=True, text=True,
                           timeout=10).stdout
    name = re.search(r'= "(.*)"', named)
    return name.group(1) if name else None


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


def slider_boxes(picture):
    """(left, top, right, bottom) of the sliders' grooves in a picture of a
    form, top to bottom: rows mostly of the groove's blue and grey."""
    groove = ((56, 161, 227), (217, 217, 217))
    rows = [y for y, row in enumerate(picture) if sum(1 for p in row if tuple(p[:3]) in groove) > len(row) // 3]
    boxes = []
    for y in rows:
        xs = [x for x, p in enumerate(picture[y]) if tuple(p[:3]) in groove]
        if boxes and boxes[-1][3] >= y - 1:
            box = boxes[-1]
            boxes[-1] = (min(box[0], xs[0]), box[1], max(box[2], xs[-1]), y)
        else:
            boxes.append((xs[0], y, xs[-1], y))
    return boxes


def ink(picture, box):
    """The text drawn in a box of a picture, as the set of its dark pixels
    (darker than half way from the box's commonest colour to black) from
    the text's top left corner: the same text in the same font gives the
    same set on any light background."""
    left, top, right, bottom = box
    rows = [row[left:right] for row in picture[top:bottom]]
    light = lambda p: p[0] + p[1] + p[2]
    counts = {}
    for row in rows:
        for p in row:
            counts[light(p)] = counts.get(light(p), 0) + 1
    background = max(counts, key=counts.get) if counts else 0
    dark = [(x, y) for y, row in enumerate(rows) for x, p in enumerate(row) if light(p) < background / 2]
    if not dark:
        return frozenset()
    x0, y0 = min(x for x, _ in dark), min(y for _, y in dark)
    return frozenset((x - x0, y - y0) for x, y in dark)


def text_boxes(picture, width):
    """(left, top, right, bottom) of each row's text in a CLAP's form, top
    to bottom: In, then one per slider, right of the grooves and left of
    the row's controller button; In's row sits above the sliders' at their
    spacing."""
    grooves = slider_boxes(picture)
    if len(grooves) < 2:
        return []
    middles = [(b[1] + b[3]) // 2 for b in grooves]
    middles.insert(0, 2 * middles[0] - middles[1])
    left, right = max(b[2] for b in grooves) + 4, width - 30
    return [(left, m - 10, right, m + 10) for m in middles]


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
        # The LV2 beside the format under test, in the same session, where given.
        self.reference_format = Lv2(args.reference_plugin, args.reference_uri) if args.reference_plugin else None
        self.failures, self.started = [], []
        self.jack = None  # the check's JackTransport while the server runs
        self.tools = args.tools
        self.home = os.path.join(scratch, "home")
        os.makedirs(self.home)
        write_options(self.home, [f for f in (self.format, self.reference_format) if f is not None])
        env = {k: v for k, v in os.environ.items() if k not in ("LV2_PATH", "CLAP_PATH", "LD_PRELOAD")}
        self.env = dict(env, HOME=self.home, JACK_DEFAULT_SERVER="vedodu-qtractor-" + uuid.uuid4().hex[:12],
                        JACK_NO_AUDIO_RESERVATION="1", XDG_RUNTIME_DIR=os.path.join(scratch, "run"),
                        OMBRIK_UPDATE_DIR=os.path.join(scratch, "updates"),
                        OMBRIK_UPDATE_FEED="http://127.0.0.1:9/updates.json", no_proxy="*", NO_PROXY="*")
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        os.makedirs(args.pictures, exist_ok=True)
        self.references = {}

    def start(self, command, log_name, env=None, death=signal.SIGKILL, **kwargs):
        """A process of the check's, its output in log_name: death is its
        signal if the check ends before it (Qtractor, asked to end, may ask
        to save; a JACK server unregisters itself)."""
        log = open(os.path.join(self.scratch, log_name), "w")
        kwargs.setdefault("cwd", self.scratch)
        proc = subprocess.Popen(command, env=env or self.env, stdout=log, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL,
                                preexec_fn=processes.dies_with_check(death, os.getpid()), **kwargs)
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
        if self.format.form_sliders:
            return preset, slider_boxes(picture)
        numbers = [b for b in boxes if b[2] > width * 2 // 3 and b is not preset]
        return preset, numbers

    def set_drive(self, form, box):
        """DRIVE set in the form to the format's typed value: typed into its box, or End on its slider."""
        if not self.format.form_sliders:
            self.type_into(form, box, "%g" % self.format.typed_drive)
            return
        screen.activate(form[0])
        time.sleep(0.3)
        # Near the groove's end, past the handle: a page up, and the keyboard's focus.
        screen.click(form[2] + box[2] - 4, form[3] + (box[1] + box[3]) // 2)
        time.sleep(0.2)
        screen.key("End")

    def click_in(self, editor):
        """A click on the editor's IN, then the pointer away from the switch, which lights under it."""
        screen.click(editor[2] + IN_SWITCH[0], editor[3] + IN_SWITCH[1])
        screen.move_pointer(editor[2] - 40, editor[3] + EDITOR[1] + 40)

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

    def transport(self, window, rolling, seconds=10):
        """Starts the transport from the start, or stops it, as a JACK
        transport master does, through the check's own client: Qtractor
        follows the server, as it does in its default transport mode. The
        server must then say it rolls or stands, or the check fails with every
        state it went through.

        Not by Qtractor's Space: Qtractor changes its own state at once and
        asks the server, which changes at its next cycle, while a timer of
        Qtractor's (every 233 ms) makes Qtractor follow whatever the server
        says: between the two, a stop came back as a start, or a start as a
        stop, in about one run in ten on a busy machine. Asked of the server
        first, Qtractor's timer finds the server already as asked. To roll
        from the start, Qtractor's own play head goes back on its shortcut
        (Backspace, typed once the window manager has given its main window
        the keyboard), which moves the server's too."""
        wanted = "rolling" if rolling else "stopped"
        before = self.jack.query()
        if before != ("stopped" if rolling else "rolling"):
            self.fail("the transport was not to be %s: the JACK server says %s"
                      % ("started" if rolling else "stopped", before))
            return False
        if rolling:
            screen.activate(window[0])
            if not poll(lambda: active_window() == window[0], seconds, step=0.05):
                self.fail("Qtractor's main window (0x%x) did not take the keyboard within %d s to go back to the "
                          "start: the active window is %s" % (window[0], seconds, hex(active_window() or 0)))
                return False
            # Only once the server is there: a roll asked while Qtractor
            # still moves its clips' buffers plays their first periods from
            # where they were.
            screen.key("BackSpace")
            if not poll(lambda: self.jack.query(position=True) == ("stopped", 0), seconds, step=0.05):
                self.fail("Qtractor did not go back to the start on Backspace: the JACK server says %s at frame %s"
                          % self.jack.query(position=True))
                return False
            self.jack.start()
        else:
            self.jack.stop()
        began = time.monotonic()
        # Once the server is as asked, it must stay so for two of Qtractor's
        # follower periods: by then Qtractor has followed it. Following a
        # start, Qtractor moves its play head to the server's, which the
        # server takes as a move while rolling (starting, then rolling
        # again): that is no way back.
        changes, last, reached, back = [], None, None, False
        while time.monotonic() - began < seconds:
            now = self.jack.query()
            if now != last:
                changes.append("%s at +%.3f s" % (now, time.monotonic() - began))
                back = back or reached is not None and (now == "stopped") != (wanted == "stopped")
                last = now
            if now == wanted and reached is None:
                reached = time.monotonic()
            if reached is not None and last == wanted and time.monotonic() - reached >= FOLLOWED:
                break
            time.sleep(0.005)
        if last != wanted or back:
            self.fail("the transport did not %s: %.1f s after it was asked the JACK server says %s (seen: %s)"
                      % ("start" if rolling else "stop", time.monotonic() - began, self.jack.query(),
                         ", ".join(changes)))
            self.picture("transport-not-%s" % wanted, screen.grab(0, 0, 1920, 1080))
            return False
        return True

    def record(self, window, seconds, name, buses=("Master",), during=None):
        """The buses' outputs recorded from JACK for the seconds from when the
        transport rolls from the start (during() runs once it rolls): one
        interleaved stereo recording per bus, or None. The recorder starts
        first and is told to stop the seconds after the server says the
        transport rolls, however long the shortcut took."""
        path = os.path.join(self.scratch, name + ".f32")
        ports = ["Qtractor:%s/out_%d" % (bus, k) for bus in buses for k in (1, 2)]
        started_at = time.monotonic()
        recorder = subprocess.Popen([self.args.recorder, path, str(seconds + 30)] + ports, env=self.env,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                    preexec_fn=processes.dies_with_check(signal.SIGKILL, os.getpid()))
        self.started.append(recorder)
        # JACK's warnings (memory it could not lock) may come first.
        said = []
        while not said or "recording" not in said[-1]:
            said.append(recorder.stdout.readline())
            if not said[-1] or len(said) > 20:
                stop(recorder)
                self.fail("the recorder did not start: %s" % "".join(said))
                return None
        if not self.transport(window, True):
            stop(recorder)
            return None
        rolled_at = time.monotonic()
        if during is not None:
            during()
        time.sleep(max(0.0, seconds - (time.monotonic() - rolled_at)))
        recorder.send_signal(signal.SIGINT)
        try:
            recorder.wait(timeout=30)
        except subprocess.TimeoutExpired:
            stop(recorder)
        self.transport(window, False)
        if recorder.returncode != 0 or not os.path.exists(path):
            self.fail("the recorder failed: %s" % recorder.stdout.read())
            return None
        if time.monotonic() - started_at > seconds + 30:
            self.fail("the recording of %s ran out before the transport had rolled %.0f s" % (name, seconds))
        recorded = array.array("f")
        recorded.frombytes(open(path, "rb").read())
        if len(buses) == 1:
            return recorded
        width = len(ports)
        return [array.array("f", (v for i in range(len(recorded) // width)
                                   for v in recorded[i * width + 2 * b:i * width + 2 * b + 2]))
                for b in range(len(buses))]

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
    # Keys reach only the window the window manager has made active; one
    # still starting on a busy machine manages no window yet.
    if not poll(window_manager, 60, step=0.5):
        return c.failures + ["no window manager runs on the display within 60 s: no window would take the keyboard"]
    jack = c.start(["jackd", "--no-realtime", "--sync", "-d", "dummy", "-r", str(RATE), "-p", str(PERIOD)],
                   "jackd.log", death=signal.SIGTERM)
    ready = subprocess.run(["jack_wait", "-w", "-t", "15"], env=c.env, capture_output=True, timeout=30)
    if ready.returncode != 0 or jack.poll() is not None:
        return c.failures + ["the private JACK server did not start: %s" % c.log("jackd.log").strip()[-2000:]]
    c.jack = JackTransport(c.env["JACK_DEFAULT_SERVER"])

    sessions = os.path.join(scratch, "sessions")
    os.makedirs(sessions)
    clip = os.path.join(sessions, "dry.wav")
    subprocess.run([c.tool("vedodu-demo"), clip], env=c.env, check=True, stdout=subprocess.DEVNULL, timeout=120)
    channels, dry = read_wav(clip)
    if channels != 2:
        return c.failures + ["vedodu-demo wrote %d channels, not 2" % channels]
    frames = len(dry) // 2
    values, state, curves = SET, None, ""
    if c.format.session_state:
        # The plug-in's state at the values its texts name, as any format
        # saves it; the values are the state's.
        state_path = os.path.join(scratch, "set.state")
        subprocess.run([c.tool("vedodu-render"), clip, os.path.join(scratch, "set.wav"), "--drive", SHOWN["drive"],
                        "--iron", SHOWN["iron"], "--air", SHOWN["air"], "--save-state", state_path, "--quiet"],
                       env=c.env, check=True, timeout=120)
        state = open(state_path, "rb").read()
        values = {k: float(v) for k, v in re.findall(rb'<PARAM id="(\w+)" value="([^"]+)"', state)}
        values = {k.decode(): v for k, v in values.items()}
    typed_drive = c.format.typed_drive
    typed = dict(values, drive=typed_drive)
    if c.format.automation:
        curves = armed_curve(sessions, "In", c.format.index["in"])
    tracks = [Track(TRACK, c.format, values, state, curves)]
    buses = ("Master",)
    if c.reference_format is not None:
        # The LV2 at the values the plug-in under test will play with, on a
        # bus of its own; its track first, so that the lowest lit entry in
        # the mixer is the plug-in's under test.
        tracks.insert(0, Track(REFERENCE, c.reference_format, typed, bus=REFERENCE))
        buses += (REFERENCE,)
    by_hand = os.path.join(sessions, "by-hand.qts")
    with open(by_hand, "w") as f:
        f.write(session_xml(clip, frames, tracks))
    presets = c.format.presets()
    if presets is not None and sorted(presets) != sorted(PRESETS):
        c.fail("the bundle's presets are %s" % sorted(presets))
    listing = c.format.listing(c.env)
    if listing is not None:
        print("Qtractor's plug-in scanner lists %s" % ["|".join(entry) for entry in listing])
        # One plug-in, stereo in and out, four controls, its own editor and its state.
        wanted = ["CLAP", "Vedodu", "2:2", "0:0", "4:0"]
        if len(listing) != 1 or listing[0][:5] != wanted or not {"GUI", "EXT"} <= set(listing[0][5].split(",")):
            c.fail("Qtractor's plug-in scanner lists %s, not one %s with GUI and EXT" % (listing, "|".join(wanted)))

    proc, window = c.qtractor(by_hand, "qtractor-first.log")
    if window is None:
        return c.failures
    editor, form = c.open_plugin_windows(window)
    if editor is None or form is None:
        return c.failures
    print("Qtractor shows %r and %r" % (editor[1], form[1]))

    # Before anything has played, the editor shows the session's values.
    shown, counts, _ = c.editor_controls(values, 10, "editor-before-play")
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
    form_first = grab_window(form)
    c.picture("form-first", form_first)
    if preset_box is None or len(numbers) != 3:
        c.fail("the generic form's fields were not found: preset %s, number boxes %s" % (preset_box, numbers))
        return c.failures

    if c.format.form_sliders:
        # The plug-in's own texts beside the sliders, on insert: one in each row.
        texts = [len(ink(form_first, b)) for b in text_boxes(form_first, form[4])]
        print("on insert the form's rows hold texts of %s pixels" % texts)
        if len(texts) != 4 or not all(texts):
            c.fail("on insert the form does not show a text in each of its four rows: %s" % texts)

    # DRIVE set in the form while stopped: the editor's knob follows.
    c.set_drive(form, numbers[0])
    shown, counts, took = c.editor_controls(typed, 5, "editor-form-drive")
    print("DRIVE %g set in the form, stopped: the editor's controls %d pixels apart from the snapshot "
          "after %.1f s" % (typed_drive, counts[0], took))
    if not shown:
        c.fail("DRIVE set in the generic form while stopped does not move the editor's knob "
               "(%d pixels apart after %.1f s)" % (counts[0], took))

    # Played through: vedodu-render's output, outside Qtractor's fades.
    rendered = os.path.join(scratch, "rendered.wav")
    subprocess.run([c.tool("vedodu-render"), clip, rendered, "--drive", repr(typed_drive), "--iron",
                    repr(values["iron"]), "--air", repr(values["air"]), "--block", str(PERIOD), "--bits", "float",
                    "--quiet"],
                   env=c.env, check=True, timeout=120)
    seconds = frames / float(RATE) + 2.0
    recorded = c.record(window, seconds, "played-in-on", buses)
    if recorded is not None and c.reference_format is not None:
        recorded, beside = recorded
        compare_played(beside, read_wav(rendered)[1], "the LV2 beside it", c.failures)
        apart = sum(1 for a, b in zip(recorded, beside) if a != b) + abs(len(recorded) - len(beside))
        print("the %s and the LV2 in the same session: %d of %d samples recorded apart"
              % (c.format.name, apart, len(recorded)))
        if apart:
            c.fail("the %s and the LV2 in the same session play %d samples apart" % (c.format.name, apart))
    if recorded is not None:
        compare_played(recorded, read_wav(rendered)[1], "IN on, DRIVE %g" % typed_drive, c.failures)

    # Stopped with signal: the meter falls back and the lamp goes out. Where
    # a parameter's automation is armed, IN is clicked in the editor while
    # the transport rolls: Qtractor records the gesture.
    off = dict(typed, **{"in": 0.0})
    if not c.transport(window, True):
        return c.failures
    form_before = grab_window(form)
    if c.format.automation:
        time.sleep(1.5)
        c.click_in(editor)
        time.sleep(1.5)
    else:
        time.sleep(3.0)
    playing = off if c.format.automation else typed
    counts, _ = c.editor_state(playing, 0.1, "editor-playing", lambda c: True)
    print("playing, the editor's meter is %d pixels and its lamp %d apart from the picture at rest" % counts[1:])
    if counts[1] <= NEEDLE_APART:
        c.fail("while the clip plays the editor's needle stays at rest")
    c.transport(window, False)
    resting = lambda counts: 0 <= counts[1] <= NEEDLE_REST_APART and 0 <= counts[2] <= LAMP_APART
    counts, took = c.editor_state(playing, METER_REST_SECONDS, "editor-after-stop", resting, meter_only=True,
                                  began=time.monotonic(), reference=at_rest, tolerance=NEEDLE_REST_TOLERANCE)
    print("stopped with signal: after %.1f s the meter is %d pixels and the lamp %d apart from the picture "
          "at rest" % (took, counts[1], counts[2]))
    if at_rest is None or not resting(counts):
        c.fail("%.1f s after the transport stopped with signal the needle is not at rest or the lamp is lit "
               "(%d and %d pixels apart from the editor at rest)" % (took, counts[1], counts[2]))

    # IN clicked in the editor (stopped, where no automation is armed) reaches the form.
    if not c.format.automation:
        c.click_in(editor)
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

    if c.format.automation:
        # The gesture played back: IN on from the start, as the editor shows
        # early on, then off from the block the click came in.
        early = []
        watch = lambda: (time.sleep(0.6), early.append(c.editor_controls(typed, 0.5, "editor-automation-early")))
        recorded = c.record(window, seconds, "played-automation", during=watch)
        if early and not early[0][0]:
            c.fail("playing back the recorded automation, the editor does not show IN on before the click's "
                   "point (%d pixels apart)" % early[0][1][0])
        if recorded is not None:
            compare_switched(recorded, read_wav(rendered)[1], dry, "IN's automation played back", c.failures)
        shown, counts, _ = c.editor_controls(off, 5, "editor-automation-late")
        if not shown:
            c.fail("after the recorded automation played, the editor does not show IN off (%d pixels apart)"
                   % counts[0])
    else:
        # IN off: the dry clip with Qtractor's fades.
        recorded = c.record(window, seconds, "played-in-off")
        if recorded is not None:
            compare_played(recorded, dry, "IN off", c.failures, dry=True)

    # The factory presets from the form's list, found by name; the last one
    # stays. Where the form lists none, the values set above stay.
    if presets is not None:
        for name in PRESETS[:-1] + (LOADED_PRESET,):
            c.choose_preset(form, preset_box, name)
            shown, counts, took = c.editor_controls(presets.get(name, {}), 5, "editor-preset")
            if not shown:
                c.fail("the preset %r chosen in the form does not show in the editor (%d pixels apart)"
                       % (name, counts[0]))
        print("the five presets chosen by name in the generic form")
        expected, what = presets.get(LOADED_PRESET, {}), "the %s preset's" % LOADED_PRESET
    else:
        expected, what = off, "the values set"
    form_preset = grab_window(form)
    c.picture("form-preset", form_preset)

    if not c.save(window, by_hand):
        c.fail("Qtractor did not save the session on Ctrl+S")
        return c.failures
    saved = saved_values(by_hand, c.format)
    print("Qtractor saved %s; the plug-in's state: %s" % (saved, "yes" if "<configs>" in open(by_hand).read() else "none"))
    if not close_to(saved, expected):
        c.fail("the session Qtractor saved holds %s, not %s %s" % (saved, what, expected))
    if c.format.automation:
        # The recorded points, in the file the session names.
        text = open(by_hand, encoding="utf-8").read()
        curve_file = re.search(r"<curve-file>(.*?)</curve-file>", text, re.S)
        curve_file = curve_file.group(1) if curve_file else ""
        named = re.search(r"<filename>([^<]+)</filename>", curve_file)
        items = re.findall(r'<curve-item [^>]*name="([^"]+)"', curve_file)
        events = midi_track_bytes(os.path.join(sessions, named.group(1))) if named else []
        print("Qtractor saved automation for %s in %s: %d bytes of events"
              % (items, named.group(1) if named else None, sum(events)))
        # An empty track holds its end alone, four bytes.
        if "In" not in items or not any(n > 4 for n in events):
            c.fail("the session Qtractor saved holds no recorded automation for IN: %s, tracks of %s bytes"
                   % (items, events))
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
    compared = lambda picture: picture
    if c.format.form_sliders:
        # Left of the texts: Qtractor draws a CLAP's text as the plug-in told
        # it before it handed the plug-in the change, one change late while
        # it runs; a fresh Qtractor asks afresh.
        left_of = text_boxes(form_preset, form[4])[0][0]
        compared = lambda picture: [row[:left_of] for row in picture]
    alike = (screen.fraction_alike(compared(form_preset), compared(form_again), (0, 0))[0]
             if len(form_again) == len(form_preset) else 0)
    print("reopened: the form %.2f %% alike the one that saved" % (100 * alike))
    if alike < 0.99:
        c.fail("reopened in a fresh Qtractor the generic form differs from the one that saved (%.2f %% alike)"
               % (100 * alike))
    if c.format.form_sliders:
        # The plug-in's texts of the saved values: IRON's and AIR's as on
        # insert, In's and DRIVE's, whose values moved, not.
        rows = text_boxes(form_again, form[4])
        same = [ink(form_first, b) == ink(form_again, b) and bool(ink(form_again, b)) for b in rows]
        print("reopened: the form's texts as on insert, In to AIR: %s" % same)
        if same != [False, False, True, True]:
            c.fail("reopened in a fresh Qtractor the form's texts are not those of the saved values "
                   "(as on insert, In to AIR: %s)" % same)
    stop(proc)

    for name in ("qtractor-first.log", "qtractor-second.log"):
        text = c.log(name)
        for alarm in ALARMS:
            if alarm in text:
                c.fail("%s mentions %r" % (name, alarm))
    return c.failures


def main():
    usage = __doc__[__doc__.index("usage: ") + len("usage: "):__doc__.index("\n       (under")]
    parser = argparse.ArgumentParser(usage=usage)
    parser.add_argument("--format", choices=sorted(FORMATS), required=True)
    for option in ("--plugin", "--tools", "--recorder", "--standin", "--pictures"):
        parser.add_argument(option, required=True)
    parser.add_argument("--uri", help="the LV2's URI")
    parser.add_argument("--reference-plugin", help="an LV2 bundle to play beside the plug-in, for the same audio")
    parser.add_argument("--reference-uri")
    args = parser.parse_args()
    if args.format == "lv2" and not args.uri or args.reference_plugin and not args.reference_uri:
        parser.error("an LV2 needs its URI")
    if not os.environ.get("WITH_DISPLAY_DPI"):
        sys.exit("qtractor_check: run on a private display (WITH_DISPLAY_DPI set): it types on the focused window")
    processes.rerun_in_private_shm(__file__)
    # Ended by a signal, the check still ends what it started (its children
    # die with it in any case, see dies_with_check).
    def ended(signum, _frame):
        raise SystemExit("qtractor_check: ended by signal %d" % signum)
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, ended)
    scratch = tempfile.mkdtemp(prefix="vedodu-qtractor-")
    began = time.monotonic()
    checker = None
    try:
        checker = Checker(args, scratch)
        failures = run(checker)
    finally:
        if checker and checker.jack:
            checker.jack.close()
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
