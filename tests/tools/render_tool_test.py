#!/usr/bin/env python3
"""Black-box tests of vedodu-render: real files in, real files out."""

import cmath
import math
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

RENDER = DEMO = None
HERE = os.path.dirname(os.path.abspath(__file__))
STATE_SEEDS = os.path.join(HERE, "..", "..", "fuzz", "corpus", "state")
MAN_PAGE = os.path.join(HERE, "..", "..", "packaging", "vedodu-render.1")


def write_float_wav(path, channels, rate, frames):
    """frames: list of tuples, one value per channel."""
    data = b"".join(struct.pack("<%df" % channels, *f) for f in frames)
    fmt = struct.pack("<HHIIHH", 3, channels, rate, rate * channels * 4, channels * 4, 32)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def read_wav(path):
    """Returns (channels, rate, bits, frames) for PCM or float WAV files."""
    with open(path, "rb") as f:
        raw = f.read()
    assert raw[:4] == b"RIFF" and raw[8:12] == b"WAVE", path
    pos, fmt, data = 12, None, None
    while pos + 8 <= len(raw):
        cid, size = raw[pos:pos + 4], struct.unpack("<I", raw[pos + 4:pos + 8])[0]
        chunk = raw[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            fmt = struct.unpack("<HHIIHH", chunk[:16])
            if fmt[0] == 0xFFFE:  # extensible: the real tag opens the sub-format GUID
                fmt = (struct.unpack("<H", chunk[24:26])[0],) + fmt[1:]
        elif cid == b"data":
            data = chunk
        pos += 8 + size + (size & 1)
    tag, channels, rate, _, align, bits = fmt
    count = len(data) // align
    if tag == 3:
        values = struct.unpack("<%df" % (count * channels), data[:count * align])
    elif bits == 8:
        values = [(v - 128) / 128.0 for v in data[:count * align]]
    elif bits == 16:
        values = [v / 32768.0 for v in struct.unpack("<%dh" % (count * channels), data[:count * align])]
    elif bits == 24:
        values = []
        for i in range(0, count * align, 3):
            v = int.from_bytes(data[i:i + 3], "little", signed=True)
            values.append(v / 8388608.0)
    else:
        raise AssertionError("unexpected format")
    frames = [tuple(values[i * channels:(i + 1) * channels]) for i in range(count)]
    return channels, rate, bits, frames


def envelope(xml, length=None, magic=b"VC2!"):
    """A state block around any XML text."""
    text = xml.encode()
    return magic + struct.pack("<i", len(text) if length is None else length) + text + b"\0"


def fft(values):
    """Radix-2 FFT of a list whose length is a power of two."""
    n = len(values)
    out = [complex(v) for v in values]
    j = 0
    for i in range(1, n):
        bit = n >> 1
        while j & bit:
            j ^= bit
            bit >>= 1
        j |= bit
        if i < j:
            out[i], out[j] = out[j], out[i]
    size = 2
    while size <= n:
        step = cmath.exp(-2j * math.pi / size)
        for start in range(0, n, size):
            w = 1
            for k in range(size // 2):
                a, b = out[start + k], out[start + k + size // 2] * w
                out[start + k], out[start + k + size // 2] = a + b, a - b
                w *= step
        size *= 2
    return out


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


class Chain:
    """float64 model of the console chain, written from its formulas."""

    def __init__(self, rate, drive, iron, air):
        fs = max(rate, 8000.0)
        self.ca = 1 - math.exp(-2 * math.pi * 420 / fs)
        self.cb = 1 - math.exp(-2 * math.pi * 180 / fs)
        self.cair = 1 - math.exp(-2 * math.pi * 11000 / fs)
        self.d, self.r, self.a = drive, iron, air
        self.state = [[0.0, 0.0, 0.0], [0.0, 0.0, 0.0]]

    def run(self, x, ch):
        g, b = 1 + 3 * self.d, 0.1 * self.d
        m = self.state[ch]
        y = (math.tanh(g * x + b) - math.tanh(b)) / g
        m[0] += self.ca * (y - m[0])
        m[1] += self.cb * (y - m[1])
        band = m[0] - m[1]
        z = y + 0.7 * self.r * band + 0.15 * self.r * math.tanh(2 * band)
        m[2] += self.cair * (z - m[2])
        return z + 1.5 * self.a * (z - m[2])


class RenderTool(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.input = self.path("in.wav")
        self.frames = [(0.8 * math.sin(2 * math.pi * 220 * i / 48000),
                        0.5 * math.sin(2 * math.pi * 3000 * i / 48000) + 0.3 * math.sin(i * 0.37))
                       for i in range(4800)]
        write_float_wav(self.input, 2, 48000, self.frames)

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def render(self, *args):
        return subprocess.run([RENDER, *args], capture_output=True, text=True, timeout=120)

    def test_known_settings_match_the_model(self):
        out = self.path("out.wav")
        r = self.render(self.input, out, "--drive", "0.8", "--iron", "0.6", "--air", "0.9", "--block", "256")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("peak", r.stdout)
        self.assertIn("saturation", r.stdout)
        channels, rate, bits, frames = read_wav(out)
        self.assertEqual((channels, rate, bits, len(frames)), (2, 48000, 32, len(self.frames)))
        model = Chain(48000, 0.8, 0.6, 0.9)
        worst = 0.0
        for (l, r_), (ol, or_) in zip(self.frames, frames):
            l32, r32 = struct.unpack("<2f", struct.pack("<2f", l, r_))
            worst = max(worst, abs(model.run(l32, 0) - ol), abs(model.run(r32, 1) - or_))
        self.assertLess(worst, 2e-5)

    def test_in_off_is_bit_exact(self):
        out = self.path("off.wav")
        r = self.render(self.input, out, "--in", "off", "--drive", "1")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(read_wav(out)[3], read_wav(self.input)[3])

    def test_shown_texts_and_plain_values_agree(self):
        a, b = self.path("a.wav"), self.path("b.wav")
        self.assertEqual(self.render(self.input, a, "--iron", "40 %", "--air", "25%", "--quiet").returncode, 0)
        self.assertEqual(self.render(self.input, b, "--iron", "0.4", "--air", "0.25", "--quiet").returncode, 0)
        self.assertEqual(read_wav(a)[3], read_wav(b)[3])

    def test_saved_state_reproduces_the_render(self):
        state, a, b = self.path("s.bin"), self.path("a.wav"), self.path("b.wav")
        r = self.render(self.input, a, "--drive", "+9 dB", "--iron", "0.7", "--save-state", state, "--quiet")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(state, "rb") as f:
            self.assertEqual(f.read(4), b"VC2!")
        self.assertEqual(self.render(self.input, b, "--state", state, "--quiet").returncode, 0)
        self.assertEqual(read_wav(a)[3], read_wav(b)[3])

    def test_refused_and_partial_states(self):
        out = self.path("out.wav")
        defaults = {"IN": "set to its default On", "DRIVE": "set to its default 0.3 (+5.6 dB)",
                    "IRON": "set to its default 0.3 (30 %)", "AIR": "set to its default 0.3 (30 %)"}
        missing = {name: name + ": not in the state; " + text for name, text in defaults.items()}
        refused, partial = {}, {}

        # The fuzz corpus's seeds: refused with the reason, or accepted with one
        # warning per parameter that was assumed.
        seeds = {
            "eight-bytes": "damaged: only 8 bytes, too few for a state",
            "wrong-magic": "not a Vedodu state: it does not begin with \"VC2!\"",
            "negative-length": "damaged: its length field reads -5",
            "lower-case-root": "not a Vedodu state: its root element is <zidavo>",
            "nested-17": "nesting too deep: elements more than 16 levels deep",
            "nested-40000": "nesting too deep: elements more than 16 levels deep",
            "over-1-mib": "too large: its XML text is 1048577 bytes, more than the 1048576 allowed",
            "entity": "document type declared: a state never has one",
            "external-entity": "document type declared: a state never has one",
            "laughs": "document type declared: a state never has one",
            "fresh": [],
            "partial": [missing["IN"], missing["IRON"], missing["AIR"]],
            "length-beyond-data": [missing["IN"], missing["IRON"], missing["AIR"]],
            "param-without-value": [missing["IN"], "DRIVE: no value; " + defaults["DRIVE"],
                                    "IRON: no value; " + defaults["IRON"], missing["AIR"]],
            "not-finite": [missing["IN"], missing["DRIVE"], "IRON: \"nan\" is not a number; read as 0 (0 %)",
                           "AIR: \"inf\" is not a number; read as 0 (0 %)"],
            "non-finite-under-another-tag": [missing["IN"], missing["DRIVE"],
                                             "IRON: \"nan\" is not a number; read as 0 (0 %)",
                                             "AIR: \"inf\" is not a number; read as 0 (0 %)"],
            "long-exponent": None,  # accepted; what it assumes is beside the point
        }
        for name in sorted(os.listdir(STATE_SEEDS)):
            self.assertIn(name, seeds, "a new seed: say what the renderer makes of it")
            with open(os.path.join(STATE_SEEDS, name), "rb") as f:
                data = f.read()
            (refused if isinstance(seeds[name], str) else partial)[name] = (data, seeds[name])

        # And blocks of our own, for the reasons the corpus has no seed for.
        refused.update({
            "empty-file": (b"", "empty"),
            "xml-alone": (b"<Vedodu/>", "not a Vedodu state: XML text alone, without the header"),
            "zero-length": (envelope("<Vedodu/>", 0), "damaged: its length field reads 0"),
            "truncated": (envelope("<Vedodu><PARAM id=\"drive\""),
                          "damaged: its XML is not well-formed (line 1, column 9: unclosed token)"),
            "other-root": (envelope("<Other/>"), "not a Vedodu state: its root element is <Other>"),
            "many-attributes": (envelope("<Vedodu><PARAM id=\"drive\" value=\"1\"" +
                                         "".join(" a%d=\"%d\"" % (i, i) for i in range(63)) + "/></Vedodu>"),
                                "too many attributes: an element has more than 64"),
        })
        partial.update({
            "out-of-range": (envelope("<Vedodu><PARAM id=\"in\" value=\"1\"/><PARAM id=\"drive\" value=\"1\"/>"
                                      "<PARAM id=\"iron\" value=\"7\"/><PARAM id=\"air\" value=\"-2\"/></Vedodu>"),
                             ["IRON: \"7\" is outside 0..1; limited to 1 (100 %)",
                              "AIR: \"-2\" is outside 0..1; limited to 0 (0 %)"]),
            "no-numbers": (envelope("<Vedodu><PARAM id=\"in\" value=\"yes\"/><PARAM id=\"drive\" value=\"1e999\"/>"
                                    "<PARAM id=\"iron\" value=\"0.5\"/><PARAM id=\"air\" value=\"0.5\"/></Vedodu>"),
                           ["IN: \"yes\" is not a number; read as Off",
                            "DRIVE: \"1e999\" is too large to read; read as 0 (+0.0 dB)"]),
        })

        for name, (data, reason) in sorted(refused.items()):
            with open(self.path(name + ".bin"), "wb") as f:
                f.write(data)
        before = sorted(os.listdir(self.dir))
        for name, (data, reason) in sorted(refused.items()):
            state = self.path(name + ".bin")
            for strict in ([], ["--strict-state"]):
                r = self.render(self.input, out, "--state", state, *strict)
                self.assertEqual(r.returncode, 4, name)
                self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                self.assertTrue(r.stderr.startswith("vedodu-render: refused the state file %s: %s" % (state, reason)),
                                r.stderr)
                self.assertEqual(r.stdout, "", name)
                self.assertEqual(sorted(os.listdir(self.dir)), before, name)

        for name, (data, warnings) in sorted(partial.items()):
            state = self.path(name + ".bin")
            with open(state, "wb") as f:
                f.write(data)
            r = self.render(self.input, out, "--state", state, "--quiet")
            self.assertEqual(r.returncode, 0, name + r.stderr)
            self.assertTrue(os.path.exists(out), name)
            os.remove(out)
            lines = r.stderr.splitlines()
            prefix = "vedodu-render: warning: the state file %s: " % state
            self.assertTrue(all(line.startswith(prefix) for line in lines), r.stderr)
            got = [line[len(prefix):] for line in lines]
            if warnings is not None:
                self.assertEqual(got, warnings, name)
            names = [line.split(":")[0] for line in got]
            self.assertEqual(len(names), len(set(names)), "one line per parameter: " + name)

            # --strict-state makes the same warnings a refusal.
            r = self.render(self.input, out, "--state", state, "--strict-state")
            if not got:
                self.assertEqual(r.returncode, 0, name)
                os.remove(out)
                continue
            self.assertEqual(r.returncode, 4, name)
            self.assertEqual(r.stderr.splitlines(),
                             ["vedodu-render: the state file %s: %s" % (state, g) for g in got] +
                             ["vedodu-render: refused the state file %s: accepted only in part, "
                              "and --strict-state is given" % state], name)
            self.assertFalse(os.path.exists(out), name)

        # What the warnings say is what was rendered.
        cases = [("partial", ["--drive", "1"]), ("out-of-range", ["--drive", "1", "--iron", "1", "--air", "0"]),
                 ("no-numbers", ["--in", "off"])]
        for name, plain in cases:
            a, b = self.path("a.wav"), self.path("b.wav")
            self.assertEqual(self.render(self.input, a, "--state", self.path(name + ".bin"), "--quiet").returncode, 0)
            self.assertEqual(self.render(self.input, b, *plain, "--quiet").returncode, 0)
            self.assertEqual(read_wav(a)[3], read_wav(b)[3], name)

    def test_the_state_is_saved_only_after_a_render(self):
        state, out = self.path("s.bin"), self.path("out.wav")
        hot = self.path("hot.wav")
        write_float_wav(hot, 1, 48000, [(1.5 * math.sin(i * 0.1),) for i in range(4800)])

        # A failed render leaves no state behind, nor the output.
        r = self.render(hot, self.path("o16.wav"), "--in", "off", "--bits", "16", "--no-clip", "--save-state", state)
        self.assertEqual(r.returncode, 5, r.stderr)
        bad = self.path("bad.bin")
        with open(bad, "wb") as f:
            f.write(b"VC2!")
        self.assertEqual(self.render(self.input, out, "--state", bad, "--save-state", state).returncode, 4)
        self.assertEqual(sorted(os.listdir(self.dir)), ["bad.bin", "hot.wav", "in.wav"])

        # A state file may be read and then replaced by the same run.
        self.assertEqual(self.render(self.input, out, "--drive", "0.2", "--save-state", state, "--quiet").returncode, 0)
        r = self.render(self.input, out, "--state", state, "--iron", "0.9", "--save-state", state, "--quiet")
        self.assertEqual(r.returncode, 0, r.stderr)
        a, b = self.path("a.wav"), self.path("b.wav")
        self.assertEqual(self.render(self.input, a, "--state", state, "--quiet").returncode, 0)
        self.assertEqual(self.render(self.input, b, "--drive", "0.2", "--iron", "0.9", "--quiet").returncode, 0)
        self.assertEqual(read_wav(a)[3], read_wav(b)[3])
        self.assertFalse([n for n in os.listdir(self.dir) if n.startswith(".")], "no temporary file is left")

    def test_clipping_is_counted_and_can_refuse(self):
        # IN off passes the input through untouched: what clips is known exactly.
        hot = self.path("hot.wav")
        frames = [(1.5 * math.sin(2 * math.pi * 440 * i / 48000), 0.999 * math.sin(2 * math.pi * 440 * i / 48000))
                  for i in range(4800)]
        write_float_wav(hot, 2, 48000, frames)
        values = [f32(v) for f in frames for v in f]
        peak_text = "peak %+.1f dBFS before clipping" % (20 * math.log10(max(abs(v) for v in values)))

        for bits, dither in ((8, "off"), (16, "off"), (16, "on"), (24, "off"), (24, "on")):
            scale = 2 ** (bits - 1)
            quantised = [round(v * scale) for v in values]
            clipped = sum(1 for q in quantised if not -scale <= q < scale)
            out = self.path("o%d.wav" % bits)
            r = self.render(hot, out, "--in", "off", "--bits", str(bits), "--dither", dither)
            self.assertEqual(r.returncode, 0, r.stderr)
            summary = re.search(r"%d-bit integer(, TPDF dither)?: (\d+) samples clipped, (.*)" % bits, r.stdout)
            self.assertIsNotNone(summary, r.stdout)
            self.assertEqual(summary.group(3), peak_text)
            warning = re.fullmatch(r"vedodu-render: warning: (\d+) samples clipped in the %d-bit integer output "
                                   r"\((.*)\)\n" % bits, r.stderr)
            self.assertIsNotNone(warning, r.stderr)
            self.assertEqual(warning.group(1), summary.group(2))
            self.assertEqual(warning.group(2), peak_text)
            got = [v for f in read_wav(out)[3] for v in f]
            if summary.group(1):
                # Dither, less than a step either way, moves only the samples
                # that near full scale across it.
                self.assertEqual((bits, dither), (16, "on"))
                surely = sum(1 for v in values if v * scale >= scale + 0.5 or v * scale <= -scale - 1.5)
                maybe = sum(1 for v in values if v * scale > scale - 1.5 or v * scale < -scale + 0.5)
                self.assertTrue(surely <= int(summary.group(2)) <= maybe, (surely, summary.group(2), maybe))
                for v, g in zip(values, got):
                    self.assertAlmostEqual(g * scale, min(max(v * scale, -scale), scale - 1), delta=1.5)
            else:
                self.assertEqual(int(summary.group(2)), clipped)
                self.assertEqual(got, [min(max(q, -scale), scale - 1) / scale for q in quantised])

            # --no-clip refuses the same render and leaves nothing behind.
            os.remove(out)
            r = self.render(hot, out, "--in", "off", "--bits", str(bits), "--dither", dither, "--no-clip", "--quiet")
            self.assertEqual(r.returncode, 5, r.stderr)
            self.assertRegex(r.stderr, r"^vedodu-render: \d+ samples would clip in the %d-bit integer output \(%s\); "
                                       r"--no-clip is given, so nothing is written\n$" % (bits, re.escape(peak_text)))
            self.assertEqual(sorted(os.listdir(self.dir)), ["hot.wav", "in.wav"])

        # Float keeps every sample, whatever its level, --no-clip or not.
        out = self.path("float.wav")
        r = self.render(hot, out, "--in", "off", "--bits", "float", "--no-clip")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")
        self.assertIn("32-bit float: nothing clips", r.stdout)
        self.assertEqual([v for f in read_wav(out)[3] for v in f], values)

        # The chain itself can go past full scale: AIR lifts the top. The
        # float output of a run holds what its 24-bit output clips.
        sharp = self.path("sharp.wav")
        write_float_wav(sharp, 1, 48000, [(0.9 * math.sin(2 * math.pi * 15000 * i / 48000),) for i in range(4800)])
        settings = ["--drive", "0", "--iron", "0", "--air", "1"]
        a, b = self.path("a.wav"), self.path("b.wav")
        self.assertEqual(self.render(sharp, a, *settings, "--bits", "float").returncode, 0)
        r = self.render(sharp, b, *settings, "--bits", "24")
        self.assertEqual(r.returncode, 0, r.stderr)
        floats = [f[0] for f in read_wav(a)[3]]
        peak = max(abs(v) for v in floats)
        self.assertGreater(peak, 1.0)
        scale = 2 ** 23
        quantised = [round(v * scale) for v in floats]
        clipped = sum(1 for q in quantised if not -scale <= q < scale)
        self.assertGreater(clipped, 100)
        self.assertIn("24-bit integer: %d samples clipped, peak %+.1f dBFS before clipping"
                      % (clipped, 20 * math.log10(peak)), r.stdout)
        self.assertEqual([f[0] for f in read_wav(b)[3]], [min(max(q, -scale), scale - 1) / scale for q in quantised])

    def test_sixteen_bit_outputs_are_dithered(self):
        # A sine 8 steps high, with as many cycles as fit the FFT exactly.
        n, steps = 16384, 8
        frames = [(steps / 32768 * math.sin(2 * math.pi * 341 * i / n),) * 2 for i in range(n)]
        quiet = self.path("quiet.wav")
        write_float_wav(quiet, 2, 48000, frames)
        x = [f32(f[0]) for f in frames]

        def render(name, *options):
            out = self.path(name)
            r = self.render(quiet, out, "--in", "off", *options, "--quiet")
            self.assertEqual(r.returncode, 0, r.stderr)
            return out, read_wav(out)

        def error_spectrum(errors):
            power = [abs(c) ** 2 / n for c in fft(errors)[1:n // 2]]
            return power, sum(power) / len(power)

        out, (_, _, bits, got) = render("dithered.wav", "--bits", "16")
        self.assertEqual(bits, 16)
        left = [(f[0] - v) * 32768 for f, v in zip(got, x)]
        right = [(f[1] - v) * 32768 for f, v in zip(got, x)]

        # TPDF of one step either way on top of rounding: the error's RMS is
        # half a step, -96.3 dBFS, and no error exceeds a step and a half.
        for errors in (left, right):
            rms = math.sqrt(sum(e * e for e in errors) / n)
            self.assertAlmostEqual(20 * math.log10(rms / 32768), -96.3, delta=0.3)
            self.assertLessEqual(max(abs(e) for e in errors), 1.5)

        # The error is noise: its spectrum is flat, band by band, with no line
        # standing out (the sine's harmonics, aliased), and the channels'
        # noise is not one signal.
        power, mean = error_spectrum(left)
        bands = 16
        width = len(power) // bands
        for band in range(bands):
            level = sum(power[band * width:(band + 1) * width]) / width
            self.assertAlmostEqual(10 * math.log10(level / mean), 0.0, delta=1.0, msg="band %d" % band)
        self.assertLess(max(power) / mean, 20.0)
        correlation = sum(a * b for a, b in zip(left, right)) / math.sqrt(sum(a * a for a in left) *
                                                                        sum(b * b for b in right))
        self.assertLess(abs(correlation), 0.05)

        # Without dither, the error is the sine's distortion: the same
        # measures see it.
        _, (_, _, _, plain) = render("plain.wav", "--bits", "16", "--dither", "off")
        self.assertEqual([f[0] for f in plain], [round(v * 32768) / 32768 for v in x])
        undithered, mean = error_spectrum([(f[0] - v) * 32768 for f, v in zip(plain, x)])
        self.assertGreater(max(undithered) / mean, 200.0)

        # The same input and options give the same file.
        again, _ = render("again.wav", "--bits", "16")
        with open(out, "rb") as f, open(again, "rb") as g:
            self.assertEqual(f.read(), g.read())

        # 24-bit and float outputs are not dithered.
        _, (_, _, bits, deep) = render("deep.wav", "--bits", "24", "--dither", "on")
        self.assertEqual(bits, 24)
        self.assertEqual([f[0] for f in deep], [round(v * 2 ** 23) / 2 ** 23 for v in x])
        _, (_, _, bits, floats) = render("float.wav", "--bits", "float")
        self.assertEqual([f[0] for f in floats], x)

    def test_factory_presets(self):
        listed = self.render("--list-presets")
        self.assertEqual(listed.returncode, 0, listed.stderr)
        for line in ("Console Default  IN on, DRIVE +5.6 dB, IRON 30 %, AIR 30 %",
                     "Gentle Warmth    IN on, DRIVE +7.4 dB, IRON 40 %, AIR 20 %",
                     "Pushed Drum Bus  IN on, DRIVE +11.0 dB, IRON 60 %, AIR 35 %",
                     "Vocal Air        IN on, DRIVE +4.1 dB, IRON 15 %, AIR 80 %",
                     "Bass Iron        IN on, DRIVE +6.8 dB, IRON 90 %, AIR 10 %"):
            self.assertIn(line, listed.stdout)

        # A preset is its four values; options given with it override it.
        cases = [
            (["--preset", "Gentle Warmth"], ["--drive", "0.45", "--iron", "0.4", "--air", "0.2"]),
            (["--preset", "pushed-drum-bus"], ["--drive", "0.85", "--iron", "0.6", "--air", "0.35"]),
            (["--preset", "VOCAL AIR", "--drive", "0.5"], ["--drive", "0.5", "--iron", "0.15", "--air", "0.8"]),
            (["--preset", "Bass Iron", "--in", "off"], ["--in", "off"]),
        ]
        for preset, plain in cases:
            a, b = self.path("a.wav"), self.path("b.wav")
            self.assertEqual(self.render(self.input, a, *preset, "--quiet").returncode, 0, preset)
            self.assertEqual(self.render(self.input, b, *plain, "--quiet").returncode, 0, plain)
            self.assertEqual(read_wav(a)[3], read_wav(b)[3], preset)

        # A preset given after a state wins over the state's values.
        state, a, b = self.path("s.bin"), self.path("a.wav"), self.path("b.wav")
        self.assertEqual(self.render(self.input, a, "--drive", "1", "--save-state", state, "--quiet").returncode, 0)
        self.assertEqual(self.render(self.input, a, "--state", state, "--preset", "Vocal Air", "--quiet").returncode, 0)
        self.assertEqual(self.render(self.input, b, "--preset", "Vocal Air", "--quiet").returncode, 0)
        self.assertEqual(read_wav(a)[3], read_wav(b)[3])

    def test_every_parameter_takes_its_value_or_its_text(self):
        # The state's value or the text the plug-in shows, for the switch as
        # for the knobs.
        cases = [(["--in", "off"], [["--in", "0"], ["--in", "OFF"], ["--in", "Off"]]),
                 (["--in", "on", "--drive", "0.7"], [["--in", "1", "--drive", "0.7"], ["--in", "On", "--drive", "0.7"]]),
                 (["--drive", "0.3318"], [["--drive", "+6 dB"]]),
                 (["--iron", "0.4", "--air", "0.45"], [["--iron", "40 %", "--air", "45 %"]])]
        for plain, others in cases:
            a = self.path("a.wav")
            self.assertEqual(self.render(self.input, a, *plain, "--quiet").returncode, 0, plain)
            for other in others:
                b = self.path("b.wav")
                r = self.render(self.input, b, *other, "--quiet")
                self.assertEqual(r.returncode, 0, other + [r.stderr])
                self.assertEqual(read_wav(a)[3], read_wav(b)[3], other)
        for value in ("0.5", "2", "yes"):
            r = self.render(self.input, self.path("c.wav"), "--in", value)
            self.assertEqual(r.returncode, 2, value)
            self.assertIn("--in takes on or off", r.stderr)

    def test_other_formats_and_mono(self):
        mono = self.path("mono.wav")
        write_float_wav(mono, 1, 44100, [(f[0],) for f in self.frames])
        for name in ("m.flac", "m.aiff", "m.aif"):
            r = self.render(mono, self.path(name), "--quiet")
            self.assertEqual(r.returncode, 0, name + r.stderr)
            self.assertGreater(os.path.getsize(self.path(name)), 1000)
        flac_back = self.path("back.wav")
        self.assertEqual(self.render(self.path("m.flac"), flac_back, "--in", "off", "--quiet").returncode, 0)
        self.assertEqual(read_wav(flac_back)[0:2], (1, 44100))

    def test_errors_give_a_message_and_leave_no_file(self):
        text = self.path("text.wav")
        with open(text, "w") as f:
            f.write("not audio")
        three = self.path("three.wav")
        write_float_wav(three, 3, 48000, [(0.1, 0.2, 0.3)] * 100)
        out = self.path("result.wav")

        cases = [
            ([self.path("missing.wav"), out], 3, "no such file"),
            ([text, out], 3, "not a WAV, AIFF or FLAC"),
            ([three, out], 3, "3 channels"),
            ([self.input, self.input], 2, "must not be the input"),
            ([self.input, os.path.join(self.dir, ".", "in.wav")], 2, "must not be the input"),
            ([self.input, out, "--wet", "1"], 2, "unknown option --wet"),
            ([self.input, out, "--drive", "loud"], 2, "cannot read --drive"),
            ([self.input, out, "--drive", "7"], 2, "cannot read --drive"),
            ([self.input, out, "--iron", "40 dB"], 2, "cannot read --iron"),
            ([self.input, out, "--air", "nan"], 2, "cannot read --air"),
            ([self.input, out, "--in", "maybe"], 2, "--in takes on or off"),
            ([self.input, out, "--block", "0"], 2, "--block takes"),
            ([self.input, out, "--block", "12x"], 2, "--block takes"),
            ([self.input, self.path("out.mp3")], 2, "use .wav"),
            ([self.input, out, "--drive"], 2, "needs a value"),
            ([self.input], 2, "expected an input and an output"),
            ([self.input, out, "--state", self.path("nothing.bin")], 4, "cannot read the state file"),
            ([self.input, out, "--state", self.dir], 4, "cannot read the state file"),
            ([self.input, out, "--preset", "Loud"], 2, "no factory preset \"Loud\""),
            ([self.input, out, "--preset"], 2, "needs a value"),
            ([self.input, out, "--bits", "12"], 2, "--bits takes 8, 16, 24 or float"),
            ([self.input, self.path("o.flac"), "--bits", "float"], 2, "FLAC holds 16 or 24-bit integers"),
            ([self.input, self.path("o.flac"), "--bits", "8"], 2, "cannot write 8-bit integer samples to o.flac"),
            ([self.input, self.path("o.aiff"), "--bits", "float"], 2, "AIFF holds 8, 16 or 24-bit integers"),
            ([self.input, out, "--dither", "tpdf"], 2, "--dither takes on or off"),
            ([self.input, out, "--save-state", self.input], 2, "--save-state must name a file other than"),
            ([self.input, out, "--save-state", out], 2, "--save-state must name a file other than"),
            ([self.input, os.path.join(self.dir, "no-such-dir", "o.wav")], 1, "cannot"),
        ]
        before = sorted(os.listdir(self.dir))
        for args, status, message in cases:
            r = self.render(*args)
            self.assertEqual(r.returncode, status, args)
            self.assertIn(message, r.stderr, args)
            # The usage is for a wrong command line; anything else is one line.
            self.assertEqual("usage:" in r.stderr, status == 2, args)
            if status != 2:
                self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
            self.assertEqual(sorted(os.listdir(self.dir)), before, args)
        with open(self.input, "rb") as f:
            self.assertEqual(f.read(4), b"RIFF")

    def test_help_and_man_page_list_every_exit_status(self):
        # The statuses the other tests see the renderer give.
        statuses = {0, 1, 2, 3, 4, 5}
        r = self.render("--help")
        self.assertEqual(r.returncode, 0)
        self.assertIn("Float outputs never clip", r.stdout)
        listed = r.stdout.split("exit status:\n", 1)[1]
        self.assertEqual({int(m) for m in re.findall(r"^  (\d)  \S", listed, re.M)}, statuses)
        with open(MAN_PAGE) as f:
            man = f.read()
        section = man.split(".SH EXIT STATUS\n", 1)[1].split(".SH ", 1)[0]
        self.assertEqual({int(m) for m in re.findall(r"^\.TP\n\.B (\d)\n", section, re.M)}, statuses)
        for option in ("--strict-state", "--no-clip", "--dither", "--bits"):
            self.assertIn(option, r.stdout)
            self.assertIn(option.replace("-", "\\-"), man)

    def test_demo_clip(self):
        demo = self.path("demo.wav")
        r = subprocess.run([DEMO, demo], capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        channels, rate, _, frames = read_wav(demo)
        self.assertEqual((channels, rate), (2, 48000))
        peak = max(max(abs(v) for v in f) for f in frames)
        self.assertTrue(0.2 < peak < 1.0, peak)


if __name__ == "__main__":
    RENDER, DEMO = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0], "-v"])
