#!/usr/bin/env python3
"""Draw Quorvel's icons and write them as .ico and .png files.

Usage:
    python3 make_icons.py [OUTDIR]        write every file (default: this folder)
    python3 make_icons.py --check [DIR]   parse the files in DIR back and verify them
    python3 make_icons.py --preview DIR   also write 8x enlarged PNGs of every image

Standard library only. The output is byte-for-byte the same on every run.

Files written:
    quorvel.ico      window icon: 16x16 @ 4 and 8 bpp, 32x32 @ 1, 4 and 8 bpp
    quorvel-16.png   window icon, 16x16 RGBA (Linux build)
    quorvel-32.png   window icon, 32x32 RGBA (Linux build)
    quorvel-48.png, quorvel-64.png, quorvel-128.png
                     the same window drawn from shapes (below), anti-aliased, for the larger
                     sizes a desktop's menu and launcher show (Linux package)
    quorvel.svg      the same shapes as a scalable icon (Linux package)
    btnwork.ico      picture of the btnWORK button: 16x16 @ 8 bpp
    btnwork-16.png   the same picture, 16x16 RGBA
"""

import os
import struct
import sys
import zlib
from xml.etree import ElementTree

# ---------------------------------------------------------------------------
# Colours
#
# Each pixel-art character maps to:
#   rgb  - the true colour (used by the 8 bpp images and the PNGs)
#   vga  - index into the standard 16-colour palette (used by the 4 bpp images)
#   mono - 0 (black) or 1 (white) (used by the 1 bpp image)
# '.' is transparent everywhere.
# ---------------------------------------------------------------------------

TRANSPARENT = "."

# The classic 16-colour palette, in the usual index order.
VGA16 = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
BLACK, GREEN, NAVY, SILVER, GRAY, BLUE, WHITE = 0, 2, 4, 7, 8, 12, 15

COLOURS = {
    #      rgb               vga     mono
    "K": ((0x1E, 0x2E, 0x5A), NAVY,   0),  # window outline
    "B": ((0x2F, 0x6B, 0xD0), BLUE,   0),  # title bar
    "b": ((0x6E, 0x9E, 0xEC), BLUE,   0),  # title bar highlight
    "w": ((0xFF, 0xFF, 0xFF), WHITE,  1),  # title bar buttons
    "W": ((0xFF, 0xFF, 0xFF), WHITE,  1),  # window body
    "C": ((0x5A, 0x64, 0x78), GRAY,   0),  # check box outline
    "c": ((0x5A, 0x64, 0x78), GRAY,   1),  # ticked box outline (left out in 1 bpp)
    "G": ((0x1C, 0x9C, 0x3C), GREEN,  0),  # tick
    "l": ((0x9A, 0xA4, 0xB4), SILVER, 0),  # text line of a finished task
    "D": ((0x2D, 0x37, 0x4B), BLACK,  0),  # text line of an open task / glyph
    "A": ((0x1E, 0x6E, 0xDC), BLUE,   0),  # drop-down arrow
}

# ---------------------------------------------------------------------------
# Pixel art (top row first)
# ---------------------------------------------------------------------------

