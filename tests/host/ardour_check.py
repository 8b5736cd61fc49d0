#!/usr/bin/env python3
"""Ardour 7, Debian's, as the host: headless sessions on its dummy back end
(ardour7-lua, with tests/host/ardour/vedodu_session.lua) and its command-line
exporter (ardour7-export).

An LV2 session: Vedodu on a stereo track shows its defaults through Ardour's
controls when inserted, takes other values, and a fresh Ardour reopening the
saved session reads them again; its factory presets are listed and one is
loaded. Exported, the recalled IN off passes the track's signal bit for bit.

Then the same signal through the LV2 on one session and through the VST3 on
another, with the same DRIVE automation, steps played back: the two exports
agree everywhere but next to each step (the processing block that holds it,
and the next, where the filters still remember it), and the steps are heard.

Every Ardour process runs with a HOME of its own in a temporary folder, finds
only the bundles under test (copied there) and is ended within bounded waits.

usage: ardour_check.py LV2_BUNDLE VST3_BUNDLE"""

import array
import glob
import math
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import wave

LUA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ardour", "vedodu_session.lua")

RATE = 48000
SECONDS = 4
FRAMES = RATE * SECONDS
DEFAULTS = {"In": 1.0, "Drive": 0.3, "Iron": 0.3, "Air": 0.3}
RECALLED = {"In": 0.0, "Drive": 0.7, "Iron": 0.55, "Air": 0.25}
STATIC = {"In": 1.0, "Iron": 0.55, "Air": 0.25}
# DRIVE's steps: in the middle of a block, and on whole ticks of the beat time
# Ardour keeps plug-in automation in (12.5 samples at 120 bpm and 48 kHz).
DRIVE_STEPS = [(0, 0.2), (62400, 0.8), (124800, 0.4)]
TOLERANCE = 1e-6
# Ardour's region fades (64 samples) shape either end of the track's signal.
FADE_MARGIN = 256
ALARMS = ("JUCE Assertion", "Segmentation", "AddressSanitizer", "runtime error", "terminate called",
          "[ERROR]", "Aborted", "core dumped")
# Ardour's MIDI name loader, a thread of its own, may still be reading
# Ardour's patch files when a short session script ends, and fails on those
# left as the process exits: a complaint about Ardour's own files, not the
# plug-in's.
EXIT_NOISE = re.compile(r"^.*\[ERROR\]: Error parsing MIDI patch file \S+\.midnam$", re.M)


def alarms_in(output, alarms=ALARMS):
    """The alarms in a program's output, but for Ardour's own noise as it exits."""
    quiet = EXIT_NOISE.sub("", output)
    return [a for a in alarms if a in quiet]


def report(failures):
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


