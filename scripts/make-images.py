#!/usr/bin/env python3
"""Draw Tarnwick's tray icons and notification images.

Usage: python3 scripts/make-images.py <output-dir>
       python3 scripts/make-images.py --app-icons <theme-dir> <name> <size>...

Standard library only and fully deterministic: every run writes the same
bytes. The mark is a white mountain peak above a wave (a tarn is a small
mountain lake) on a rounded-square badge whose colour tells the state.
"""

import math
import os
import struct
import sys
import zlib

RUNNING = (0, 166, 136)        # saturated teal
STOPPED = (128, 134, 140)      # neutral grey
TUN = (92, 84, 214)            # blue-violet
ACCENT = (255, 180, 20)        # amber dot marking TUN mode
WHITE = (255, 255, 255)

SUPERSAMPLE = 4                # 4x4 samples for pixels near an edge
MARGIN = 1 / 16                # badge inset: one whole pixel at 16 px

# --- shapes: signed distance in unit coordinates (0..1), negative inside ---

def rounded_box(x, y, x0, y0, x1, y1, r):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    qx = abs(x - cx) - ((x1 - x0) / 2 - r)
    qy = abs(y - cy) - ((y1 - y0) / 2 - r)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


def circle(x, y, cx, cy, r):
    return math.hypot(x - cx, y - cy) - r


def peak(x, y):
    """A mountain: triangle with its apex at the top, flat base."""
    apex_x, apex_y, base_y, half_w = 0.5, 0.1875, 0.5625, 0.28
    slope = half_w / (base_y - apex_y)
    norm = math.hypot(1.0, slope)
    side = (abs(x - apex_x) - slope * (y - apex_y)) / norm
    return max(side, y - base_y)


def wave(x, y):
    """A thick sine stroke with round ends: the lake's surface."""
    amp, freq, mid, half_t, half_len = 0.055, 2.0 * math.pi / 0.4, 0.765, 0.05, 0.3
    end = min(max(x, 0.5 - half_len), 0.5 + half_len)
    phase = freq * (end - 0.5)
    curve = mid + amp * math.sin(phase)
    if end != x:
        return math.hypot(x - end, y - curve) - half_t
    slope = amp * freq * math.cos(phase)
    return abs(y - curve) / math.hypot(1.0, slope) - half_t


def badge(x, y):
    return rounded_box(x, y, MARGIN, MARGIN, 1 - MARGIN, 1 - MARGIN, 0.2)


DOT = (0.8125, 0.1875, 0.155)  # centre x, centre y, radius of the TUN dot
DOT_GAP = 0.06                 # transparent ring between dot and badge


def badge_with_notch(x, y):
    cx, cy, r = DOT
    return max(badge(x, y), -circle(x, y, cx, cy, r + DOT_GAP))


def tun_dot(x, y):
    cx, cy, r = DOT
    return circle(x, y, cx, cy, r)


def mark(x, y):
    return min(peak(x, y), wave(x, y))

# --- colours ---

def shade(rgb, factor):
    """Lighten (factor > 0) or darken (factor < 0) a colour."""
    target = 255 if factor > 0 else 0
    f = abs(factor)
    return tuple(c + (target - c) * f for c in rgb)


def vertical_gradient(rgb, top=0.18, bottom=-0.18):
    """A colour that depends on height: lighter at the top, deeper below."""
    return lambda y: shade(rgb, top + (bottom - top) * min(max(y, 0.0), 1.0))


# --- rasteriser ---

def coverage(sdf, px, py, size):
    """Fraction of pixel (px, py) inside the shape, supersampled at edges."""
    d = sdf((px + 0.5) / size, (py + 0.5) / size) * size
    if d >= 0.75:
        return 0.0
    if d <= -0.75:
        return 1.0
    n = SUPERSAMPLE
    hits = 0
    for j in range(n):
        sy = (py + (j + 0.5) / n) / size
        for i in range(n):
            if sdf((px + (i + 0.5) / n) / size, sy) <= 0:
                hits += 1
    return hits / (n * n)


