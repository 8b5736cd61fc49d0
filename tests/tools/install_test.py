#!/usr/bin/env python3
"""scripts/install.sh into a throwaway HOME: the plug-ins of every format that
packaging/plugin-formats lists, the programs, and
the Standalone's menu entry and icons, the entry valid and naming the
installed program by its full path.

usage: install_test.py BUILD_DIR"""

import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
INSTALL = os.path.join(HERE, "..", "..", "scripts", "install.sh")
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from formats import plugin_formats  # noqa: E402


def main(build):
    failures = []
    home = tempfile.mkdtemp(prefix="vedodu-install-")
    try:
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        env["HOME"] = home
        result = subprocess.run(["bash", INSTALL, build], env=env, capture_output=True, text=True, timeout=300)
        print(result.stdout + result.stderr)
        if result.returncode != 0:
            failures.append("install.sh failed")

        expected = [".vst3/Vedodu.vst3", ".lv2/Vedodu.lv2/manifest.ttl", ".local/bin/Vedodu", ".local/bin/vedodu-render",
                    ".local/share/applications/vedodu.desktop", ".local/share/icons/hicolor/48x48/apps/vedodu.png",
                    ".local/share/icons/hicolor/scalable/apps/vedodu.svg",
                    ".vst3/presets/Velmora/Vedodu/Vocal Air.vstpreset"]
        # Every format of the list, into the folder its hosts search.
        expected += [os.path.join(home_dir, os.path.basename(bundle)) for _, bundle, home_dir, _ in plugin_formats()]
        for path in expected:
            if not os.path.exists(os.path.join(home, path)):
                failures.append("not installed: ~/" + path)
        for fmt, bundle, home_dir, _ in plugin_formats():
            if "~/" + os.path.join(home_dir, os.path.basename(bundle)) not in result.stdout.replace(home, "~"):
                failures.append("install.sh does not say where the %s went" % fmt)

        entry = os.path.join(home, ".local/share/applications/vedodu.desktop")
        if os.path.exists(entry):
            check = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
            if check.returncode != 0 or check.stdout.strip():
                failures.append("desktop-file-validate: " + (check.stdout + check.stderr).strip())
            lines = open(entry).read().splitlines()
            program = os.path.join(home, ".local/bin/Vedodu")
            if 'Exec="%s"' % program not in lines:
                failures.append("the entry does not start %s: %r" % (program, [l for l in lines if "Exec" in l]))
            if "Icon=vedodu" not in lines:
                failures.append("the entry has no icon")
    finally:
        shutil.rmtree(home, ignore_errors=True)

    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    sys.exit(main(os.path.abspath(sys.argv[1])))