class Ardour:
    """Runs Ardour's programs in the check's own HOME, each in a process group of its own and within a bounded wait."""

    def __init__(self, scratch, lv2_dir, seconds):
        home = os.path.join(scratch, "home")
        updates = os.path.join(scratch, "updates")
        os.makedirs(updates)
        with open(os.path.join(updates, "state.json"), "w") as f:
            f.write('{"enabled": false}\n')
        self.home = home
        self.logs = os.path.join(scratch, "logs")
        os.makedirs(self.logs)
        # Nothing from the caller's environment but PATH: no display, no
        # JACK server, no plug-in paths but the folder under test.
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8",
            "HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"), "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_STATE_HOME": os.path.join(home, ".local", "state"), "TMPDIR": scratch,
            "LV2_PATH": lv2_dir,
            "OMBRIK_UPDATE_FEED": "http://127.0.0.1:9/updates.json", "OMBRIK_UPDATE_DIR": updates,
            "no_proxy": "*", "NO_PROXY": "*"}
        self.runs = 0
        self.deadline = time.monotonic() + seconds

    def run(self, args, name, seconds, stall=None, extra_env=None):
        """(status, output) of one run, status None when the check ended it: after seconds, or when stall is
        (mark, sign, wait) and sign was not in the output wait seconds after mark was."""
        left = self.deadline - time.monotonic()
        if left < 5:
            raise CheckFailed("out of time before %s" % name)
        self.runs += 1
        log_path = os.path.join(self.logs, "%02d-%s.log" % (self.runs, name))
        env = dict(self.env, **(extra_env or {}))
        started = time.monotonic()
        marked = None
        with open(log_path, "w") as log:
            proc = subprocess.Popen(args, env=env, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                    cwd=self.home, start_new_session=True)
            status = None
            while time.monotonic() - started < min(seconds, left):
                try:
                    status = proc.wait(timeout=0.25)
                    break
                except subprocess.TimeoutExpired:
                    pass
                if stall:
                    with open(log_path, errors="replace") as f:
                        text = f.read()
                    if marked is None and stall[0] in text:
                        marked = time.monotonic()
                    if marked is not None and stall[1] not in text and time.monotonic() - marked > stall[2]:
                        break
            if status is None:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait(timeout=10)
        with open(log_path, errors="replace") as f:
            output = f.read()
        print("  %s: %s in %.1f s" % (name, "ended by the check" if status is None else "status %d" % status,
                                       time.monotonic() - started))
        return status, output

    def lua(self, name, *args, seconds=60):
        """The Lua session script's printed lines, as lists of words, from a run that printed "done"."""
        status, output = self.run(["ardour7-lua", LUA] + [str(a) for a in args], name, seconds)
        # Ardour's own complaints reach the same file unbuffered, from other
        # threads, and may start the line a printed one ends.
        lines = [line[line.index("VEDODU "):].split(" ")[1:] for line in output.splitlines() if "VEDODU " in line]
        alarms = alarms_in(output)
        if status is None or ["done"] not in lines or alarms:
            tail = "\n".join(output.splitlines()[-15:])
            raise CheckFailed("ardour7-lua %s did not finish (%s):\n%s" % (name, alarms or status, tail))
        return lines


class CheckFailed(Exception):
    pass


def ardour_lib_dir():
    """Where Ardour's helpers are: the folder ardour7-lua's wrapper script puts on the library path."""
    wrapper = shutil.which("ardour7-lua")
    try:
        text = open(wrapper, errors="replace").read()
        match = re.search(r"ARDOUR_DLL_PATH=(\S+)", text)
        if match:
            return match.group(1)
    except (OSError, TypeError):
        pass
    return "/usr/lib/ardour7"


def index_vst3(ardour, vst3_copy):
    """The class id of the VST3 under test, once Ardour's scanner has put it in the scan cache. Ardour takes
    VST3s from that cache only (headless always, with its GUI unless told to scan at start): its scanner indexes
    the copy in ~/.vst3, the one VST3 folder in this HOME."""
    libs = ardour_lib_dir()
    status, output = ardour.run([os.path.join(libs, "ardour-vst3-scanner"), vst3_copy], "vst3-scan", 60,
                                extra_env={"LD_LIBRARY_PATH": libs})
    caches = glob.glob(os.path.join(ardour.env["XDG_CACHE_HOME"], "ardour7", "vst", "*.v3i"))
    ids = [m for path in caches for m in re.findall(r'<VST3Info uid="(\w+)" name="([^"]*)"',
                                                      open(path, errors="replace").read())]
    print("VST3 scan: status %s, Ardour's cache holds %s" % (status, ids))
    if status != 0 or len(ids) != 1:
        raise CheckFailed("Ardour's VST3 scanner did not index the one VST3 under test:\n" + output[-2000:])
    return ids[0][0]


def lv2_uri(bundle):
    text = open(os.path.join(bundle, "manifest.ttl"), encoding="utf-8").read()
    match = re.search(r"<([^>]+)>\s*a\s+lv2:Plugin", text)
    if match is None:
        raise CheckFailed("no lv2:Plugin in %s/manifest.ttl" % bundle)
    return match.group(1)


def factory_presets(bundle):
    """{uri: (label, {symbol: value})} from the bundle's presets file, if it has one."""
    found = {}
    for path in glob.glob(os.path.join(bundle, "*.ttl")):
        text = open(path, encoding="utf-8").read()
        for match in re.finditer(r"<([^>]+)>\s*a pset:Preset\s*;(.*?)\]\s*\.", text, re.S):
            label = re.search(r'rdfs:label\s+"([^"]*)"', match.group(2))
            ports = re.findall(r'lv2:symbol\s+"(\w+)"\s*;\s*pset:value\s+([-\d.eE]+)', match.group(2))
            if label and ports:
                found[match.group(1)] = (label.group(1), {s: float(v) for s, v in ports})
    return found


