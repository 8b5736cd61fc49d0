#!/usr/bin/env python3
"""Generates fx_wood.png, the texture tiled over the wooden side cheeks.

Standard library only, so anyone can rebuild the picture without extra
packages. The output is deterministic (own PRNG, fixed seed) and tiles in
both directions because every noise layer is periodic over the image size.

Grain runs vertically: the cheeks are tall, narrow strips that sample the
texture from its left edge, so the first couple of dozen columns matter most.

Usage: python3 make-wood.py [output.png]   (default: fx_wood.png beside this file)
"""

import math
import os
import struct
import sys
import zlib

SIZE = 480
SEED = 0x5EED_0D0D


class Rng:
    """xorshift32: tiny and identical on every Python, unlike library RNGs."""

    def __init__(self, seed):
        self.s = (seed & 0xFFFFFFFF) or 1

    def next(self):
        s = self.s
        s ^= (s << 13) & 0xFFFFFFFF
        s ^= s >> 17
        s ^= (s << 5) & 0xFFFFFFFF
        self.s = s
        return s / 4294967296.0


def smooth_weights(cells):
    """Per-pixel (cell index, eased fraction) for a lattice of `cells` steps over SIZE."""
    step = SIZE / cells
    out = []
    for p in range(SIZE):
        f = p / step
        i = int(f)
        t = f - i
        out.append((i % cells, (i + 1) % cells, t * t * (3.0 - 2.0 * t)))
    return out


def value_noise(rng, cx, cy):
    """Periodic value noise in [-1, 1], cx x cy lattice cells, as rows of floats.

    Separable interpolation keeps it cheap: interpolate each lattice row along
    x once, then blend two of those rows per output row.
    """
    lattice = [[rng.next() * 2.0 - 1.0 for _ in range(cx)] for _ in range(cy)]
    wx = smooth_weights(cx)
    rows = []
    for lr in lattice:
        rows.append([lr[a] + (lr[b] - lr[a]) * t for a, b, t in wx])
    out = []
    for a, b, t in smooth_weights(cy):
        ra, rb = rows[a], rows[b]
        out.append([u + (v - u) * t for u, v in zip(ra, rb)])
    return out


def fbm(rng, cx, cy, octaves, gain=0.5):
    """Sum of octaves, each doubling the lattice; normalised to about [-1, 1]."""
    total = [[0.0] * SIZE for _ in range(SIZE)]
    amp, norm = 1.0, 0.0
    for o in range(octaves):
        n = value_noise(rng, cx << o, cy << o)
        for y in range(SIZE):
            tr, nr = total[y], n[y]
            for x in range(SIZE):
                tr[x] += nr[x] * amp
        norm += amp
        amp *= gain
    inv = 1.0 / norm
    return [[v * inv for v in row] for row in total]


def clamp8(v):
    return 0 if v < 0 else 255 if v > 255 else int(v + 0.5)


def render():
    rng = Rng(SEED)

    # Lattices are wide in x and short in y, which stretches every feature
    # along the grain.
    warp = fbm(rng, 3, 2, 2)          # big, slow meanders of the growth rings
    drift = value_noise(rng, 10, 2)   # rings bunching together and spreading
    wobble = value_noise(rng, 24, 4)  # slight sideways drift of single rings
    fibres = fbm(rng, 120, 4, 3)      # long streaks at a few widths
    hair = value_noise(rng, 480, 10)  # one-pixel fibres
    pores = value_noise(rng, 240, 20) # short dark dashes, like open pores
    tone = fbm(rng, 4, 3, 2)          # broad colour drift across the board

    rings = 20                        # whole number, so rings wrap across the seam
    late = (70.0, 41.0, 20.0)         # dense, dark latewood
    early = (132.0, 86.0, 47.0)       # soft, lighter earlywood
    warm = (1.06, 1.0, 0.90)          # tint pushed in by the colour drift
    # Years differ: each ring gets its own latewood strength and width.
    strength = [0.55 + 0.45 * rng.next() for _ in range(rings)]
    onset = [0.52 + 0.2 * rng.next() for _ in range(rings)]

    raw = bytearray()
    inv = 1.0 / SIZE
    for y in range(SIZE):
        raw.append(0)
        wr, dr, wb, fr, hr = warp[y], drift[y], wobble[y], fibres[y], hair[y]
        pr, tr = pores[y], tone[y]
        for x in range(SIZE):
            r = rings * (x * inv) + 1.5 * wr[x] + 0.5 * dr[x] + 0.1 * wb[x]
            fl = math.floor(r)
            f = r - fl
            year = int(fl) % rings
            o = onset[year]
            # Earlywood stays light for most of the year, darkens into a
            # narrow latewood band, then the next year starts abruptly: that
            # asymmetry is what makes stripes read as grain.
            if f < o:
                ring = 0.12 * f / o
            elif f < 0.9:
                t = (f - o) / (0.9 - o)
                ring = 0.12 + 0.88 * t * t * (3.0 - 2.0 * t)
            else:
                ring = 1.0 - (f - 0.9) / 0.1
            ring *= strength[year]
            ring *= 0.8 + 0.2 * tr[x]
            k = 1.0 - 0.8 * ring                   # 1 = earlywood colour
            k += 0.26 * fr[x] + 0.12 * hr[x]
            p = pr[x]
            if p > 0.6:
                k -= (p - 0.6) * 1.2 * (1.0 - 0.6 * ring)
            k = 0.0 if k < 0.0 else 1.0 if k > 1.0 else k
            shade = 1.0 + 0.16 * tr[x]
            for c in range(3):
                v = late[c] + (early[c] - late[c]) * k
                tint = 1.0 + (warm[c] - 1.0) * tr[x]
                raw.append(clamp8(v * shade * tint))
    return raw


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def write_png(path, raw):
    # 8-bit truecolour, no alpha, no interlace; rows stored with filter 0.
    ihdr = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 2, 0, 0, 0)
    data = (b"\x89PNG\r\n\x1a\n"
            + png_chunk(b"IHDR", ihdr)
            + png_chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + png_chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(data)
    return len(data)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "fx_wood.png")
    n = write_png(out, render())
    print(f"{out}: {SIZE}x{SIZE} RGB, {n} bytes")


if __name__ == "__main__":
    main()
