#!/usr/bin/env python3
"""Re-creates the picture corpus of the picture tests (good photos and hostile files).

Needs python3, ImageMagick 6 (convert-im6.q16; set CONVERT to use another), cwebp (Debian's
webp), heif-enc (Debian's libheif-examples) and the profiles of icc-profiles-free. Every file comes out the same on every run (no dates, no random numbers), but for the HEIF
files, whose bytes the encoder varies while their pictures stay the same. Usage:
make_corpus.py [FOLDER]
(default: the corpus folder beside this script).
"""

import os
import struct
import subprocess
import sys
import zlib

CONVERT = os.environ.get("CONVERT", "convert-im6.q16")
CWEBP = os.environ.get("CWEBP", "cwebp")
HEIF_ENC = os.environ.get("HEIF_ENC", "heif-enc")  # ImageMagick 6 itself, not a "convert" stand-in
OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")

RED, GREEN, BLUE, YELLOW = (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0)


def path(name):
    return os.path.join(OUT, name)


def write(name, data):
    with open(path(name), "wb") as f:
        f.write(data)


def read(name):
    with open(path(name), "rb") as f:
        return f.read()


def im(*args):
    """ImageMagick without metadata that would change from run to run."""
    subprocess.run([CONVERT, *args[:-1], "-strip", "-define", "png:exclude-chunks=date,time", args[-1]],
                   check=True)


# --- PNG, BMP, GIF and JPEG pieces written by hand where the bytes matter -------------------------

def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(name, width, height, colour_type, depth, rows, extra=b""):
    """rows: the raw scanlines without filter bytes."""
    raw = b"".join(b"\0" + r for r in rows)
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0)
    write(name, b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + extra
          + png_chunk(b"IDAT", zlib.compress(raw, 9)) + png_chunk(b"IEND", b""))


def bmp(name, width, height, bpp, palette, data, compression=0):
    """A BITMAPINFOHEADER bitmap stored bottom-up; data is the pixel array as stored."""
    pal = b"".join(bytes((b, g, r, 0)) for (r, g, b) in palette)
    offset = 14 + 40 + len(pal)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bpp, compression, len(data), 2835, 2835,
                       len(palette), 0)
    write(name, b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + info + pal + data)


def packed_rows(width, height, bpp, pixel):
    """Uncompressed rows, bottom-up, each padded to 4 bytes; pixel(x, y) gives a palette index."""
    out = b""
    for y in reversed(range(height)):
        bits = 0
        n = 0
        row = bytearray()
        for x in range(width):
            bits = (bits << bpp) | pixel(x, y)
            n += bpp
            if n == 8:
                row.append(bits)
                bits = n = 0
        if n:
            row.append(bits << (8 - n))
        row += b"\0" * (-len(row) % 4)
        out += row
    return out


def rle8_rows(width, height, pixel, final_end_of_line):
    """Valid RLE8: runs of at most 255 along each row, end of line between rows, end of bitmap.
    With final_end_of_line the last row too ends with end of line, as ImageMagick writes it."""
    out = bytearray()
    for y in reversed(range(height)):
        if y != height - 1:
            out += b"\0\0"
        x = 0
        while x < width:
            v = pixel(x, y)
            n = 1
            while x + n < width and n < 255 and pixel(x + n, y) == v:
                n += 1
            out += bytes((n, v))
            x += n
    if final_end_of_line:
        out += b"\0\0"
    out += b"\0\1"
    return bytes(out)


def lzw_codes_to_bytes(codes, code_size):
    bits = 0
    n = 0
    out = bytearray()
    for c in codes:
        bits |= c << n
        n += code_size
        while n >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            n -= 8
    if n:
        out.append(bits)
    return bytes(out)


def gif_sub_blocks(data):
    return b"".join(bytes((len(data[i:i + 255]),)) + data[i:i + 255] for i in range(0, len(data), 255)) + b"\0"


def jpeg_segments(data):
    """(marker, start, end) of every segment before the scan; a JPEG made here, so no fill bytes."""
    pos = 2
    segs = []
    while True:
        marker = data[pos + 1]
        length = struct.unpack(">H", data[pos + 2:pos + 4])[0]
        segs.append((marker, pos, pos + 2 + length))
        if marker == 0xDA:
            return segs
        pos += 2 + length


