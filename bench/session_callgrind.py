#!/usr/bin/env python3
"""What a track of a session costs per block, counted exactly by callgrind.

    bench/session_callgrind.py [--tracks 1,256] [--blocks 64,512] LV2_BENCH VEDODU_BUNDLE VEDODU_URI
                               [--peer-bundle DIR]

Runs vedodu_lv2_bench --count under callgrind with its cache simulation, once
for each plug-in (Vedodu and mda Overdrive), block size and number of tracks,
counting only the session's cycles (a few cycles before them warm the
caches). The caches simulated are a Zen 3 core's: a first-level data cache of
32 KiB, 8-way, and its 512 KiB second level as the last. Prints per track and
block: instructions, first-level misses, second-level misses and a cycle
estimate, with its ratio to the first number of tracks: an instruction a
cycle, and a miss at the latency of the level that serves it on Zen 3, 12
cycles for a first-level miss (from the second level) and 46 for a
second-level one (from the third). Prefetched streams, such as the tracks'
buffers, cost less than that: the estimate is an upper bound. Counts, not
times: the same binaries give the same figures on any machine. Prints
figures, never judges them.

Valgrind runs no AVX-512 instruction and hides it from the program: the
chain build counted is x86-64-v3 (or the one VEDODU_CHAIN_BUILD names, if
lower).
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

# A Zen 3 core: 32 KiB 8-way first-level caches, 512 KiB 8-way second level,
# and the cycles a load waits for the level below each.
CACHES = ["--D1=32768,8,64", "--I1=32768,8,64", "--LL=524288,8,64"]
FIRST_MISS_CYCLES = 12
SECOND_MISS_CYCLES = 46

# Blocks counted for every session, spread over its tracks: at least this
# many cycles, so that the first cycle's misses are a small part.
BLOCKS_COUNTED = 2560
LEAST_CYCLES = 10


def counts(bench, bundle, uri, peer_bundle, plugin, tracks, block, out_dir):
    """Events per track and block of one session, as a dict."""
    cycles = max(LEAST_CYCLES, BLOCKS_COUNTED // tracks)
    out = os.path.join(out_dir, f"{plugin}-{tracks}-{block}.out")
    command = ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, "--collect-atstart=no",
               "--toggle-collect=*countedCycles*", "--cache-sim=yes"] + CACHES + \
              [bench, bundle, uri, "--count", plugin, "--tracks", str(tracks), "--block", str(block),
               "--cycles", str(cycles)]
    if peer_bundle:
        command += ["--peer-bundle", peer_bundle]
    run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=900)
    if run.returncode != 0:
        sys.exit(f"FAIL: {' '.join(command)}\n{run.stdout}{run.stderr[-2000:]}")

    events = totals = None
    with open(out) as f:
        for line in f:
            if line.startswith("events:"):
                events = line.split()[1:]
            elif line.startswith("totals:") or line.startswith("summary:"):
                totals = [int(x) for x in line.split()[1:]]
    if events is None or totals is None:
        sys.exit(f"FAIL: no totals in {out}")

    per = dict(zip(events, totals))
    blocks = cycles * tracks
    d1 = (per.get("D1mr", 0) + per.get("D1mw", 0)) / blocks
    ll = (per.get("DLmr", 0) + per.get("DLmw", 0) + per.get("ILmr", 0)) / blocks
    i1 = per.get("I1mr", 0) / blocks
    ir = per["Ir"] / blocks
    return {"ir": ir, "d1": d1, "ll": ll, "estimate": ir + FIRST_MISS_CYCLES * (d1 + i1) + SECOND_MISS_CYCLES * ll}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("bench")
    parser.add_argument("bundle")
    parser.add_argument("uri")
    parser.add_argument("--peer-bundle", default="")
    parser.add_argument("--tracks", default="1,256")
    parser.add_argument("--blocks", default="64,512")
    args = parser.parse_args()

    if shutil.which("valgrind") is None:
        print("session counts: valgrind is not installed, nothing counted")
        return 0

    tracks = [int(x) for x in args.tracks.split(",")]
    blocks = [int(x) for x in args.blocks.split(",")]
    build = os.environ.get("VEDODU_CHAIN_BUILD", "the widest valgrind runs")
    print(f"session counts (callgrind; Zen 3's caches, D1 32 KiB and L2 512 KiB, estimate = instructions "
          f"+ {FIRST_MISS_CYCLES} a D1 miss + {SECOND_MISS_CYCLES} an L2 miss; chain build {build}), "
          "per track and block:")
    print("  plug-in        block tracks  instructions  D1 misses  L2 misses  estimate  (x of "
          f"{tracks[0]} track{'s' if tracks[0] != 1 else ''})")

    with tempfile.TemporaryDirectory(prefix="vedodu-session-") as out_dir:
        for plugin, name in (("vedodu", "Vedodu"), ("peer", "mda Overdrive")):
            for block in blocks:
                first = None
                for n in tracks:
                    c = counts(args.bench, args.bundle, args.uri, args.peer_bundle, plugin, n, block, out_dir)
                    first = first or c["estimate"]
                    print(f"  {name:<14} {block:5d} {n:6d}  {c['ir']:12.0f}  {c['d1']:9.1f}  {c['ll']:9.1f}  "
                          f"{c['estimate']:8.0f}  (x{c['estimate'] / first:.2f})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