def test_signal(path):
    """Four seconds of stereo sines and noise, peaks near -12 dBFS, written as 16-bit WAV; the samples as floats."""
    rng = random.Random(20240613)
    frames = bytearray()
    channels = (array.array("f"), array.array("f"))
    for k in range(FRAMES):
        t = k / RATE
        for c in (0, 1):
            v = (0.12 * math.sin(2 * math.pi * 110 * t + 0.7 * c) + 0.07 * math.sin(2 * math.pi * (1000 + 250 * c) * t)
                 + 0.035 * math.sin(2 * math.pi * 5200 * t) + 0.025 * (2 * rng.random() - 1))
            q = max(-32768, min(32767, int(round(v * 32768))))
            frames += struct.pack("<h", q)
            channels[c].append(q / 32768.0)
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(bytes(frames))
    return channels


def wav_chunks(path):
    """(format tuple, offset of the data, its size) of a RIFF WAV file."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise CheckFailed("%s is not a WAV file" % path)
    at, fmt, found = 12, None, None
    while at + 8 <= len(data):
        cid, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if cid == b"fmt ":
            fmt = struct.unpack("<HHIIHH", data[at + 8:at + 24])
        elif cid == b"data":
            found = (at + 8, min(size, len(data) - at - 8))
        at += 8 + size + (size & 1)
    if fmt is None or found is None:
        raise CheckFailed("%s has no format or no data" % path)
    return fmt, found[0], found[1]


def fill_source(path, samples):
    """Writes the signal into a mono float file of Ardour's own, over its (silent) samples."""
    fmt, offset, size = wav_chunks(path)
    if fmt[0] != 3 or fmt[1] != 1 or fmt[5] != 32 or size != 4 * len(samples):
        raise CheckFailed("%s is not a mono float file of %d frames: format %s, %d bytes"
                          % (path, len(samples), fmt, size))
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(samples.tobytes())


def read_export(path):
    """The two channels of a stereo float WAV export."""
    fmt, offset, size = wav_chunks(path)
    if fmt[0] != 3 or fmt[1] != 2 or fmt[2] != RATE or fmt[5] != 32:
        raise CheckFailed("%s is not stereo float at %d Hz: format %s" % (path, RATE, fmt))
    with open(path, "rb") as f:
        f.seek(offset)
        samples = array.array("f")
        samples.frombytes(f.read(size - size % 8))
    return samples[0::2], samples[1::2]


def db(x):
    return 20 * math.log10(x) if x > 0 else -math.inf


def rms(values):
    return math.sqrt(sum(v * v for v in values) / len(values)) if len(values) else 0.0


def controls(lines, stage):
    return {" ".join(w[2:-1]): float(w[-1]) for w in lines if w[0] == "control" and w[1] == stage}


def check_controls(failures, seen, wanted, what):
    print("%s: %s" % (what, ", ".join("%s %g" % (k, seen[k]) for k in sorted(seen) if k in DEFAULTS)))
    for label, value in wanted.items():
        if label not in seen:
            failures.append("%s: Ardour shows no control %s (it shows %s)" % (what, label, sorted(seen)))
        elif abs(seen[label] - value) > TOLERANCE:
            failures.append("%s: %s reads %.9g, not %g" % (what, label, seen[label], value))


def session_sources(lines, session):
    """The track's two files, as Ardour made them, with the session's range and block size."""
    sources = {int(w[1]): " ".join(w[2:]) for w in lines if w[0] == "source"}
    engine = [w for w in lines if w[0] == "engine"][0]
    span = [w for w in lines if w[0] == "range"][0]
    print("%s: Ardour's %s back end at %s Hz, block %s; session range %s..%s; the track's files %s"
          % (session, engine[1], engine[2], engine[3], span[1], span[2],
             ", ".join(os.path.basename(sources[c]) for c in sorted(sources))))
    if engine[1] != "Dummy" or int(engine[2]) != RATE:
        raise CheckFailed("%s runs on %s at %s Hz, not on the dummy back end at %d Hz"
                          % (session, engine[1], engine[2], RATE))
    if (int(span[1]), int(span[2])) != (0, FRAMES):
        raise CheckFailed("%s's range is %s..%s, not the region's 0..%d" % (session, span[1], span[2], FRAMES))
    return [sources[0], sources[1]], int(engine[3])