# A window with a blue title bar holding a list: two ticked tasks, one open.
WINDOW_32 = [
    "................................",
    "................................",
    ".KKKKKKKKKKKKKKKKKKKKKKKKKKKKKK.",
    ".KBbbbbbbbbbbbbbbbbbbbbbbbbbbbK.",
    ".KBBBBBBBBBBBBBBBBBBBBBwwBwwBBK.",
    ".KBBBBBBBBBBBBBBBBBBBBBwwBwwBBK.",
    ".KBBBBBBBBBBBBBBBBBBBBBBBBBBBBK.",
    ".KKKKKKKKKKKKKKKKKKKKKKKKKKKKKK.",
    ".KWWWWWWWWWWWWWWWWWWWWWWWWWWWWK.",
    ".KWWWWWWWWWGWWWWWWWWWWWWWWWWWWK.",
    ".KWWcccccWGGWWWWWWWWWWWWWWWWWWK.",
    ".KWWcGWWcGGWWWWWWWWWWWWWWWWWWWK.",
    ".KWWcGGWGGWWllllllWllllllllWWWK.",
    ".KWWcWGGGWWWWWWWWWWWWWWWWWWWWWK.",
    ".KWWcccGcWWWWWWWWWWWWWWWWWWWWWK.",
    ".KWWWWWWWWWWWWWWWWWWWWWWWWWWWWK.",
    ".KWWWWWWWWWGWWWWWWWWWWWWWWWWWWK.",
    ".KWWcccccWGGWWWWWWWWWWWWWWWWWWK.",
    ".KWWcGWWcGGWWWWWWWWWWWWWWWWWWWK.",
    ".KWWcGGWGGWWlllWllllllllWWWWWWK.",
    ".KWWcWGGGWWWWWWWWWWWWWWWWWWWWWK.",
    ".KWWcccGcWWWWWWWWWWWWWWWWWWWWWK.",
    ".KWWWWWWWWWWWWWWWWWWWWWWWWWWWWK.",
    ".KWWWWWWWWWWWWWWWWWWWWWWWWWWWWK.",
    ".KWWCCCCCWWWWWWWWWWWWWWWWWWWWWK.",
    ".KWWCWWWCWWWWWWWWWWWWWWWWWWWWWK.",
    ".KWWCWWWCWWWDDDDDDDDWDDDDWWWWWK.",
    ".KWWCWWWCWWWWWWWWWWWWWWWWWWWWWK.",
    ".KWWCCCCCWWWWWWWWWWWWWWWWWWWWWK.",
    ".KKKKKKKKKKKKKKKKKKKKKKKKKKKKKK.",
    "................................",
    "................................",
]

# The same idea cut down to 16x16: ticks instead of boxes for finished tasks.
WINDOW_16 = [
    "KKKKKKKKKKKKKKKK",
    "KbbbbbbbbbbbbbbK",
    "KBBBBBBBBBBwBwBK",
    "KWWWWWWWWWWWWWWK",
    "KWWWWGWWWWWWWWWK",
    "KWGWGWWllllWllWK",
    "KWWGWWWWWWWWWWWK",
    "KWWWWWWWWWWWWWWK",
    "KWWWWGWWWWWWWWWK",
    "KWGWGWWlllWlllWK",
    "KWWGWWWWWWWWWWWK",
    "KWWWWWWWWWWWWWWK",
    "KWCCCWWWWWWWWWWK",
    "KWCWCWWDDDDDWDWK",
    "KWCCCWWWWWWWWWWK",
    "KKKKKKKKKKKKKKKK",
]

# btnWORK: a menu (three bars) with a drop-down arrow.
BUTTON_16 = [
    "................",
    "................",
    "................",
    ".DDDDDDDD.......",
    ".DDDDDDDD.......",
    "................",
    "................",
    ".DDDDDDDD.AAAAA.",
    ".DDDDDDDD..AAA..",
    "...........A....",
    "................",
    ".DDDDDDDD.......",
    ".DDDDDDDD.......",
    "................",
    "................",
    "................",
]


def validate_art(art):
    height = len(art)
    for row in art:
        assert len(row) == height, "pixel art must be square: %r" % row
        for ch in row:
            assert ch == TRANSPARENT or ch in COLOURS, "unknown colour %r" % ch
    return height


# ---------------------------------------------------------------------------
# Palettes
# ---------------------------------------------------------------------------

def palette_for(bpp, arts):
    """Return the list of RGB entries for a palette of 2**bpp colours."""
    if bpp == 1:
        return [(0, 0, 0), (0xFF, 0xFF, 0xFF)]
    if bpp == 4:
        return list(VGA16)
    # 8 bpp: the 16 classic colours, then the drawing's own colours in the
    # order they first appear, then black padding up to 256 entries.
    pal = list(VGA16)
    for art in arts:
        for row in art:
            for ch in row:
                if ch != TRANSPARENT and COLOURS[ch][0] not in pal:
                    pal.append(COLOURS[ch][0])
    pal += [(0, 0, 0)] * (256 - len(pal))
    return pal


def pixel_index(ch, bpp, pal):
    """Palette index of one character in an image of the given depth."""
    if ch == TRANSPARENT:
        return 0
    rgb, vga, mono = COLOURS[ch]
    if bpp == 1:
        return mono
    if bpp == 4:
        return vga
    return pal.index(rgb)


# ---------------------------------------------------------------------------
# ICO writing
# ---------------------------------------------------------------------------

