#!/usr/bin/env python3
"""The built Standalone offers a release from a feed as large as the update
check takes: a body of exactly 1 MiB, served on the loopback interface. The
fetched feed is cached in feed.json, the UPDATE pill shows, and a click on it
opens the details panel. On screen both must match, pixel for pixel, the
editor that vedodu-snapshot renders in-process with the same release on offer.

Run it under scripts/with-display.sh. The application gets a throwaway HOME and
updates folder; the screenshots stay in PICTURE-DIR to be looked at.

usage: standalone_update_check.py STANDALONE SNAPSHOT-TOOL PICTURE-DIR"""

import http.server
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

import screen
from processes import poll

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import pngfile  # noqa: E402

BODY_BYTES = 1048576
VERSION = "1.3.0"
ALARMS = ("JUCE Assertion", "Segmentation", "AddressSanitizer", "runtime error", "terminate called",
          "Leaked objects", "Aborted", "core dumped")


def feed_body():
    """The release vedodu-snapshot offers, as compact JSON padded with letters
    to exactly BODY_BYTES."""
    product = {
        "name": "Vedodu",
        "date": "2025-06-02",
        "critical": False,
        "notes": ["Smoother DRIVE curve above +9 dB", "IRON tracks the sample rate more closely",
                  "Lower CPU use at 96 kHz and above", "Fixes a rare click when switching IN"],
        "linux": {"version": VERSION, "url": "/downloads/vedodu-%s.tar.gz" % VERSION},
    }
    feed = {"schema": 1, "products": {"velmora/zidavo": product}, "pad": ""}
    text = json.dumps(feed, separators=(",", ":"))
    feed["pad"] = "x" * (BODY_BYTES - len(text))
    body = json.dumps(feed, separators=(",", ":")).encode()
    assert len(body) == BODY_BYTES
    return body


class FeedServer(http.server.ThreadingHTTPServer):
    """Answers every GET with the body, on 127.0.0.1 only."""

    # Closing never waits for a client that stopped reading.
    daemon_threads, block_on_close = True, False

    def __init__(self, body):
        self.body, self.requests = body, 0

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(handler):
                self.requests += 1
                handler.send_response(200)
                handler.send_header("Content-Type", "application/json")
                handler.send_header("Content-Length", str(len(self.body)))
                handler.end_headers()
                handler.wfile.write(self.body)

            def log_message(handler, *args):
                pass

        super().__init__(("127.0.0.1", 0), Handler)


def big_enough(window):
    """The window's geometry when the editor fits into it, else None."""
    return window if window is not None and window[2] >= 720 and window[3] >= 320 else None



def bounds_of_difference(a, b):
    """(x, y, width, height) around the pixels where two pictures differ."""
    points = [(x, y) for y, (ra, rb) in enumerate(zip(a, b)) for x, (pa, pb) in enumerate(zip(ra, rb))
              if pa[:3] != pb[:3]]
    xs, ys = [p[0] for p in points], [p[1] for p in points]
    return min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1


def find_on_screen(reference, seconds):
    """((x, y) of reference on screen, its share of matching pixels, the last
    screenshot of the window) once at least 98 % match, or (None, best share,
    shot). The window manager may still move the window meanwhile."""
    found, best, shot = None, 0.0, None

    def look():
        nonlocal found, best, shot
        window = screen.window_geometry("Vedodu")
        if window is None:
            return None
        shot = screen.grab(*window)
        at = screen.find(reference, shot)
        if at is not None:
            alike, _ = screen.fraction_alike(reference, shot, at)
            best = max(best, alike)
            if alike >= 0.98:
                found = (window[0] + at[0], window[1] + at[1])
        return found

    poll(look, seconds, step=1.0)
    return found, best, shot