def export(ardour, session_dir, name, out):
    """Exports the session as float WAV. Now and then ardour7-export never gets past the start of its export (its
    butler and its main thread wait on each other in Session::start_audio_export); such a run is ended and the
    export run again."""
    tries = 4
    for _ in range(tries):
        status, output = ardour.run(["ardour7-export", "-b", "float", "-o", out, session_dir, name],
                                    "export-" + name, 120, stall=("* Writing", "Exporting", 10))
        alarms = alarms_in(output)
        if alarms:
            raise CheckFailed("ardour7-export of %s: %s\n%s" % (name, alarms, output[-2000:]))
        if status == 0 and os.path.exists(out) and "Exporting" in output:
            return read_export(out)
        print("  the export of %s did not get going (status %s): again" % (name, status))
    raise CheckFailed("ardour7-export of %s did not finish in %d tries" % (name, tries))


def compare(lv2, vst3, steps, block, failures):
    """The two exports sample by sample: within TOLERANCE but near DRIVE's steps. There Ardour hands the LV2 the
    step at its sample, the VST3 takes it from the start of the exporter's block that holds it, and the filters
    carry the difference a little into the next block."""
    windows = [(at - block, at + 2 * block) for at, _ in steps[1:]]
    outside, inside, worst_outside, worst_inside, first, spans = 0, 0, 0.0, 0.0, None, {}
    for c in (0, 1):
        a, b = lv2[c], vst3[c]
        for k in range(min(len(a), len(b))):
            d = abs(a[k] - b[k])
            if d <= TOLERANCE:
                continue
            window = next((w for w in windows if w[0] <= k < w[1]), None)
            if window:
                inside += 1
                worst_inside = max(worst_inside, d)
                lo, hi = spans.get(window, (k, k))
                spans[window] = (min(lo, k), max(hi, k))
            else:
                outside += 1
                worst_outside = max(worst_outside, d)
                first = k if first is None else min(first, k)
    identical = sum(1 for c in (0, 1) for k in range(len(lv2[c])) if lv2[c][k] == vst3[c][k])
    print("LV2 against VST3: %d of %d samples bit for bit equal; beyond %g: %d near the steps (largest %.3g), "
          "%d elsewhere (largest %.3g%s)"
          % (identical, 2 * len(lv2[0]), TOLERANCE, inside, worst_inside, outside, worst_outside,
             "" if first is None else ", the first at sample %d" % first))
    for (lo, hi), (a, b) in sorted(spans.items()):
        print("  the step at sample %d: they differ from sample %d to %d" % (lo + block, a, b))
    if outside:
        lag = shift(lv2, vst3)
        failures.append("the LV2 and VST3 exports differ away from DRIVE's steps: %d samples, by up to %.3g, "
                        "from sample %d%s" % (outside, worst_outside, first,
                                              "" if lag in (None, 0) else
                                              " (the VST3's export is the LV2's moved by %+d samples)" % lag))
    return outside == 0


