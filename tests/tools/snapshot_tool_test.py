#!/usr/bin/env python3
"""Black-box tests of vedodu-snapshot: the PNG it writes and the arguments it refuses."""

import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

SNAPSHOT = None


def png_info(path):
    """(width, height, colour type) from the header, after checking every chunk's CRC."""
    with open(path, "rb") as f:
        raw = f.read()
    assert raw[:8] == b"\x89PNG\r\n\x1a\n", path
    pos, header, chunks = 8, None, []
    while pos < len(raw):
        size, kind = struct.unpack(">I4s", raw[pos:pos + 8])
        body = raw[pos + 8:pos + 8 + size]
        (crc,) = struct.unpack(">I", raw[pos + 8 + size:pos + 12 + size])
        assert zlib.crc32(kind + body) & 0xFFFFFFFF == crc, kind
        if kind == b"IHDR":
            header = struct.unpack(">IIBB", body[:10])
        chunks.append(kind)
        pos += 12 + size
    assert chunks[0] == b"IHDR" and chunks[-1] == b"IEND" and b"IDAT" in chunks
    width, height, _, colour_type = header
    return width, height, colour_type


class SnapshotTool(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def run_tool(self, *args):
        env = dict(os.environ, OMBRIK_UPDATE_FEED="http://127.0.0.1:9/updates.json")
        return subprocess.run([SNAPSHOT, *args], capture_output=True, text=True, timeout=120,
                              cwd=self.dir.name, env=env)

    def test_sizes_follow_the_scale(self):
        for scale, size in ((None, (720, 320)), ("1.5", (1080, 480)), ("1.25", (900, 400)),
                            ("2", (1440, 640)), ("0.5", (360, 160))):
            with self.subTest(scale=scale):
                out = os.path.join(self.dir.name, "shot-%s.png" % scale)
                args = [out] + (["--scale", scale] if scale else [])
                result = self.run_tool(*args)
                self.assertEqual(result.returncode, 0, result.stderr)
                width, height, colour_type = png_info(out)
                self.assertEqual((width, height), size)
                self.assertIn(colour_type, (2, 6))

    def test_relative_output_path(self):
        result = self.run_tool("relative.png")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(png_info(os.path.join(self.dir.name, "relative.png"))[:2], (720, 320))

    def test_refuses_bad_arguments_and_writes_nothing(self):
        for args in ([], ["a.png", "--scale"], ["a.png", "--scale", "abc"], ["a.png", "--scale", "0"],
                     ["a.png", "--scale", "9"], ["a.png", "--scale", "-1"], ["a.png", "b.png"],
                     ["a.png", "--frobnicate"], ["missing-folder/a.png"], ["."]):
            with self.subTest(args=args):
                result = self.run_tool(*args)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("usage", result.stderr)
                self.assertEqual(sorted(os.listdir(self.dir.name)), [])

    def test_replaces_an_existing_file_whole(self):
        out = os.path.join(self.dir.name, "shot.png")
        with open(out, "wb") as f:
            f.write(b"old" * 100000)
        result = self.run_tool(out, "--scale", "1.5")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(png_info(out)[:2], (1080, 480))
        self.assertEqual(sorted(os.listdir(self.dir.name)), ["shot.png"])


if __name__ == "__main__":
    SNAPSHOT = sys.argv.pop(1)
    unittest.main(verbosity=2)