def row_stride(width, bpp):
    """Bytes per bitmap row, padded to a multiple of 4."""
    return ((width * bpp + 31) // 32) * 4


def pack_row(values, bpp, stride):
    """Pack one row of small integers, most significant bits first."""
    out = bytearray(stride)
    per_byte = 8 // bpp
    for x, v in enumerate(values):
        shift = 8 - bpp * (x % per_byte + 1)
        out[x // per_byte] |= (v & ((1 << bpp) - 1)) << shift
    return bytes(out)


def bmp_image(art, bpp, pal):
    """One BMP-in-ICO image: header, palette, XOR rows, AND rows."""
    size = len(art)
    xor_stride = row_stride(size, bpp)
    and_stride = row_stride(size, 1)
    xor_rows = []
    and_rows = []
    for row in reversed(art):  # bitmaps are stored bottom-up
        xor_rows.append(pack_row([pixel_index(ch, bpp, pal) for ch in row], bpp, xor_stride))
        and_rows.append(pack_row([1 if ch == TRANSPARENT else 0 for ch in row], 1, and_stride))
    pixels = b"".join(xor_rows) + b"".join(and_rows)
    header = struct.pack(
        "<IiiHHIIiiII",
        40,            # biSize
        size,          # biWidth
        size * 2,      # biHeight: XOR bitmap plus AND mask
        1,             # biPlanes
        bpp,           # biBitCount
        0,             # biCompression = BI_RGB
        len(pixels),   # biSizeImage
        0, 0,          # biXPelsPerMeter, biYPelsPerMeter
        0, 0,          # biClrUsed (0 = all 2**bpp), biClrImportant
    )
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in pal)
    assert len(palette) == 4 * (1 << bpp)
    return header + palette + pixels


def make_ico(images):
    """images: list of (art, bpp). Returns the bytes of an .ico file."""
    all_arts = [art for art, _ in images]
    blobs = []
    entries = []
    offset = 6 + 16 * len(images)
    for art, bpp in images:
        size = validate_art(art)
        pal = palette_for(bpp, all_arts)
        blob = bmp_image(art, bpp, pal)
        colour_count = (1 << bpp) if bpp < 8 else 0
        entries.append(struct.pack(
            "<BBBBHHII",
            size % 256, size % 256,   # bWidth, bHeight (0 would mean 256)
            colour_count,             # bColorCount
            0,                        # bReserved
            1,                        # wPlanes
            bpp,                      # wBitCount
            len(blob),                # dwBytesInRes
            offset,                   # dwImageOffset
        ))
        blobs.append(blob)
        offset += len(blob)
    return struct.pack("<HHH", 0, 1, len(images)) + b"".join(entries) + b"".join(blobs)


# ---------------------------------------------------------------------------
# PNG writing
# ---------------------------------------------------------------------------

def png_chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data
            + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def make_png(rgba_rows):
    """rgba_rows: list of rows, each a list of (r, g, b, a). 8-bit RGBA PNG."""
    height = len(rgba_rows)
    width = len(rgba_rows[0])
    raw = bytearray()
    for row in rgba_rows:
        raw.append(0)  # filter type: None
        for px in row:
            raw.extend(px)
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n"
            + png_chunk(b"IHDR", ihdr)
            + png_chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + png_chunk(b"IEND", b""))


def art_rgba(art):
    return [[(0, 0, 0, 0) if ch == TRANSPARENT else COLOURS[ch][0] + (255,) for ch in row]
            for row in art]


def scale_rows(rows, factor):
    out = []
    for row in rows:
        wide = [px for px in row for _ in range(factor)]
        out.extend([wide] * factor)
    return out


# ---------------------------------------------------------------------------
# The window icon as shapes, for the sizes pixel art does not cover
#
# Coordinates are in the 32x32 grid of WINDOW_32, so the large icons look like the small ones.
# Each shape is painted over the ones before it:
#   ("rect", x0, y0, x1, y1, colour)             a filled rectangle
#   ("frame", x0, y0, x1, y1, colour)            a one-unit outline just inside the rectangle
#   ("line", ((x, y), ...), width, colour)       a polyline with round ends and joins
# ---------------------------------------------------------------------------