def shift(a, b):
    """How many samples later than a b runs, when a stretch of the middle says so (None when none matches)."""
    for lag in sorted(range(-4096, 4097), key=abs):
        if all(abs(a[0][k] - b[0][k + lag]) <= TOLERANCE for k in range(FRAMES // 2, FRAMES // 2 + 256)):
            return lag
    return None


def amplitude(values, frequency):
    """The amplitude of one frequency in the values (Goertzel)."""
    w = 2 * math.pi * frequency / RATE
    coefficient, s1, s2 = 2 * math.cos(w), 0.0, 0.0
    for v in values:
        s1, s2 = v + coefficient * s1 - s2, s1
    return 2 * math.sqrt(max(s1 * s1 + s2 * s2 - coefficient * s1 * s2, 0.0)) / len(values)


def heard(channels, dry, steps, block, failures, what):
    """DRIVE's steps are heard: the harder the transformer is driven, the louder the harmonics of the signal's
    110 Hz tone."""
    rows = []
    ends = [at for at, _ in steps[1:]] + [FRAMES - FADE_MARGIN]
    for (at, value), end in zip(steps, ends):
        # Whole tenths of a second: every tone of the signal fills its bins.
        lo = max(at + 2 * block, FADE_MARGIN)
        hi = lo + (end - lo) // (RATE // 10) * (RATE // 10)
        out, inp = channels[0][lo:hi], dry[0][lo:hi]
        tone, second, third = (amplitude(out, f) for f in (110, 220, 330))
        harmonics = db(math.hypot(second, third) / tone)
        rows.append((value, harmonics))
        print("  %s, DRIVE %.2f (samples %d..%d): 220 Hz %.1f dB and 330 Hz %.1f dB from the 110 Hz tone; "
              "RMS %+.2f dB, crest %.2f dB (the dry signal's %.2f dB)"
              % (what, value, lo, hi, db(second / tone), db(third / tone), db(rms(out) / rms(inp)),
                 db(max(abs(v) for v in out) / rms(out)), db(max(abs(v) for v in inp) / rms(inp))))
    ordered = sorted(rows)
    for lower, higher in zip(ordered, ordered[1:]):
        if not higher[1] > lower[1] + 2.0:
            failures.append("%s: the harmonics are %.1f dB at DRIVE %.2f and %.1f dB at DRIVE %.2f: the steps "
                            "are not heard" % (what, higher[1], higher[0], lower[1], lower[0]))


def alive(channels, what, failures):
    values = [v for c in channels for v in c]
    if not all(math.isfinite(v) for v in values):
        failures.append("%s has non-finite samples" % what)
        return
    level = rms(values)
    print("%s: %d frames, RMS %.2f dBFS, peak %.2f dBFS" % (what, len(channels[0]), db(level),
                                                           db(max(abs(v) for v in values))))
    if len(channels[0]) != FRAMES:
        failures.append("%s has %d frames, not the session's %d" % (what, len(channels[0]), FRAMES))
    if level < 10 ** (-40 / 20):
        failures.append("%s is silent (RMS %.1f dBFS)" % (what, db(level)))


def main(lv2_bundle, vst3_bundle):
    failures = []
    started = time.monotonic()
    scratch = tempfile.mkdtemp(prefix="vedodu-ardour-")
    try:
        # Copies of the bundles: Ardour finds these and nothing else, and a
        # build that replaces the originals meanwhile does not change them.
        lv2_dir = os.path.join(scratch, "lv2")
        shutil.copytree(lv2_bundle, os.path.join(lv2_dir, os.path.basename(lv2_bundle)))
        ardour = Ardour(scratch, lv2_dir, 270)
        vst3_copy = os.path.join(ardour.home, ".vst3", os.path.basename(os.path.normpath(vst3_bundle)))
        shutil.copytree(vst3_bundle, vst3_copy)
        uri = lv2_uri(lv2_bundle)
        presets = factory_presets(lv2_bundle)

        vst3_id = index_vst3(ardour, vst3_copy)

        dry = test_signal(os.path.join(scratch, "signal.wav"))
        print("the test signal: %d frames at %d Hz, RMS %.2f dBFS, peak %.2f dBFS"
              % (FRAMES, RATE, db(rms(dry[0] + dry[1])), db(max(abs(v) for v in dry[0] + dry[1]))))

        # The LV2 inserted, set and saved; reopened by a fresh Ardour.
        recall_dir = os.path.join(scratch, "sessions", "recall")
        lines = ardour.lua("create-recall", "create", recall_dir, "recall", "lv2", uri, SECONDS,
                           *("%s=%g" % kv for kv in RECALLED.items()))
        sources, block = session_sources(lines, "the LV2 session")
        check_controls(failures, controls(lines, "inserted"), DEFAULTS, "the LV2 as inserted")
        check_controls(failures, controls(lines, "set"), RECALLED, "the LV2 after setting")
        for path, samples in zip(sources, dry):
            fill_source(path, samples)

        pick = next((p for p in sorted(presets) if all(abs(v - RECALLED.get(s.capitalize(), -1)) > TOLERANCE
                                                        for s, v in presets[p][1].items() if s != "in")), None)
        lines = ardour.lua("open-recall", "open", recall_dir, "recall", presets[pick][0] if pick else "")
        check_controls(failures, controls(lines, "reopened"), RECALLED, "the LV2 reopened")
        listed = {w[1]: " ".join(w[2:]) for w in lines if w[0] == "preset"}
        print("the LV2's presets in Ardour: %s" % ", ".join(sorted(listed.values())))
        if set(listed) != set(presets):
            failures.append("Ardour lists the presets %s, the bundle has %s" % (sorted(listed), sorted(presets)))
        if pick:
            check_controls(failures, controls(lines, "preset"),
                           {s.capitalize(): v for s, v in presets[pick][1].items()},
                           "the LV2 after loading the preset %s" % presets[pick][0])

        # The recalled IN off takes the whole chain out: the export is the
        # track's signal, bit for bit, between the region's fades.
        out = export(ardour, recall_dir, "recall", os.path.join(scratch, "recall.wav"))
        alive(out, "the LV2 session's export", failures)
        changed = [k for c in (0, 1) for k in range(FADE_MARGIN, FRAMES - FADE_MARGIN) if out[c][k] != dry[c][k]]
        print("the LV2 session's export, IN off, against the signal: %d samples differ" % len(changed))
        if changed:
            lag = shift(dry, out)
            failures.append("with IN recalled off, %d samples of the export differ from the track's signal, "
                            "the first at %d%s" % (len(changed), changed[0], "" if lag in (None, 0) else
                                                   " (the export is the signal moved by %+d samples)" % lag))

        # The same DRIVE steps, played back, through the LV2 and the VST3.
        automation = ["%s=%g" % kv for kv in STATIC.items()]
        automation.append("Drive@" + ",".join("%d=%g" % step for step in DRIVE_STEPS))
        probes = ",".join(str(t) for at, _ in DRIVE_STEPS for t in (at - 1, at) if t >= 0)
        exports = {}
        for kind, plugin in (("lv2", uri), ("vst3", vst3_id)):
            where = os.path.join(scratch, "sessions", kind)
            lines = ardour.lua("create-" + kind, "create", where, kind, kind, plugin, SECONDS, *automation)
            sources, block = session_sources(lines, "the %s session" % kind.upper())
            check_controls(failures, controls(lines, "inserted"), DEFAULTS, "the %s as inserted" % kind.upper())
            for path, samples in zip(sources, dry):
                fill_source(path, samples)

            lines = ardour.lua("open-" + kind, "open", where, kind, "", probes)
            check_controls(failures, controls(lines, "reopened"), STATIC, "the %s reopened" % kind.upper())
            drive = [w for w in lines if w[0] == "automation" and w[1] == "Drive"]
            print("the %s's DRIVE automation reopened: %s" % (kind.upper(), drive[0][2:] if drive else None))
            # Each step holds until the sample before the next.
            wanted = {at: v for at, v in DRIVE_STEPS}
            wanted.update({at - 1: DRIVE_STEPS[i - 1][1] for i, (at, _) in enumerate(DRIVE_STEPS) if i})
            seen = {int(t): float(v) for t, v in (p.split("=") for p in drive[0][4].split(","))} if drive else {}
            if not drive or drive[0][2] != "Play" or any(abs(seen.get(t, -1) - v) > TOLERANCE
                                                          for t, v in wanted.items()):
                failures.append("the %s's DRIVE automation, reopened, is not the steps %s played back: %s"
                                % (kind.upper(), DRIVE_STEPS, drive))
            exports[kind] = export(ardour, where, kind, os.path.join(scratch, kind + ".wav"))
            alive(exports[kind], "the %s session's export" % kind.upper(), failures)

        print("block size %d samples: Session:get_block_size() in ardour7-lua, on the dummy back end the exporter "
              "starts with the same defaults" % block)
        compare(exports["lv2"], exports["vst3"], DRIVE_STEPS, block, failures)
        heard(exports["lv2"], dry, DRIVE_STEPS, block, failures, "the LV2's export")
        heard(exports["vst3"], dry, DRIVE_STEPS, block, failures, "the VST3's export")
    except CheckFailed as e:
        failures.append(str(e))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
        print("the check took %.0f s" % (time.monotonic() - started))

    return report(failures)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[-1])
    sys.exit(main(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])))
