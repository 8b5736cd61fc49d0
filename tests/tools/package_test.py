#!/usr/bin/env python3
"""The Debian package, black box: it builds, lintian finds no error or
warning in it, its menu entry validates, and unpacked into a temporary root
(dpkg-deb -x) every format packaging/plugin-formats lists is in its folder,
lilv finds the LV2 there through LV2_PATH, the CLAP's entry point is there and
the unpacked renderer renders a file.

usage: package_test.py BUILD_DIR VERSION LV2_URI DEMO_TOOL"""

import ctypes
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE_SCRIPT = os.path.join(HERE, "..", "..", "scripts", "package.sh")
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from formats import plugin_formats  # noqa: E402


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, timeout=600, **kwargs)


def main(build, version, uri, demo_tool):
    failures = []
    scratch = tempfile.mkdtemp(prefix="vedodu-package-")
    try:
        made = run(["bash", PACKAGE_SCRIPT, build, os.path.join(scratch, "out"), version])
        if made.returncode != 0:
            print(made.stdout + made.stderr)
            return fail(["the package did not build"])
        deb = made.stdout.strip().splitlines()[-1]
        print("built " + os.path.basename(deb))

        lint = run(["lintian", "--tag-display-limit", "0", deb])
        tags = [l for l in lint.stdout.splitlines() if l[:2] in ("E:", "W:")]
        for tag in tags:
            failures.append("lintian: " + tag)
        print("lintian: %d errors or warnings" % len(tags))

        root = os.path.join(scratch, "root")
        unpacked = run(["dpkg-deb", "-x", deb, root])
        if unpacked.returncode != 0:
            return fail(failures + ["dpkg-deb -x failed: " + unpacked.stderr])

        expected = ["usr/bin/vedodu", "usr/bin/vedodu-render", "usr/lib/vst3/Vedodu.vst3/Contents/x86_64-linux/Vedodu.so",
                    "usr/lib/lv2/Vedodu.lv2/manifest.ttl", "usr/share/applications/vedodu.desktop",
                    "usr/share/icons/hicolor/48x48/apps/vedodu.png", "usr/share/icons/hicolor/scalable/apps/vedodu.svg",
                    "usr/share/man/man1/vedodu-render.1.gz", "usr/share/doc/vedodu/copyright",
                    "usr/lib/lv2/Vedodu.lv2/presets.ttl",
                    "usr/share/vst3/presets/Velmora/Vedodu/Pushed Drum Bus.vstpreset"]
        expected += [os.path.join(folder, os.path.basename(bundle)) for _, bundle, _, folder in plugin_formats()]
        for path in expected:
            if not os.path.exists(os.path.join(root, path)):
                failures.append("missing from the package: /" + path)

        # The unpacked CLAP exports its entry point, of a CLAP 1 version.
        clap = os.path.join(root, "usr/lib/clap/Vedodu.clap")
        if os.path.exists(clap):
            try:
                entry = (ctypes.c_uint32 * 3).in_dll(ctypes.CDLL(clap, mode=os.RTLD_LOCAL), "clap_entry")
                if entry[0] != 1:
                    failures.append("the unpacked CLAP's entry is of CLAP version %d.%d.%d" % tuple(entry))
            except (OSError, ValueError) as e:
                failures.append("the unpacked CLAP does not load: %s" % e)

        desktop = run(["desktop-file-validate", os.path.join(root, "usr/share/applications/vedodu.desktop")])
        if desktop.returncode != 0 or desktop.stdout.strip():
            failures.append("desktop-file-validate: " + (desktop.stdout + desktop.stderr).strip())

        copyright_text = open(os.path.join(root, "usr/share/doc/vedodu/copyright"), encoding="utf-8").read()
        for family in ("Oswald", "Bebas", "Righteous", "Space Mono"):
            if family not in copyright_text:
                failures.append("the copyright file does not name the %s font" % family)

        # lilv finds the unpacked plug-in through LV2_PATH, and only there.
        env = dict(os.environ, LV2_PATH=os.path.join(root, "usr/lib/lv2"), HOME=scratch)
        listed = run(["lv2ls"], env=env)
        if uri not in listed.stdout.split():
            failures.append("lv2ls does not list %s from the unpacked root: %r" % (uri, listed.stdout))
        info = run(["lv2info", uri], env=env)
        if info.returncode != 0 or os.path.join(root, "usr/lib/lv2/Vedodu.lv2") not in info.stdout:
            failures.append("lv2info does not find the unpacked bundle")
        for preset in ("Console Default", "Gentle Warmth", "Pushed Drum Bus", "Vocal Air", "Bass Iron"):
            if preset not in info.stdout:
                failures.append("lv2info does not list the preset %s" % preset)

        # The unpacked renderer renders.
        dry, wet = os.path.join(scratch, "dry.wav"), os.path.join(scratch, "wet.wav")
        run([demo_tool, dry], env=env)
        rendered = run([os.path.join(root, "usr/bin/vedodu-render"), dry, wet, "--drive", "+9 dB", "--quiet"], env=env)
        if rendered.returncode != 0 or not os.path.exists(wet) or os.path.getsize(wet) < os.path.getsize(dry) // 2:
            failures.append("the unpacked vedodu-render did not render: " + rendered.stdout + rendered.stderr)
        else:
            print("the unpacked renderer wrote %d bytes" % os.path.getsize(wet))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    return fail(failures)


def fail(failures):
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__.strip().splitlines()[-1])
    sys.exit(main(*[os.path.abspath(a) if i in (0, 3) else a for i, a in enumerate(sys.argv[1:])]))