def task_row(top, ticked, text_runs):
    """One task of the list: its check box, a tick where it is done, and its text."""
    box = "c" if ticked else "C"
    shapes = [("frame", 4, top, 9, top + 5, box)]
    if ticked:
        shapes.append(("line", ((5.5, top + 1.5), (7.5, top + 4.0), (11.5, top - 0.5)), 1.6, "G"))
    text = "l" if ticked else "D"
    shapes += [("rect", x0, top + 2, x1, top + 3, text) for x0, x1 in text_runs]
    return shapes


WINDOW_SHAPES = (
    [
        ("rect", 1, 2, 31, 30, "K"),   # outline
        ("rect", 2, 3, 30, 7, "B"),    # title bar
        ("rect", 2, 3, 30, 4, "b"),    # its highlight
        ("rect", 23, 4, 25, 6, "w"),   # title bar buttons
        ("rect", 26, 4, 28, 6, "w"),
        ("rect", 2, 8, 30, 29, "W"),   # window body
    ]
    + task_row(10, True, ((12, 18), (19, 27)))
    + task_row(17, True, ((12, 15), (16, 24)))
    + task_row(24, False, ((12, 20), (21, 25)))
)
VECTOR_GRID = 32
SUPERSAMPLING = 4  # samples per pixel along each axis


def inside_shape(shape, x, y):
    """Whether the point (in grid units) lies on the shape."""
    kind = shape[0]
    if kind == "rect":
        _, x0, y0, x1, y1, _ = shape
        return x0 <= x < x1 and y0 <= y < y1
    if kind == "frame":
        _, x0, y0, x1, y1, _ = shape
        outer = x0 <= x < x1 and y0 <= y < y1
        inner = x0 + 1 <= x < x1 - 1 and y0 + 1 <= y < y1 - 1
        return outer and not inner
    _, points, width, _ = shape
    reach = (width / 2) ** 2
    return any(distance_to_segment_squared(x, y, a, b) <= reach
               for a, b in zip(points, points[1:]))


def distance_to_segment_squared(x, y, a, b):
    (ax, ay), (bx, by) = a, b
    dx, dy = bx - ax, by - ay
    t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)
    t = min(1.0, max(0.0, t))
    px, py = ax + t * dx - x, ay + t * dy - y
    return px * px + py * py


def shape_bounds(shape):
    """The shape's bounding box in grid units: x0, y0, x1, y1."""
    if shape[0] in ("rect", "frame"):
        return shape[1:5]
    _, points, width, _ = shape
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return min(xs) - width, min(ys) - width, max(xs) + width, max(ys) + width


def render_shapes(shapes, size):
    """Paint the shapes at size x size pixels; each pixel averages SUPERSAMPLING**2 samples."""
    samples = size * SUPERSAMPLING
    unit = samples / VECTOR_GRID  # samples per grid unit
    canvas = [[None] * samples for _ in range(samples)]
    for shape in shapes:
        x0, y0, x1, y1 = shape_bounds(shape)
        colour = COLOURS[shape[-1]][0]
        for sy in range(max(0, int(y0 * unit)), min(samples, int(y1 * unit) + 1)):
            y = (sy + 0.5) / unit
            row = canvas[sy]
            for sx in range(max(0, int(x0 * unit)), min(samples, int(x1 * unit) + 1)):
                if inside_shape(shape, (sx + 0.5) / unit, y):
                    row[sx] = colour
    return [[average_samples(canvas, px, py) for px in range(size)] for py in range(size)]


