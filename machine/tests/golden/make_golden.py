#!/usr/bin/env python3
"""Writes the expected pictures of the video tests, one PNG per scene of programs/standin_video.s.

Each picture is built from what the scene draws and from the rules of the display: which plane is in front,
which colour a palette word shows, where a scrolled plane's pixels land. It shares no code with the emulator.
Run it from this folder after changing a scene, then look at the pictures before committing them.
"""

import struct
import zlib

W = H = 256


def rgb565(word, contrast=-1):
    """A colour word (green 15-11, red 10-6, blue 5-1, intensity 0) as RGB565 with I as green's low bit."""
    g, r, b, i = (word >> 11) & 31, (word >> 6) & 31, (word >> 1) & 31, word & 1
    if contrast >= 0:
        g, r, b = g * contrast // 15, r * contrast // 15, b * contrast // 15
    rgb = (r << 11) | (g << 6) | b
    if contrast >= 0 and rgb == 0 and word >= 2:
        rgb = 1
    return rgb | (i << 5)


def write_png(name, pixel):
    rows = bytearray()
    for y in range(H):
        rows.append(0)
        for x in range(W):
            p = pixel(x, y)
            r, g, b = p >> 11, (p >> 5) & 63, p & 31
            rows += bytes(((r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2)))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0)
    with open(name + ".png", "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9))
                + chunk(b"IEND", b""))


def inside(x, y, x0, x1, y0, y1):
    return x0 <= x <= x1 and y0 <= y <= y1


# Scene 1: four text planes scrolled by (16, 8); the colour is the text palette entry of the four plane bits.
TEXT_PALETTE = [0x0010, 0x07C0, 0xF800, 0xFFC0, 0x003E, 0x07FE, 0, 0, 0xFFFE]


def text_pixel(x, y):
    vx, vy = x + 16, y + 8
    code = 0
    code |= 1 if inside(vx, vy, 32, 191, 16, 79) else 0
    code |= 2 if inside(vx, vy, 96, 255, 48, 111) else 0
    code |= 4 if 128 <= vy <= 191 and (vx % 16) < 8 else 0
    code |= 8 if inside(vx, vy, 64, 95, 200, 215) else 0
    return rgb565(TEXT_PALETTE[code])


# Scene 2: page 0 shows colour (x / 16) & 15 on rows 0-127; page 1, behind it and scrolled left by 32, a square
# of colour 9 at page columns and rows 64-191. Colour 0 of page 0 lets page 1 through.
PALETTE16 = [0x0000, 0x07C0, 0xF800, 0x003E, 0xFFC0, 0x07FE, 0xF83E, 0xFFFE,
             0x03C0, 0x7C00, 0x001E, 0x7BC0, 0x03DE, 0x7C1E, 0x7BDE, 0xFFFF]


def graphic16_code(x, y):
    front = (x // 16) % 16 if y < 128 else 0
    back = 9 if inside(x + 32, y, 64, 191, 64, 191) else 0
    return front if front else back


def graphic16_pixel(x, y, contrast=-1):
    return rgb565(PALETTE16[graphic16_code(x, y)], contrast)


# Scene 3: a 65536-colour page: each pixel word is green y / 8, red x / 8, blue ((x + y) / 16) & 31, I on the
# right half. The pixel's colour word is assembled from two palette bytes, which the identity palette maps back
# to the pixel word; word 0 is black.
def identity_palette_bytes():
    out = bytearray()
    for e in range(256):
        out += struct.pack(">H", ((e & 0xFE) << 8) | ((e & 0xFE) + 1))
    return out


PALETTE_BYTES = identity_palette_bytes()


def graphic65536_pixel(x, y):
    v = ((y >> 3) << 11) | ((x >> 3) << 6) | ((((x + y) >> 4) & 31) << 1) | (x >> 7)
    if v == 0:
        return 0
    h, l = v >> 8, v & 0xFF
    word = (PALETTE_BYTES[4 * (h >> 1) + 2 + (h & 1)] << 8) | PALETTE_BYTES[4 * (l >> 1) + (l & 1)]
    return rgb565(word)


# Scene 4: back to front on a grey ground: the white text bar (rows 50-57), sprite 2 (solid blue, 16 x 16 at
# (100, 20), behind BG0), BG0 (cell rows 0-15: a checker of 4 x 4 yellow squares in each 8 x 8 cell, the others
# transparent), then sprite 1 (a green 16 x 16 border at (48, 48)) and in front of it sprite 0 (solid red at
# (40, 40)).
GREY, WHITE, RED, GREEN, YELLOW, BLUE = (rgb565(w) for w in (0x4210, 0xFFFE, 0x07C0, 0xF800, 0xFFC0, 0x003E))


def sprites_bg_pixel(x, y):
    if inside(x, y, 40, 55, 40, 55):
        return RED
    if inside(x, y, 48, 63, 48, 63) and (x in (48, 63) or y in (48, 63)):
        return GREEN
    if y < 128 and ((x % 8 < 4) == (y % 8 < 4)):
        return YELLOW
    if inside(x, y, 100, 115, 20, 35):
        return BLUE
    if 50 <= y <= 57:
        return WHITE
    return GREY


# Scene 5: page 0 bands of colour (x / 16) & 15 on every row and a white text bar on rows 100-139. Odd colours
# are special: they show the palette entry of the colour with bit 0 cleared, in front of the text, except
# colour 1, whose entry 0 is black and so not special; even colours lie behind the text.
def special_pixel(x, y):
    code = (x // 16) % 16
    if code & 1 and PALETTE16[code & 0xE]:
        return rgb565(PALETTE16[code & 0xE])
    if 100 <= y <= 139:
        return rgb565(0xFFFE)
    return 0 if code & 1 else rgb565(PALETTE16[code])


if __name__ == "__main__":
    write_png("text", text_pixel)
    write_png("graphic16", graphic16_pixel)
    write_png("graphic16_contrast7", lambda x, y: graphic16_pixel(x, y, 7))
    write_png("graphic65536", graphic65536_pixel)
    write_png("sprites_bg", sprites_bg_pixel)
    write_png("special", special_pixel)
