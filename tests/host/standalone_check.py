#!/usr/bin/env python3
"""The built Standalone under a display: its window shows the editor, it keeps
running, and an interrupt quits it cleanly with nothing alarming in its output.

Run it under scripts/with-display.sh. The application gets a throwaway HOME and
updates folder, and a feed URL on the loopback interface."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ALARMS = ("JUCE Assertion", "Segmentation", "AddressSanitizer", "runtime error", "terminate called",
          "Leaked objects", "Aborted", "core dumped")


def vedodu_window():
    """(width, height) of a top-level window named Vedodu, or None."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    for line in tree.splitlines():
        match = re.search(r'"Vedodu":.*?\s(\d+)x(\d+)[+-]', line)
        if match:
            return int(match.group(1)), int(match.group(2))
    return None


def main(app):
    failures = []
    scratch = tempfile.mkdtemp(prefix="vedodu-standalone-")
    try:
        env = dict(os.environ, HOME=scratch, XDG_CONFIG_HOME=os.path.join(scratch, ".config"),
                   OMBRIK_UPDATE_DIR=os.path.join(scratch, "updates"),
                   OMBRIK_UPDATE_FEED="http://127.0.0.1:9/updates.json", no_proxy="*", NO_PROXY="*")
        log_path = os.path.join(scratch, "output.log")

        with open(log_path, "w") as log:
            proc = subprocess.Popen([app], env=env, stdout=log, stderr=subprocess.STDOUT, cwd=scratch)

            window = None
            deadline = time.monotonic() + 30
            # The window is mapped first and sized a moment later: wait for the size.
            def big_enough(w):
                return w is not None and w[0] >= 720 and w[1] >= 320

            while not big_enough(window) and proc.poll() is None and time.monotonic() < deadline:
                time.sleep(0.2)
                window = vedodu_window()

            if window is None:
                failures.append("no Vedodu window appeared")
            elif window[0] < 720 or window[1] < 320:
                failures.append("the window is %d x %d, smaller than the editor" % window)

            # Let it run: the editor's timers, the meter and the update check's start.
            time.sleep(2.5)

            if proc.poll() is not None:
                failures.append("it stopped by itself with status %d" % proc.returncode)
            else:
                proc.send_signal(signal.SIGINT)
                try:
                    status = proc.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
                    status = None
                    failures.append("it did not quit on an interrupt")

                if status is not None and status != 0:
                    failures.append("it quit with status %d" % status)

        with open(log_path, errors="replace") as log:
            output = log.read()

        for alarm in ALARMS:
            if alarm in output:
                failures.append("its output mentions %r" % alarm)

        print("window: %s" % (window,))
        if output.strip():
            print("output:\n" + output)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: standalone_check.py PATH-TO-STANDALONE")
    sys.exit(main(sys.argv[1]))
