#!/usr/bin/env python3
"""Black-box tests of vedodu-snapshot: the PNG it writes and the arguments it refuses."""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import pngfile  # noqa: E402

SNAPSHOT = None


def any_pixel(rows, box, test):
    """True if a pixel in box (left, top, right, bottom) passes test."""
    left, top, right, bottom = box
    return any(test(rows[y][x]) for y in range(top, bottom) for x in range(left, right))


def brightness(p):
    return (p[0] + p[1] + p[2]) / 3


# Places in the 720 x 320 picture, from the editor's layout.
LAMP_LENS = (519, 280, 523, 284)
IN_SLOT = (628, 26, 634, 34)
NEEDLE_AT_0_VU = (593, 180, 597, 184)
DRIVE_BUBBLE = (109, 141, 149, 157)
DRIVE_CAP = (115, 198, 125, 208)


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
                width, height, colour_type = pngfile.info(out)
                self.assertEqual((width, height), size)
                self.assertIn(colour_type, (2, 6))

    def test_relative_output_path(self):
        result = self.run_tool("relative.png")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(pngfile.info(os.path.join(self.dir.name, "relative.png"))[:2], (720, 320))

    def test_refuses_bad_arguments_and_writes_nothing(self):
        for args in ([], ["a.png", "--scale"], ["a.png", "--scale", "abc"], ["a.png", "--scale", "0"],
                     ["a.png", "--scale", "9"], ["a.png", "--scale", "-1"], ["a.png", "b.png"],
                     ["a.png", "--frobnicate"], ["missing-folder/a.png"], ["."]):
            with self.subTest(args=args):
                result = self.run_tool(*args)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("usage", result.stderr)
                self.assertEqual(sorted(os.listdir(self.dir.name)), [])

    def picture(self, *options):
        out = os.path.join(self.dir.name, "state.png")
        result = self.run_tool(out, *options)
        self.assertEqual(result.returncode, 0, result.stderr)
        return pngfile.pixels(out)

    def test_states_show_where_they_should(self):
        plain = self.picture()
        lit = self.picture("--lamp", "red", "--vu", "0", "--hover", "drive")
        amber = self.picture("--lamp", "amber")
        off = self.picture("--in", "off", "--disabled", "--drive", "1")

        red = lambda p: p[0] > 180 and p[1] < 110 and p[2] < 110
        self.assertTrue(any_pixel(lit, LAMP_LENS, red), "the lamp lit red")
        self.assertTrue(any_pixel(amber, LAMP_LENS, lambda p: p[0] > 200 and p[1] > 170 and p[2] < 120),
                        "the lamp lit amber")
        self.assertFalse(any_pixel(plain, LAMP_LENS, lambda p: brightness(p) > 150), "the lamp dark")

        needle = lambda p: max(p[:3]) < 70
        self.assertTrue(any_pixel(lit, NEEDLE_AT_0_VU, needle), "the needle on 0 VU")
        self.assertFalse(any_pixel(plain, NEEDLE_AT_0_VU, needle), "the needle at rest")

        orange = lambda p: p[0] > 200 and 80 < p[1] < 150 and p[2] < 70
        self.assertTrue(any_pixel(lit, DRIVE_BUBBLE, orange), "the read-out over DRIVE")
        self.assertFalse(any_pixel(plain, DRIVE_BUBBLE, orange), "no read-out")

        self.assertTrue(any_pixel(plain, IN_SLOT, lambda p: brightness(p) > 150), "IN lit")
        self.assertFalse(any_pixel(off, IN_SLOT, lambda p: brightness(p) > 150), "OFF dim")

        left, top, right, bottom = DRIVE_CAP
        cap = lambda rows: max(rows[y][x][0] for y in range(top, bottom) for x in range(left, right))
        self.assertLess(cap(off), cap(plain) - 40, "a disabled editor dims the knobs")

    def test_refuses_bad_state_options(self):
        for args in (["--drive", "2"], ["--iron", "-0.1"], ["--air", "x"], ["--in", "maybe"], ["--lamp", "blue"],
                     ["--hover", "meter"], ["--vu", "20"], ["--vu", "abc"], ["--vu"], ["--disabled", "--lamp"]):
            with self.subTest(args=args):
                result = self.run_tool("a.png", *args)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("usage", result.stderr)
                self.assertEqual(sorted(os.listdir(self.dir.name)), [])

    def test_replaces_an_existing_file_whole(self):
        out = os.path.join(self.dir.name, "shot.png")
        with open(out, "wb") as f:
            f.write(b"old" * 100000)
        result = self.run_tool(out, "--scale", "1.5")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(pngfile.info(out)[:2], (1080, 480))
        self.assertEqual(sorted(os.listdir(self.dir.name)), ["shot.png"])

    def test_update_offer_and_details(self):
        # The tool keeps the update check in a temporary folder of its own: a
        # folder named in the environment is left alone.
        given = os.path.join(self.dir.name, "updates")
        os.mkdir(given)
        env = dict(os.environ, OMBRIK_UPDATE_FEED="http://127.0.0.1:9/updates.json", OMBRIK_UPDATE_DIR=given)

        def picture(*options):
            out = os.path.join(self.dir.name, "update.png")
            result = subprocess.run([SNAPSHOT, out, *options], capture_output=True, text=True, timeout=120,
                                    cwd=self.dir.name, env=env)
            self.assertEqual(result.returncode, 0, result.stderr)
            return pngfile.pixels(out)

        orange = lambda p: p[0] > 200 and 70 < p[1] < 150 and p[2] < 70
        pill = (530, 24, 600, 36)
        download = (210, 222, 220, 232)      # with four notes the buttons sit at y 215
        skip_or_notes = (480, 204, 490, 228)  # SKIP's inside, or the full-width DOWNLOAD

        self.assertFalse(any_pixel(picture(), pill, orange), "no offer, no pill")
        self.assertTrue(any_pixel(picture("--offer", "1.3.0"), pill, orange), "the pill")

        details = picture("--details")
        self.assertTrue(any_pixel(details, download, orange), "DOWNLOAD")
        self.assertFalse(any_pixel(details, skip_or_notes, orange), "SKIP is outlined")
        self.assertTrue(all(brightness(p) < 60 for p in (details[5][5], details[315][715])), "dimmed editor")

        critical = picture("--details", "--critical", "--offer", "2.0")
        self.assertTrue(any_pixel(critical, skip_or_notes, orange), "DOWNLOAD spans the card")

        self.assertEqual(os.listdir(given), [])

        for args in (["--offer"], ["--offer", "abc"], ["--offer", "0.0"], ["--critical", "--offer"]):
            with self.subTest(args=args):
                result = self.run_tool("a.png", *args)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("usage", result.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.dir.name, "a.png")))


if __name__ == "__main__":
    SNAPSHOT = sys.argv.pop(1)
    unittest.main(verbosity=2)