def average_samples(canvas, px, py):
    """One RGBA pixel from its samples: colour of the covered ones, alpha from the coverage."""
    covered = [canvas[py * SUPERSAMPLING + j][px * SUPERSAMPLING + i]
               for j in range(SUPERSAMPLING) for i in range(SUPERSAMPLING)]
    covered = [c for c in covered if c is not None]
    if not covered:
        return (0, 0, 0, 0)
    n = len(covered)
    rgb = tuple((sum(c[k] for c in covered) + n // 2) // n for k in range(3))
    alpha = (255 * n + SUPERSAMPLING ** 2 // 2) // SUPERSAMPLING ** 2
    return rgb + (alpha,)


def svg_number(value):
    return "%g" % value


def svg_element(shape):
    kind = shape[0]
    colour = "#%02x%02x%02x" % COLOURS[shape[-1]][0]
    if kind == "rect":
        _, x0, y0, x1, y1, _ = shape
        return '<rect x="%s" y="%s" width="%s" height="%s" fill="%s"/>' % (
            tuple(map(svg_number, (x0, y0, x1 - x0, y1 - y0))) + (colour,))
    if kind == "frame":
        _, x0, y0, x1, y1, _ = shape
        return ('<rect x="%s" y="%s" width="%s" height="%s" fill="none" stroke="%s" '
                'stroke-width="1"/>' % (tuple(map(svg_number, (x0 + 0.5, y0 + 0.5, x1 - x0 - 1,
                                                                y1 - y0 - 1))) + (colour,)))
    _, points, width, _ = shape
    return ('<polyline points="%s" fill="none" stroke="%s" stroke-width="%s" '
            'stroke-linecap="round" stroke-linejoin="round"/>'
            % (" ".join("%s,%s" % (svg_number(x), svg_number(y)) for x, y in points), colour,
               svg_number(width)))


def make_svg(shapes):
    lines = ['<?xml version="1.0" encoding="UTF-8"?>',
             '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">'
             % (4 * VECTOR_GRID, 4 * VECTOR_GRID, VECTOR_GRID, VECTOR_GRID),
             '  <title>Quorvel</title>']
    lines += ["  " + svg_element(shape) for shape in shapes]
    lines.append("</svg>")
    return ("\n".join(lines) + "\n").encode("ascii")


VECTOR_PNG_SIZES = (48, 64, 128)


# ---------------------------------------------------------------------------
# The files
# ---------------------------------------------------------------------------

WINDOW_ICO_IMAGES = [
    (WINDOW_16, 4), (WINDOW_16, 8),
    (WINDOW_32, 1), (WINDOW_32, 4), (WINDOW_32, 8),
]
BUTTON_ICO_IMAGES = [(BUTTON_16, 8)]


def build_files():
    """Return {file name: bytes} for every generated file."""
    return {
        "quorvel.ico": make_ico(WINDOW_ICO_IMAGES),
        "quorvel-16.png": make_png(art_rgba(WINDOW_16)),
        "quorvel-32.png": make_png(art_rgba(WINDOW_32)),
        "btnwork.ico": make_ico(BUTTON_ICO_IMAGES),
        "btnwork-16.png": make_png(art_rgba(BUTTON_16)),
        "quorvel.svg": make_svg(WINDOW_SHAPES),
        **{"quorvel-%d.png" % size: make_png(render_shapes(WINDOW_SHAPES, size))
           for size in VECTOR_PNG_SIZES},
    }


def write_files(outdir):
    os.makedirs(outdir, exist_ok=True)
    for name, data in sorted(build_files().items()):
        with open(os.path.join(outdir, name), "wb") as f:
            f.write(data)
        print("wrote %s (%d bytes)" % (os.path.join(outdir, name), len(data)))


# ---------------------------------------------------------------------------
# Reading back (self-check and preview)
# ---------------------------------------------------------------------------

def read_ico(data):
    """Parse an .ico; return a list of dicts with size, bpp and RGBA rows."""
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    assert reserved == 0 and kind == 1, "not an icon file"
    images = []
    for i in range(count):
        (w, h, colours, res, planes, bpp, nbytes, offset) = struct.unpack_from(
            "<BBBBHHII", data, 6 + 16 * i)
        w = w or 256
        h = h or 256
        assert res == 0 and planes == 1, "entry %d: bad reserved/planes" % i
        assert bpp in (1, 4, 8), "entry %d: unexpected bit count %d" % (i, bpp)
        assert colours == ((1 << bpp) if bpp < 8 else 0), "entry %d: bColorCount" % i
        assert offset + nbytes <= len(data), "entry %d: runs past end of file" % i
        blob = data[offset:offset + nbytes]
        (bi_size, bi_w, bi_h, bi_planes, bi_bpp, bi_comp, bi_sizeimage,
         _, _, bi_used, _) = struct.unpack_from("<IiiHHIIiiII", blob, 0)
        assert bi_size == 40, "entry %d: not a BITMAPINFOHEADER" % i
        assert (bi_w, bi_h) == (w, 2 * h), "entry %d: biWidth/biHeight" % i
        assert bi_planes == 1 and bi_bpp == bpp and bi_comp == 0, "entry %d: header" % i
        ncolours = bi_used or (1 << bpp)
        assert ncolours == 1 << bpp, "entry %d: palette size" % i
        pal = [struct.unpack_from("<BBBB", blob, 40 + 4 * k)[2::-1] for k in range(ncolours)]
        xor_stride = row_stride(w, bpp)
        and_stride = row_stride(w, 1)
        xor_at = 40 + 4 * ncolours
        and_at = xor_at + xor_stride * h
        end = and_at + and_stride * h
        assert end == nbytes, "entry %d: size %d, expected %d" % (i, nbytes, end)
        assert bi_sizeimage in (0, end - xor_at), "entry %d: biSizeImage" % i
        rows = []
        for y in range(h):
            src = h - 1 - y  # bottom-up
            xrow = blob[xor_at + src * xor_stride: xor_at + (src + 1) * xor_stride]
            arow = blob[and_at + src * and_stride: and_at + (src + 1) * and_stride]
            row = []
            for x in range(w):
                bit = x * bpp
                idx = (xrow[bit // 8] >> (8 - bpp - bit % 8)) & ((1 << bpp) - 1)
                transparent = (arow[x // 8] >> (7 - x % 8)) & 1
                row.append((0, 0, 0, 0) if transparent else tuple(pal[idx]) + (255,))
            # padding bits after the last pixel must be zero
            assert not any(xrow[(w * bpp + 7) // 8:]), "entry %d: XOR padding" % i
            assert not any(arow[(w + 7) // 8:]), "entry %d: AND padding" % i
            rows.append(row)
        images.append({"size": w, "bpp": bpp, "rows": rows})
    return images


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def read_png(data):
    """Parse an 8-bit RGBA PNG; return RGBA rows."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos = 8
    idat = b""
    width = height = None
    while pos < len(data):
        (length,) = struct.unpack_from(">I", data, pos)
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack_from(">I", data, pos + 8 + length)
        assert crc == zlib.crc32(kind + body) & 0xFFFFFFFF, "bad CRC in %r" % kind
        if kind == b"IHDR":
            width, height, depth, ctype, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert (depth, ctype, interlace) == (8, 6, 0), "expected 8-bit RGBA"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
        if kind == b"IEND":
            break
    raw = zlib.decompress(idat)
    stride = width * 4
    assert len(raw) == height * (stride + 1), "bad image data length"
    rows = []
    prev = bytearray(stride)
    for y in range(height):
        ftype = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - 4] if x >= 4 else 0
            b = prev[x]
            c = prev[x - 4] if x >= 4 else 0
            line[x] = (line[x] + (0, a, b, (a + b) // 2, paeth(a, b, c))[ftype]) & 0xFF
        rows.append([tuple(line[i:i + 4]) for i in range(0, stride, 4)])
        prev = line
    return rows


def expected_rows(art, bpp):
    """What an image of the given depth should decode to."""
    pal = VGA16 if bpp == 4 else [(0, 0, 0), (0xFF, 0xFF, 0xFF)]
    out = []
    for row in art:
        line = []
        for ch in row:
            if ch == TRANSPARENT:
                line.append((0, 0, 0, 0))
            elif bpp == 8:
                line.append(COLOURS[ch][0] + (255,))
            else:
                line.append(pal[pixel_index(ch, bpp, pal)] + (255,))
        out.append(line)
    return out


def relative_luminance(rgb):
    """WCAG 2's relative luminance of an sRGB colour."""
    def linear(channel):
        value = channel / 255
        return value / 12.92 if value <= 0.04045 else ((value + 0.055) / 1.055) ** 2.4
    r, g, b = (linear(channel) for channel in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast_ratio(first, second):
    a, b = sorted((relative_luminance(first), relative_luminance(second)))
    return (b + 0.05) / (a + 0.05)


def check(folder):
    failures = 0

    def ok(cond, msg):
        nonlocal failures
        print(("ok    " if cond else "FAIL  ") + msg)
        if not cond:
            failures += 1

    fresh = build_files()
    ok(fresh == build_files(), "two builds give identical bytes")
    for name, data in sorted(fresh.items()):
        path = os.path.join(folder, name)
        on_disk = open(path, "rb").read() if os.path.exists(path) else None
        ok(on_disk == data, "%s on disk matches the script (%d bytes)" % (name, len(data)))

    for name, wanted in (("quorvel.ico", WINDOW_ICO_IMAGES), ("btnwork.ico", BUTTON_ICO_IMAGES)):
        data = open(os.path.join(folder, name), "rb").read()
        images = read_ico(data)
        ok([(im["size"], im["bpp"]) for im in images] == [(len(a), b) for a, b in wanted],
           "%s holds %s" % (name, ", ".join("%dx%d@%dbpp" % (im["size"], im["size"], im["bpp"])
                                             for im in images)))
        for im, (art, bpp) in zip(images, wanted):
            ok(im["rows"] == expected_rows(art, bpp),
               "%s %dx%d@%dbpp decodes to the drawing" % (name, im["size"], im["size"], bpp))

    for name, art, ico, index in (("quorvel-16.png", WINDOW_16, "quorvel.ico", 1),
                                  ("quorvel-32.png", WINDOW_32, "quorvel.ico", 4),
                                  ("btnwork-16.png", BUTTON_16, "btnwork.ico", 0)):
        rows = read_png(open(os.path.join(folder, name), "rb").read())
        ok(rows == art_rgba(art), "%s decodes to the drawing" % name)
        im = read_ico(open(os.path.join(folder, ico), "rb").read())[index]
        ok(rows == im["rows"], "%s matches the 8 bpp image in %s, mask included" % (name, ico))

    # The Windows build shows btnWORK's bitmap as it is, on the button face: each of its pixels
    # stands out from the face by at least 3:1, on the classic face of XP and Windows 2000 and on
    # the light face of Vista and later. (The Linux build draws it from the palette.)
    for face_name, face in (("classic", (0xD4, 0xD0, 0xC8)),
                            ("Vista and later", (0xF0, 0xF0, 0xF0))):
        least = min(contrast_ratio(COLOURS[ch][0], face)
                    for row in BUTTON_16 for ch in row if ch != TRANSPARENT)
        ok(least >= 3.0, "btnWORK's picture on the %s button face: contrast at least %.2f:1"
           % (face_name, least))

    for size in VECTOR_PNG_SIZES:
        name = "quorvel-%d.png" % size
        rows = read_png(open(os.path.join(folder, name), "rb").read())
        ok(len(rows) == size and all(len(row) == size for row in rows),
           "%s is %dx%d" % (name, size, size))
        ok(rows == render_shapes(WINDOW_SHAPES, size), "%s decodes to the shapes" % name)

    svg = ElementTree.parse(os.path.join(folder, "quorvel.svg")).getroot()
    drawn = [child for child in svg if child.tag != "{http://www.w3.org/2000/svg}title"]
    ok(svg.tag == "{http://www.w3.org/2000/svg}svg"
       and svg.get("viewBox") == "0 0 %d %d" % (VECTOR_GRID, VECTOR_GRID),
       "quorvel.svg is an SVG document on the %dx%d grid" % (VECTOR_GRID, VECTOR_GRID))
    ok(len(drawn) == len(WINDOW_SHAPES), "quorvel.svg holds the %d shapes" % len(WINDOW_SHAPES))

    print("%d failure(s)" % failures)
    return failures == 0


def preview(outdir, factor=8):
    """Write enlarged PNGs of every image in the icons, for looking at."""
    os.makedirs(outdir, exist_ok=True)
    for name in ("quorvel.ico", "btnwork.ico"):
        for im in read_ico(build_files()[name]):
            # show transparency as a light checkerboard
            rows = []
            for y, row in enumerate(scale_rows(im["rows"], factor)):
                rows.append([px if px[3] else
                             ((0xCC,) * 3 + (255,) if (x // 4 + y // 4) % 2 else (0xEE,) * 3 + (255,))
                             for x, px in enumerate(row)])
            out = os.path.join(outdir, "%s-%dx%d-%dbpp.png" % (name[:-4], im["size"], im["size"],
                                                               im["bpp"]))
            with open(out, "wb") as f:
                f.write(make_png(rows))
            print("wrote", out)


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    if argv and argv[0] == "--check":
        return 0 if check(argv[1] if len(argv) > 1 else here) else 1
    if argv and argv[0] == "--preview":
        if len(argv) < 2:
            print(__doc__)
            return 2
        preview(argv[1])
        return 0
    if argv and argv[0].startswith("-"):
        print(__doc__)
        return 2
    write_files(argv[0] if argv else here)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