def with_exif(jpeg, tiff):
    """The JPEG with an Exif APP1 segment (the given TIFF block) right after its start marker."""
    body = b"Exif\0\0" + tiff
    return jpeg[:2] + b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body + jpeg[2:]


def tiff_ifd(entries, next_ifd=0):
    """Big-endian TIFF block: header and IFD0 at offset 8; entries (tag, type, count, value)."""
    out = b"MM\0*" + struct.pack(">I", 8) + struct.pack(">H", len(entries))
    for tag, kind, count, value in entries:
        if kind == 3 and count == 1:
            out += struct.pack(">HHIHH", tag, kind, count, value, 0)
        else:
            out += struct.pack(">HHII", tag, kind, count, value)
    return out + struct.pack(">I", next_ifd)


# --- good pictures ---------------------------------------------------------------------------------

def quadrants(name, width, height):
    """Red top-left, green top-right, blue bottom-left, yellow bottom-right."""
    w2, h2 = width // 2, height // 2
    im("-size", f"{w2}x{h2}", "xc:red", "-size", f"{width - w2}x{h2}", "xc:lime", "+append",
       "(", "-size", f"{w2}x{height - h2}", "xc:blue", "-size", f"{width - w2}x{height - h2}", "xc:yellow",
       "+append", ")", "-append", name)