def check_editor(references, server, updates, pictures, failures):
    """The fetched feed in feed.json, the pill on screen, and the details
    panel after a click on it."""
    expected = json.loads(server.body)

    def cached():
        try:
            with open(os.path.join(updates, "feed.json")) as f:
                cache = json.load(f)
            return cache if cache.get("feed") == expected and "fetchedAt" in cache else None
        except (OSError, ValueError):
            return None

    cache = poll(cached, 30)
    if cache is None:
        failures.append("feed.json does not hold the feed as served (%d requests)" % server.requests)
    else:
        print("feed.json: %d bytes, the feed as served" % os.path.getsize(os.path.join(updates, "feed.json")))

    os.makedirs(pictures, exist_ok=True)
    at, best, shot = find_on_screen(references["pill"], 30)
    if shot is not None:
        pngfile.write(os.path.join(pictures, "standalone-update-pill.png"), shot)
    if at is None:
        failures.append("the editor offering %s is not in the window, pixel for pixel (at best %.2f %% alike)" %
                        (VERSION, 100.0 * best))
        return

    x, y, w, h = bounds_of_difference(references["plain"], references["pill"])
    print("the pill at (%d, %d), %d x %d, in the editor at %s on screen" % (x, y, w, h, at))
    screen.move_pointer(at[0] + x + w // 2, at[1] + y + h // 2, press=True)
    time.sleep(0.3)
    screen.move_pointer(0, 0)

    at, best, shot = find_on_screen(references["details"], 30)
    if shot is not None:
        pngfile.write(os.path.join(pictures, "standalone-update-details.png"), shot)
    if at is None:
        failures.append("a click on the pill does not open the details panel, pixel for pixel "
                        "(at best %.2f %% alike)" % (100.0 * best))


def main(app, snapshot_tool, pictures):
    failures = []
    scratch = tempfile.mkdtemp(prefix="vedodu-update-")
    server = FeedServer(feed_body())
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        updates = os.path.join(scratch, "updates")
        env = dict(os.environ, HOME=scratch, XDG_CONFIG_HOME=os.path.join(scratch, ".config"),
                   OMBRIK_UPDATE_DIR=updates,
                   OMBRIK_UPDATE_FEED="http://127.0.0.1:%d/updates.json" % server.server_address[1],
                   no_proxy="*", NO_PROXY="*")

        references = {}
        for name, options in (("plain", []), ("pill", ["--offer", VERSION]), ("details", ["--details"])):
            path = os.path.join(scratch, name + ".png")
            subprocess.run([snapshot_tool, path] + options, env=env, check=True, stdout=subprocess.DEVNULL,
                           timeout=60)
            references[name] = pngfile.pixels(path)

        # Where the pointer rests, nothing of the editor is hovered.
        screen.move_pointer(0, 0)
        log_path = os.path.join(scratch, "output.log")
        with open(log_path, "w") as log:
            proc = subprocess.Popen([app], env=env, stdout=log, stderr=subprocess.STDOUT, cwd=scratch)
            try:
                if poll(lambda: big_enough(screen.window_geometry("Vedodu")), 30) is None:
                    failures.append("no window big enough for the editor")
                else:
                    check_editor(references, server, updates, pictures, failures)

                if server.requests != 1:
                    failures.append("%d requests for the feed, not 1" % server.requests)
                if proc.poll() is not None:
                    failures.append("it stopped by itself with status %d" % proc.returncode)
            finally:
                if proc.poll() is None:
                    proc.send_signal(signal.SIGINT)
                    try:
                        if proc.wait(timeout=30) != 0:
                            failures.append("it quit with status %d" % proc.returncode)
                    except subprocess.TimeoutExpired:
                        proc.kill()
                        proc.wait()
                        failures.append("it did not quit on an interrupt")

        with open(log_path, errors="replace") as log:
            output = log.read()
        for alarm in ALARMS:
            if alarm in output:
                failures.append("its output mentions %r" % alarm)
    finally:
        server.shutdown()
        server.server_close()
        shutil.rmtree(scratch, ignore_errors=True)

    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__.strip().splitlines()[-1])
    sys.exit(main(*[os.path.abspath(a) for a in sys.argv[1:]]))
