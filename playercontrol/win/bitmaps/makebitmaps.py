#!/usr/bin/env python3
"""Writes the control's ten button images as 16-colour BMP files: Play,
Stop, Options, Pause and six busy frames, drawn in black on the standard
button grey so that mapped loading turns the grey into the user's colours."""
import math
import struct
import sys

W, H = 24, 20
# The 16-colour table of the standard palette; index 0 black, 7 grey, 8 dark grey, 15 white.
PALETTE = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
           (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255),
           (255, 0, 255), (0, 255, 255), (255, 255, 255)]
GREY, BLACK, DARK = 7, 0, 8


def write(name, pixels):
    rows = []
    for y in reversed(range(H)):
        row = bytearray()
        for x in range(0, W, 2):
            row.append(pixels[y][x] << 4 | pixels[y][x + 1])
        while len(row) % 4:
            row.append(0)
        rows.append(bytes(row))
    image = b"".join(rows)
    table = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    info = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 4, 0, len(image), 0, 0, 16, 16)
    offset = 14 + len(info) + len(table)
    head = struct.pack("<2sIHHI", b"BM", offset + len(image), 0, 0, offset)
    with open(name, "wb") as f:
        f.write(head + info + table + image)


def canvas():
    return [[GREY] * W for _ in range(H)]


def play():
    p = canvas()
    for x in range(8, 17):
        half = (x - 8) * 6 // 8
        for y in range(10 - (6 - half), 10 + (6 - half)):
            p[y][x] = BLACK
    return p


def pause():
    p = canvas()
    for y in range(4, 16):
        for x in (8, 9, 10, 14, 15, 16):
            p[y][x] = BLACK
    return p


def stop():
    p = canvas()
    for y in range(5, 15):
        for x in range(7, 17):
            p[y][x] = BLACK
    return p


def options():
    p = canvas()
    for i, y in enumerate(range(7, 13)):
        for x in range(6 + i, 18 - i):
            p[y][x] = BLACK
    return p


def busy(frame):
    p = canvas()
    for k in range(6):
        a = (k + frame) * math.pi / 3
        cx, cy = 12 + 6 * math.cos(a), 10 + 6 * math.sin(a)
        colour = BLACK if k == 0 else DARK
        for y in range(H):
            for x in range(W):
                if (x - cx) ** 2 + (y - cy) ** 2 <= 2.5:
                    p[y][x] = colour
    return p


def main(folder):
    write(f"{folder}/play.bmp", play())
    write(f"{folder}/stop.bmp", stop())
    write(f"{folder}/options.bmp", options())
    write(f"{folder}/pause.bmp", pause())
    for i in range(6):
        write(f"{folder}/busy{i + 1}.bmp", busy(i))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ".")