def good():
    im("-size", "1600x1200", "gradient:orange-skyblue", "-quality", "40", path("photo-1600x1200.jpg"))
    im("-size", "3000x2250", "radial-gradient:yellow-purple", "-quality", "30", path("photo-3000x2250.jpg"))
    im("-size", "4000x3000", "gradient:orange-skyblue", "-quality", "25", path("photo-4000x3000.jpg"))
    im("-size", "1200x900", "gradient:tomato-teal", "-quality", "60", "-interlace", "JPEG",
       path("progressive-1200x900.jpg"))
    im("-size", "640x480", "gradient:khaki-olive", "-quality", "70", path("小熊照片.jpg"))
    im("-size", "800x600", "xc:rgb(200,60,30)", "-colorspace", "CMYK", "-quality", "90", path("cmyk-800x600.jpg"))
    im("-size", "800x600", "xc:rgb(128,128,128)", "-colorspace", "Gray", "-quality", "90", path("grey-800x600.jpg"))
    im("-size", "800x300", "xc:orange", "-size", "800x300", "xc:purple", "-append",
       "-interlace", "PNG", "PNG24:" + path("interlaced-800x600.png"))
    im("-size", "200x300", "xc:red", "-size", "200x300", "xc:white", "+append", path("red-half-400x300.gif"))
    im("-size", "320x240", "xc:lime", "-size", "320x240", "xc:blue", "-set", "delay", "50", "-loop", "0",
       path("animated-320x240.gif"))

    # A photo stored lying on its side: 4000 × 3000 with orientation 6, seen as 3000 × 4000.
    im("-size", "3000x4000", "gradient:orange-skyblue", "-rotate", "270", "-quality", "25",
       path("portrait.tmp.jpg"))
    write("portrait-exif6-3000x4000.jpg",
          with_exif(read("portrait.tmp.jpg"), tiff_ifd([(0x0112, 3, 1, 6)])))
    os.remove(path("portrait.tmp.jpg"))

    # Eight orientations. The picture as it is to be seen has red, green, blue and yellow quadrants
    # (red top-left); it is stored transformed the other way, always 400 × 300, and tagged.
    undo = {1: [], 2: ["-flop"], 3: ["-rotate", "180"], 4: ["-flip"], 5: ["-transpose"],
            6: ["-rotate", "270"], 7: ["-transverse"], 8: ["-rotate", "90"]}
    for o in range(1, 9):
        seen_w, seen_h = (400, 300) if o <= 4 else (300, 400)
        quadrants(path("seen.tmp.png"), seen_w, seen_h)
        im(path("seen.tmp.png"), *undo[o], "-quality", "92", path("stored.tmp.jpg"))
        write(f"orientation-{o}.jpg", with_exif(read("stored.tmp.jpg"), tiff_ifd([(0x0112, 3, 1, o)])))
        # As a camera may write it: the Exif thumbnail's length overstated by 4 KB. Every viewer
        # shows the photo; so must we, upright.
        ifd0 = tiff_ifd([(0x0112, 3, 1, o)], next_ifd=8 + 2 + 12 + 4)
        ifd1 = struct.pack(">H", 2) + struct.pack(">HHII", 0x0201, 4, 1, 64) \
            + struct.pack(">HHII", 0x0202, 4, 1, 4096 + 100) + struct.pack(">I", 0) + bytes(100)
        write(f"exif-thumb-overstated-{o}.jpg", with_exif(read("stored.tmp.jpg"), ifd0 + ifd1))
    os.remove(path("seen.tmp.png"))
    os.remove(path("stored.tmp.jpg"))

    # 16 bits per channel, a flat colour (200, 100, 50) at full 16-bit precision.
    px = struct.pack(">HHH", 200 * 257, 100 * 257, 50 * 257)
    png("rgb16-640x480.png", 640, 480, 2, 16, [px * 640] * 480)

    # Transparency: opaque white left, fully transparent red right (its red must not show), and a
    # half-transparent white band at the bottom.
    rows = []
    for y in range(300):
        alpha_band = y >= 250
        left = bytes((255, 255, 255, 128 if alpha_band else 255)) * 200
        right = bytes((255, 0, 0, 0)) * 200
        rows.append(left + right)
    png("alpha-400x300.png", 400, 300, 6, 8, rows)

    # Fit the page unchanged: never enlarged, placed at 524, 350 (1001 × 799: 523.5 and 350.5).
    png("flat-1000x800.png", 1000, 800, 2, 8, [bytes((30, 160, 90)) * 1000] * 800)
    png("white-1001x799.png", 1001, 799, 2, 8, [b"\xff" * 3003] * 799)

    # 16-bit grey 0x8080, and a palette whose second entry is fully transparent (its green
    # must not show).
    png("grey16-320x240.png", 320, 240, 0, 16, [b"\x80\x80" * 320] * 240)
    png("palette-alpha-300x200.png", 300, 200, 3, 8, [b"\0" * 150 + b"\1" * 150] * 200,
        extra=png_chunk(b"PLTE", bytes(RED + GREEN)) + png_chunk(b"tRNS", b"\xff\x00"))

    # Bitmaps: 1 and 4 bits with palettes whose colours must stay, valid RLE8, 32 bits.
    bmp("palette1-320x240.bmp", 320, 240, 1, [BLUE, YELLOW],
        packed_rows(320, 240, 1, lambda x, y: 0 if x < 160 else 1))
    sixteen = [(i * 17, 255 - i * 17, (i * 80) % 256) for i in range(16)]
    bmp("palette4-320x240.bmp", 320, 240, 4, sixteen, packed_rows(320, 240, 4, lambda x, y: x // 20))
    bands = [RED, GREEN, BLUE, YELLOW] + [(i, i, i) for i in range(4, 256)]
    bmp("rle8-320x240.bmp", 320, 240, 8, bands, rle8_rows(320, 240, lambda x, y: x // 80, False), compression=1)
    bmp("rle8-final-eol-320x240.bmp", 320, 240, 8, bands, rle8_rows(320, 240, lambda x, y: x // 80, True),
        compression=1)
    px32 = bytes((40, 120, 220, 0))  # blue 40, green 120, red 220; the fourth byte unused (0)
    bmp("rgb32-160x120.bmp", 160, 120, 32, [], px32 * 160 * 120)
    # Version 5 headers, as ImageMagick and GIMP write bitmaps: 24-bit, a palette, RGB565 masks.
    quadrants(path("seen.tmp.png"), 400, 300)
    im(path("seen.tmp.png"), "-type", "truecolor", "BMP:" + path("bmp-v5-400x300.bmp"))
    im(path("seen.tmp.png"), "-type", "palette", "BMP:" + path("bmp-v5-palette-400x300.bmp"))
    im(path("seen.tmp.png"), "-type", "truecolor", "-define", "bmp:subtype=RGB565",
       "BMP:" + path("bmp-v5-rgb565-400x300.bmp"))
    os.remove(path("seen.tmp.png"))


# --- WebP and TIFF ------------------------------------------------------------------------------

def cwebp(*args):
    subprocess.run([CWEBP, "-quiet", "-metadata", "none", *args], check=True)


def webp_and_tiff():
    quadrants(path("quad.tmp.png"), 400, 300)
    cwebp("-q", "90", path("quad.tmp.png"), "-o", path("webp-lossy-400x300.webp"))
    write("webp-renamed.jpg", read("webp-lossy-400x300.webp"))
    # Lossless, the top-left quadrant fully transparent.
    im(path("quad.tmp.png"), "(", "-size", "400x300", "xc:white", "-fill", "black", "-draw",
       "rectangle 0,0 199,149", ")", "-alpha", "off", "-compose", "CopyOpacity", "-composite",
       path("quad-alpha.tmp.png"))
    cwebp("-lossless", "-exact", path("quad-alpha.tmp.png"), "-o", path("webp-lossless-alpha-400x300.webp"))
    # Two pages: the quadrants, then red.
    im(path("quad.tmp.png"), "-size", "400x300", "xc:red", "-compress", "lzw", path("multipage-400x300.tiff"))
    im("-size", "640x480", "xc:rgb(200,100,50)", "-depth", "16", "-compress", "zip", path("rgb16-640x480.tiff"))
    for name in ("quad.tmp.png", "quad-alpha.tmp.png"):
        os.remove(path(name))

    # Hostile: cut short, and sizes that would ask for gigabytes.
    data = read("webp-lossy-400x300.webp")
    write("cut-lossy.webp", data[:len(data) // 2])
    data = read("multipage-400x300.tiff")
    write("cut-multipage.tiff", data[:len(data) // 3])
    vp8l = b"\x2f" + struct.pack("<I", (16383) | (16383 << 14)) + bytes(32)
    write("huge-16384.webp", b"RIFF" + struct.pack("<I", 4 + 8 + len(vp8l)) + b"WEBP" + b"VP8L"
          + struct.pack("<I", len(vp8l)) + vp8l)
    write("bomb-100000.tiff", tiff_ifd([(256, 4, 1, 100000), (257, 4, 1, 100000), (258, 3, 1, 8),
                                        (259, 3, 1, 5), (262, 3, 1, 1), (273, 4, 1, 122),
                                        (277, 3, 1, 1), (278, 4, 1, 100000), (279, 4, 1, 16)])
          + bytes(16))


# --- HEIF ----------------------------------------------------------------------------------------

def boxes(data, start, end):
    """(offset, size, type) of the boxes between start and end (32-bit sizes only)."""
    out, pos = [], start
    while pos + 8 <= end:
        size, kind = struct.unpack(">I4s", data[pos:pos + 8])
        out.append((pos, size, kind))
        pos += size
    return out


def find(data, start, end, kind):
    return next(b for b in boxes(data, start, end) if b[2] == kind)


def with_transforms(heic, rotation, mirror_axis):
    """The HEIF file with irot (rotation: 0-3, quarter turns anticlockwise) and, when mirror_axis
    is not None, imir added to the primary item's properties, in that order. heif-enc writes
    neither; phones do."""
    data = bytearray(heic)
    meta = find(data, 0, len(data), b"meta")
    mstart = meta[0] + 12  # after the full box header
    iprp = find(data, mstart, meta[0] + meta[1], b"iprp")
    ipco = find(data, iprp[0] + 8, iprp[0] + iprp[1], b"ipco")
    ipma = find(data, iprp[0] + 8, iprp[0] + iprp[1], b"ipma")
    first_new = len(boxes(data, ipco[0] + 8, ipco[0] + ipco[1])) + 1
    props = struct.pack(">I4sB", 9, b"irot", rotation)
    new_indices = [first_new]
    if mirror_axis is not None:
        props += struct.pack(">I4sB", 9, b"imir", mirror_axis)
        new_indices.append(first_new + 1)
    # ipma: version 0, flags 0 (one-byte associations, 16-bit item ids); the first entry is the
    # primary item as heif-enc writes it.
    version, flags = data[ipma[0] + 8], int.from_bytes(data[ipma[0] + 9:ipma[0] + 12], "big")
    assert version == 0 and flags == 0
    def grow(box, by):
        data[box[0]:box[0] + 4] = struct.pack(">I", box[1] + by)

    # Later parts of the file first, so that the offsets read above stay right.
    entry = ipma[0] + 16
    count_at = entry + 2
    extra = bytes(0x80 | i for i in new_indices)  # essential
    end_of_entry = count_at + 1 + data[count_at]
    data[end_of_entry:end_of_entry] = extra
    data[count_at] += len(extra)
    grow(ipma, len(extra))
    data[ipco[0] + ipco[1]:ipco[0] + ipco[1]] = props
    grow(ipco, len(props))
    grown = len(props) + len(extra)
    grow(iprp, grown)
    grow(meta, grown)
    # Extents are file offsets (construction method 0): the data after meta moved by `grown`.
    iloc = find(data, mstart, meta[0] + meta[1] + grown, b"iloc")
    pos = iloc[0] + 8
    version = data[pos]
    pos += 4
    offset_size, length_size = data[pos] >> 4, data[pos] & 15
    base_size = data[pos + 1] >> 4
    pos += 2
    assert version in (0, 1) and base_size in (0, 4) and offset_size in (0, 4)
    items = int.from_bytes(data[pos:pos + 2], "big")
    pos += 2
    for _ in range(items):
        pos += 2  # item id
        if version == 1:
            pos += 2  # construction method 0
        pos += 2  # data reference index
        if base_size:  # heif-enc puts the position here, the extents relative to it
            base = int.from_bytes(data[pos:pos + 4], "big")
            data[pos:pos + 4] = struct.pack(">I", base + grown)
            pos += 4
        extents = int.from_bytes(data[pos:pos + 2], "big")
        pos += 2
        for _ in range(extents):
            if offset_size and not base_size:
                offset = int.from_bytes(data[pos:pos + 4], "big")
                data[pos:pos + 4] = struct.pack(">I", offset + grown)
            pos += offset_size + length_size
    return bytes(data)


def heif():
    # The eight ways a phone may store a picture: a quarter-turn count and, or not, a mirror.
    # The picture as seen has red, green, blue and yellow quadrants; it is stored undone.
    for turns in range(4):
        for mirrored in (False, True):
            seen_w, seen_h = 400, 300
            quadrants(path("seen.tmp.png"), seen_w, seen_h)
            # imir 0 exchanges top and bottom, as phones and libheif read it.
            undo = (["-flip"] if mirrored else []) + ["-rotate", str(90 * turns)]
            im(path("seen.tmp.png"), *undo, "-depth", "8", "PNG24:" + path("stored.tmp.png"))
            subprocess.run([HEIF_ENC, "-q", "90", path("stored.tmp.png"), "-o", path("stored.tmp.heic")],
                           check=True, stdout=subprocess.DEVNULL)
            name = f"heic-turn{turns}{'-mirror' if mirrored else ''}.heic"
            write(name, with_transforms(read("stored.tmp.heic"), turns, 0 if mirrored else None))
    for name in ("seen.tmp.png", "stored.tmp.png", "stored.tmp.heic"):
        os.remove(path(name))
    # A phone's portrait photo: 4032 × 3024 stored at 10 bits per colour, a quarter turn, seen
    # 3024 × 4032.
    im("-size", "3024x4032", "gradient:orange-skyblue", "-rotate", "90", "-depth", "16",
       path("phone.tmp.png"))
    subprocess.run([HEIF_ENC, "-q", "50", path("phone.tmp.png"), "-o", path("phone.tmp.heic")],
                   check=True, stdout=subprocess.DEVNULL)
    write("phone-portrait-3024x4032.heic", with_transforms(read("phone.tmp.heic"), 1, None))
    os.remove(path("phone.tmp.png"))
    os.remove(path("phone.tmp.heic"))
    # AVIF, which libheif decodes with its AV1 decoder.
    quadrants(path("seen.tmp.png"), 400, 300)
    im(path("seen.tmp.png"), "-depth", "8", "PNG24:" + path("seen8.tmp.png"))
    subprocess.run([HEIF_ENC, "-A", "-q", "80", path("seen8.tmp.png"), "-o", path("avif-400x300.avif")],
                   check=True, stdout=subprocess.DEVNULL)
    os.remove(path("seen.tmp.png"))
    os.remove(path("seen8.tmp.png"))
    data = read("heic-turn0.heic")
    write("heic-renamed.jpg", data)
    write("cut-turn0.heic", data[:len(data) * 2 // 3])


# --- colour profiles -----------------------------------------------------------------------------

ICC = os.environ.get("ICC_FOLDER", "/usr/share/color/icc")  # Debian's icc-profiles-free


def colour_profiles():
    """The quadrants in Adobe RGB numbers with the profile embedded: green (0, 255, 0) is stored
    as about (144, 255, 60) and must come back green."""
    quadrants(path("seen.tmp.png"), 400, 300)
    to_adobe = [CONVERT, path("seen.tmp.png"), "-profile", os.path.join(ICC, "sRGB.icc"),
                "-profile", os.path.join(ICC, "compatibleWithAdobeRGB1998.icc")]
    subprocess.run([*to_adobe, "-quality", "95", path("adobergb-400x300.jpg")], check=True)
    subprocess.run([*to_adobe, "-define", "png:exclude-chunks=date,time",
                    path("adobergb-400x300.png")], check=True)
    subprocess.run([*to_adobe, "-compress", "lzw", path("adobergb-400x300.tiff")], check=True)
    # heif-enc reads palette PNGs wrongly: it gets the colours as 8-bit RGB.
    subprocess.run([*to_adobe, "PNG24:" + path("adobe24.tmp.png")], check=True)
    subprocess.run([HEIF_ENC, "-q", "90", path("adobe24.tmp.png"), "-o", path("adobergb-400x300.heic")],
                   check=True, stdout=subprocess.DEVNULL)
    cwebp("-metadata", "icc", "-lossless", path("adobe24.tmp.png"), "-o", path("adobergb-400x300.webp"))
    os.remove(path("adobe24.tmp.png"))
    # A profile that is nothing but noise: the photo is taken as sRGB.
    plain = read("orientation-1.jpg")
    noise = bytes((i * 37 + 11) % 256 for i in range(300))
    body = b"ICC_PROFILE\0" + bytes((1, 1)) + noise
    write("garbage-icc-400x300.jpg", plain[:2] + b"\xff\xe2" + struct.pack(">H", len(body) + 2) + body + plain[2:])
    os.remove(path("seen.tmp.png"))


def display_p3_profile():
    """An ICC v4 display profile of Display P3 (P3 primaries, D65 white, the sRGB curve), adapted
    to the D50 of the connection space with Bradford, as phones tag their photos."""
    def mul(a, b):
        return [[sum(a[i][k] * b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]

    def inverse(m):
        (a, b, c), (d, e, f), (g, h, i) = m
        det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g)
        return [[(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det],
                [(f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det],
                [(d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det]]

    def xyz(x, y):
        return [x / y, 1.0, (1 - x - y) / y]

    primaries = [xyz(0.680, 0.320), xyz(0.265, 0.690), xyz(0.150, 0.060)]
    d65, d50 = xyz(0.3127, 0.3290), [0.9642, 1.0, 0.8249]
    columns = [[primaries[j][i] for j in range(3)] for i in range(3)]
    scale = [sum(inverse(columns)[i][k] * d65[k] for k in range(3)) for i in range(3)]
    to_xyz = [[columns[i][j] * scale[j] for j in range(3)] for i in range(3)]
    bradford = [[0.8951, 0.2664, -0.1614], [-0.7502, 1.7135, 0.0367], [0.0389, -0.0685, 1.0296]]
    cone_src = [sum(bradford[i][k] * d65[k] for k in range(3)) for i in range(3)]
    cone_dst = [sum(bradford[i][k] * d50[k] for k in range(3)) for i in range(3)]
    diagonal = [[cone_dst[i] / cone_src[i] if i == j else 0 for j in range(3)] for i in range(3)]
    adapt = mul(inverse(bradford), mul(diagonal, bradford))
    to_d50 = mul(adapt, to_xyz)

    def s15(v):
        return struct.pack(">i", int(round(v * 65536)))

    def xyz_tag(v):
        return b"XYZ \0\0\0\0" + b"".join(s15(c) for c in v)

    def mluc(text):
        utf16 = text.encode("utf-16-be")
        return b"mluc\0\0\0\0" + struct.pack(">II2s2sII", 1, 12, b"en", b"US", len(utf16), 28) + utf16

    curve = b"para\0\0\0\0" + struct.pack(">HH", 3, 0) + b"".join(
        s15(v) for v in (2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045))
    tags = [(b"desc", mluc("Display P3 (made for the tests)")), (b"cprt", mluc("No copyright")),
            (b"wtpt", xyz_tag(d50)), (b"chad", b"sf32\0\0\0\0" + b"".join(s15(v) for row in adapt for v in row)),
            (b"rXYZ", xyz_tag([to_d50[i][0] for i in range(3)])),
            (b"gXYZ", xyz_tag([to_d50[i][1] for i in range(3)])),
            (b"bXYZ", xyz_tag([to_d50[i][2] for i in range(3)])),
            (b"rTRC", curve), (b"gTRC", curve), (b"bTRC", curve)]
    offset = 128 + 4 + 12 * len(tags)
    table, data = struct.pack(">I", len(tags)), b""
    for signature, body in tags:
        body += b"\0" * (-len(body) % 4)
        table += signature + struct.pack(">II", offset + len(data), len(body))
        data += body
    size = offset + len(data)
    header = (struct.pack(">I4sI4s4s4s", size, b"\0" * 4, 0x04300000, b"mntr", b"RGB ", b"XYZ ")
              + struct.pack(">6H", 2026, 1, 1, 0, 0, 0) + b"acsp" + b"\0" * 28
              + s15(d50[0]) + s15(d50[1]) + s15(d50[2]) + b"\0" * 48)
    return header + table + data


def display_p3():
    """A photo-like picture whose numbers are Display P3, with that profile embedded as phones
    write it: its page must match ImageMagick's conversion to sRGB."""
    profile = path("display-p3.tmp.icc")
    with open(profile, "wb") as f:
        f.write(display_p3_profile())
    subprocess.run([CONVERT, "-seed", "7", "-size", "800x600", "plasma:red-blue", "-blur", "0x2",
                    "-strip", "-profile", profile, "-quality", "95", path("displayp3-800x600.jpg")],
                   check=True)
    os.remove(profile)


# --- hostile and unsupported files --------------------------------------------------------------

def bad():
    write("empty.jpg", b"")
    write("text.jpg", "這不是照片，只是一段文字。\nnot a picture\n".encode("utf-8"))

    for name, source, keep in [("cut-baseline.jpg", "photo-1600x1200.jpg", 0.5),
                               ("cut-progressive.jpg", "progressive-1200x900.jpg", 0.4),
                               ("cut-interlaced.png", "interlaced-800x600.png", 0.5),
                               ("cut-red-half.gif", "red-half-400x300.gif", 0.6)]:
        data = read(source)
        write(name, data[:int(len(data) * keep)])

    # Cut inside the tables before the frame header: no size at all.
    write("cut-in-header.jpg", read("photo-1600x1200.jpg")[:120])

    # Tiny files that declare 65535 × 65535.
    png("huge-65535.png", 65535, 65535, 2, 8, [b"\0\0\0"])
    gif = (b"GIF89a" + struct.pack("<HHBBB", 65535, 65535, 0x80, 0, 0) + bytes((0, 0, 0, 255, 255, 255))
           + b"," + struct.pack("<HHHHB", 0, 0, 65535, 65535, 0) + b"\2"
           + gif_sub_blocks(lzw_codes_to_bytes([4, 0, 1, 0, 5], 3)) + b";")
    write("huge-65535.gif", gif)
    im("-size", "16x16", "xc:gray", path("small.tmp.jpg"))
    jpeg = bytearray(read("small.tmp.jpg"))
    os.remove(path("small.tmp.jpg"))
    sof = next(s for (m, s, e) in jpeg_segments(jpeg) if m == 0xC0)
    jpeg[sof + 5:sof + 9] = struct.pack(">HH", 65535, 65535)
    write("huge-65535.jpg", bytes(jpeg))

    # LZW data replaced by codes above the table: the first data sub-block of each image is garbage.
    data = bytearray(read("red-half-400x300.gif"))
    pos = data.index(b",", 13)  # image descriptor after the header, palette and extensions
    pos += 10  # descriptor
    pos += 1   # minimum code size; then the first sub-block's length byte
    length = data[pos]
    data[pos + 4:pos + 1 + length] = b"\xff" * (length - 3)
    write("corrupt-lzw.gif", bytes(data))

    # Runs that overrun the rows and the picture: a 255-pixel run on a 16-pixel row, a jump far
    # outside, an absolute run of 200 pixels.
    grey = [(i, i, i) for i in range(256)]
    rle8 = bytes((255, 7)) + bytes((0, 2, 200, 200)) + bytes((0, 200)) + bytes(range(200)) + b"\0\0\0\1"
    bmp("rle8-overrun.bmp", 16, 16, 8, grey, rle8, compression=1)
    rle4 = bytes((255, 0x12)) + bytes((0, 2, 200, 200)) + bytes((0, 200)) + bytes(100) + b"\0\0\0\1"
    bmp("rle4-overrun.bmp", 16, 16, 4, grey[:16], rle4, compression=2)

    # Exif whose offsets lead outside the segment: a 64 KB text, the Exif IFD and the next IFD.
    tiff = tiff_ifd([(0x010F, 2, 0x10000, 0x7FFFFF00), (0x0112, 3, 1, 6), (0x8769, 4, 1, 0x00FFFFF0)],
                    next_ifd=0xFFFFFFF0)
    quadrants(path("plain.tmp.jpg"), 400, 300)
    write("exif-outside.jpg", with_exif(read("plain.tmp.jpg"), tiff))
    os.remove(path("plain.tmp.jpg"))

    # Other formats under a picture's name.
    tif = b"II*\0" + struct.pack("<I", 8)
    entries = [(256, 3, 1, 8), (257, 3, 1, 8), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1),
               (273, 4, 1, 8 + 2 + 9 * 12 + 4), (277, 3, 1, 1), (278, 3, 1, 8), (279, 4, 1, 64)]
    tif += struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        tif += struct.pack("<HHII", tag, kind, count, value)
    tif += struct.pack("<I", 0) + bytes(range(0, 256, 4))
    write("tiff-renamed.jpg", tif)
    psd = (b"8BPS" + struct.pack(">H6xHIIHH", 1, 3, 8, 8, 8, 3) + struct.pack(">III", 0, 0, 0)
           + struct.pack(">H", 0) + bytes(3 * 64))
    write("psd-renamed.jpg", psd)
    dib = struct.pack("<IiiHHIIiiII", 40, 16, 32, 1, 32, 0, 0, 0, 0, 0, 0) + bytes((0, 0, 255, 255)) * 256 + bytes(64)
    write("ico-renamed.jpg", struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 16, 16, 0, 0, 1, 32, len(dib), 22) + dib)


def hundred_megapixels():
    """A 16-bit RGBA PNG of exactly 100 megapixels that packs into under 1 MB: red and green at
    half transparency above, blue and fully transparent below. Written a row at a time."""
    name, size = "rgba16-10000x10000.png", 10000
    half = size // 2
    top = b"\0" + b"\xff\xff\0\0\0\0\xff\xff" * half + b"\0\0\xff\xff\0\0\x80\x00" * half
    bottom = b"\0" + b"\0\0\0\0\xff\xff\xff\xff" * half + b"\0\0\0\0\0\0\0\0" * half
    packer = zlib.compressobj(9)
    data = b"".join(packer.compress(top) for _ in range(half))
    data += b"".join(packer.compress(bottom) for _ in range(half)) + packer.flush()
    ihdr = struct.pack(">IIBBBBB", size, size, 16, 6, 0, 0, 0)
    write(name, b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + png_chunk(b"IDAT", data)
          + png_chunk(b"IEND", b""))


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    good()
    webp_and_tiff()
    heif()
    colour_profiles()
    display_p3()
    hundred_megapixels()
    bad()
