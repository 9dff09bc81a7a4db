"""Reads the pixels of a PNG screenshot (8-bit RGB or RGBA, not interlaced),
with the standard library only."""

import struct
import zlib


def read_png(path):
    """Returns (width, height, rows), each row a bytes object of RGB triples."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(path + " is not a PNG file")
    at, idat, header = 8, [], None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        at += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError("unexpected PNG kind: depth %d colour %d interlace %d" % (depth, colour, interlace))
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(b"".join(idat))
    stride = width * channels
    rows, previous, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + ((left + up) >> 1)) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        previous = line
        if channels == 4:
            rgb = bytearray(width * 3)
            rgb[0::3], rgb[1::3], rgb[2::3] = line[0::4], line[1::4], line[2::4]
            rows.append(bytes(rgb))
        else:
            rows.append(bytes(line))
    return width, height, rows


def colour_bytes(hex_colour):
    return bytes.fromhex(hex_colour.lstrip("#"))


def count_colour(rows, colour, box):
    """Pixels of exactly this colour within box = (left, top, right, bottom)."""
    left, top, right, bottom = box
    count = 0
    for y in range(top, bottom):
        row = rows[y]
        at = row.find(colour, left * 3, right * 3)
        while at != -1:
            if at % 3 == 0:
                count += 1
            at = row.find(colour, at + 1, right * 3)
    return count


def first_region(rows, width, colour, gap=20):
    """The box of the topmost area filled with this colour, read across
    thin lines drawn over it (gaps up to `gap` pixels)."""
    run = colour * 40
    for top, row in enumerate(rows):
        at = row.find(run)
        while at != -1 and at % 3:
            at = row.find(run, at + 1)
        if at != -1:
            break
    else:
        return None
    left = at // 3
    right, missing, x = left, 0, left
    while x < width and missing <= gap:
        if rows[top][x * 3:x * 3 + 3] == colour:
            right, missing = x + 1, 0
        else:
            missing += 1
        x += 1
    column = left + 2
    bottom, missing, y = top, 0, top
    while y < len(rows) and missing <= gap:
        if rows[y][column * 3:column * 3 + 3] == colour:
            bottom, missing = y + 1, 0
        else:
            missing += 1
        y += 1
    return (left, top, right, bottom)


def extent(rows, colour, box):
    """The leftmost and rightmost column within box that has this colour,
    or (0, 0) for none."""
    left, top, right, bottom = box
    first, last = None, None
    for y in range(top, bottom):
        row = rows[y]
        at = row.find(colour, left * 3, right * 3)
        while at != -1:
            if at % 3 == 0:
                x = at // 3
                first = x if first is None else min(first, x)
                last = x if last is None else max(last, x)
            at = row.find(colour, at + 1, right * 3)
    return (first, last) if first is not None else (0, 0)


def rows_with(rows, colour, box):
    """The topmost and bottommost row within box that has this colour, or
    (0, 0) for none."""
    left, top, right, bottom = box
    found = [y for y in range(top, bottom) if any(
        at % 3 == 0 for at in _finds(rows[y], colour, left * 3, right * 3))]
    return (found[0], found[-1]) if found else (0, 0)


def _finds(row, colour, start, end):
    at = row.find(colour, start, end)
    while at != -1:
        yield at
        at = row.find(colour, at + 1, end)


def components(rows, colour, box, least=1):
    """The boxes (left, top, right, bottom) of the areas of this colour within
    box, pixels touching at edges or corners counting as one area; areas of
    fewer than `least` pixels, specks of antialiasing, are left out."""
    left, top, right, bottom = box
    pixels = set()
    for y in range(top, bottom):
        row = rows[y]
        at = row.find(colour, left * 3, right * 3)
        while at != -1:
            if at % 3 == 0:
                pixels.add((at // 3, y))
            at = row.find(colour, at + 1, right * 3)
    found = []
    while pixels:
        start = pixels.pop()
        todo, area = [start], [start]
        while todo:
            x, y = todo.pop()
            for dx in (-1, 0, 1):
                for dy in (-1, 0, 1):
                    near = (x + dx, y + dy)
                    if near in pixels:
                        pixels.remove(near)
                        todo.append(near)
                        area.append(near)
        if len(area) >= least:
            xs, ys = [p[0] for p in area], [p[1] for p in area]
            found.append((min(xs), min(ys), max(xs) + 1, max(ys) + 1))
    return sorted(found)
