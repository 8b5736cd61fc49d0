#!/usr/bin/env python3
"""Black-box tests of vedodu-render: real files in, real files out."""

import math
import os
import struct
import subprocess
import sys
import tempfile
import unittest

RENDER = DEMO = None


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
            ([self.path("missing.wav"), out], "no such file"),
            ([text, out], "not a WAV, AIFF or FLAC"),
            ([three, out], "3 channels"),
            ([self.input, self.input], "must not be the input"),
            ([self.input, os.path.join(self.dir, ".", "in.wav")], "must not be the input"),
            ([self.input, out, "--wet", "1"], "unknown option --wet"),
            ([self.input, out, "--drive", "loud"], "cannot read --drive"),
            ([self.input, out, "--drive", "7"], "cannot read --drive"),
            ([self.input, out, "--iron", "40 dB"], "cannot read --iron"),
            ([self.input, out, "--air", "nan"], "cannot read --air"),
            ([self.input, out, "--in", "maybe"], "--in takes on or off"),
            ([self.input, out, "--block", "0"], "--block takes"),
            ([self.input, out, "--block", "12x"], "--block takes"),
            ([self.input, self.path("out.mp3")], "use .wav"),
            ([self.input, out, "--drive"], "needs a value"),
            ([self.input], "expected an input and an output"),
            ([self.input, out, "--state", self.path("nothing.bin")], "cannot read the state file"),
            ([self.input, out, "--preset", "Loud"], "no factory preset \"Loud\""),
            ([self.input, out, "--preset"], "needs a value"),
        ]
        before = sorted(os.listdir(self.dir))
        for args, message in cases:
            r = self.render(*args)
            self.assertNotEqual(r.returncode, 0, args)
            self.assertIn(message, r.stderr, args)
            self.assertEqual(sorted(os.listdir(self.dir)), before, args)
        with open(self.input, "rb") as f:
            self.assertEqual(f.read(4), b"RIFF")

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