def coverage_map(sdf, size, tile=4):
    """Coverage of every pixel, skipping tiles wholly inside or outside."""
    cov = [0.0] * (size * size)
    reach = tile * 0.7072 + 0.75          # tile half-diagonal plus edge band
    for ty in range(0, size, tile):
        for tx in range(0, size, tile):
            d = sdf((tx + tile / 2) / size, (ty + tile / 2) / size) * size
            if d >= reach:
                continue
            for py in range(ty, ty + tile):
                for px in range(tx, tx + tile):
                    cov[py * size + px] = 1.0 if d <= -reach else coverage(sdf, px, py, size)
    return cov


def render(layers, size):
    """Composite (sdf, colour) layers back to front; returns RGBA rows."""
    maps = [(coverage_map(sdf, size), colour) for sdf, colour in layers]
    rows = []
    for py in range(size):
        colours = [c((py + 0.5) / size) if callable(c) else c for _, c in maps]
        row = bytearray()
        for px in range(size):
            r = g = b = a = 0.0
            for (cov_map, _), rgb in zip(maps, colours):
                cov = cov_map[py * size + px]
                if cov <= 0:
                    continue
                na = cov + a * (1 - cov)
                keep = a * (1 - cov) / na
                r = rgb[0] * cov / na + r * keep
                g = rgb[1] * cov / na + g * keep
                b = rgb[2] * cov / na + b * keep
                a = na
            row += bytes((round(r), round(g), round(b), round(a * 255)))
        rows.append(bytes(row))
    return rows


def design(state, gradient=False):
    """Layers for one state: "running", "stopped" or "tun"."""
    if state == "tun":
        colour = vertical_gradient(TUN) if gradient else TUN
        return [(badge_with_notch, colour), (mark, WHITE), (tun_dot, ACCENT)]
    base = RUNNING if state == "running" else STOPPED
    colour = vertical_gradient(base) if gradient else base
    return [(badge, colour), (mark, WHITE)]

# --- file formats ---

def png_bytes(rows):
    """A square 8-bit RGBA PNG with no ancillary chunks (so no timestamps)."""
    size = len(rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\x00" + row for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def dib_bytes(rows):
    """Classic 32-bit icon image: BITMAPINFOHEADER, BGRA bottom-up, AND mask."""
    size = len(rows)
    xor = bytearray()
    for row in reversed(rows):
        for i in range(0, len(row), 4):
            r, g, b, a = row[i:i + 4]
            xor += bytes((b, g, r, a))
    stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(stride)
        for x in range(size):
            if row[x * 4 + 3] == 0:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                         len(xor) + len(mask), 0, 0, 0, 0)
    return header + bytes(xor) + bytes(mask)


def ico_bytes(entries):
    """entries: list of (size, image bytes) in either DIB or PNG form."""
    out = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    for size, data in entries:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in entries)


def dib_icon(layers, sizes=(16, 32, 48)):
    """ICO entries for the small sizes Windows 7 picks from for the tray."""
    return [(s, dib_bytes(render(layers, s))) for s in sizes]


def app_icons(theme_dir, name, sizes):
    """The program's icon for an icon theme: <size>x<size>/apps/<name>.png each."""
    for size in sizes:
        folder = os.path.join(theme_dir, f"{size}x{size}", "apps")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name + ".png"), "wb") as f:
            f.write(png_bytes(render(design("running", True), size)))


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "--app-icons":
        app_icons(sys.argv[2], sys.argv[3], [int(size) for size in sys.argv[4:]])
        return
    if len(sys.argv) != 2:
        sys.exit("usage: make-images.py <output-dir>")
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)

    off_png = png_bytes(render(design("stopped"), 128))
    files = {
        "icon.ico": ico_bytes(dib_icon(design("running"))),
        "icon_off.ico": ico_bytes(dib_icon(design("stopped"))),
        "icon_tun.ico": ico_bytes(dib_icon(design("tun"))
                                  + [(256, png_bytes(render(design("tun", True), 256)))]),
        "logo.ico": ico_bytes(dib_icon(design("running", True))),
        "icon.png": png_bytes(render(design("running"), 128)),
        "icon_off.png": off_png,
        "icon_tun.png": off_png,
        "logo.png": png_bytes(render(design("running", True), 256)),
    }
    for name, data in files.items():
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
