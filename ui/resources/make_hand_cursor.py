#!/usr/bin/env python3
"""Writes HAND-M.CUR, the hand pointer of the push buttons: a real Windows cursor
file (type 2, hotspot in the directory entry), 32 x 32, 32 bits per pixel.

Run it from this folder when the picture below changes; the file is kept in
the repository so that a build needs no Python.
"""
import struct

# '#' outline, '.' white, anything else transparent. The fingertip's top is the
# hotspot.
PICTURE = """
      ##
     #..#
     #..#
     #..#
     #..#
     #..###
     #..#..###
     #..#..#..##
     #..#..#..#.#
  ## #..#..#..#..#
 #..##........#..#
 #...#...........#
  #..#...........#
   #.............#
   #.............#
    #............#
    #...........#
     #..........#
     #.........#
      #........#
      #........#
      ##########
"""
HOTSPOT = (6, 0)
SIZE = 32


def pixels():
    rows = PICTURE.strip("\n").split("\n")
    grid = [[(0, 0, 0, 0)] * SIZE for _ in range(SIZE)]
    for y, row in enumerate(rows):
        for x, ch in enumerate(row):
            if ch == "#":
                grid[y][x] = (0, 0, 0, 255)
            elif ch == ".":
                grid[y][x] = (255, 255, 255, 255)
    return grid


def cursor_file():
    grid = pixels()
    xor = bytearray()
    for y in reversed(range(SIZE)):  # DIB rows run bottom-up
        for r, g, b, a in grid[y]:
            xor += bytes((b, g, r, a))
    # AND mask: 1 bit per pixel, rows padded to 32 bits; set where transparent.
    mask = bytearray()
    for y in reversed(range(SIZE)):
        bits = 0
        for x in range(SIZE):
            if grid[y][x][3] == 0:
                bits |= 1 << (31 - x)
        mask += struct.pack(">I", bits)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0,
                         len(xor) + len(mask), 0, 0, 0, 0)
    image = header + xor + mask
    directory = struct.pack("<HHH", 0, 2, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, HOTSPOT[0], HOTSPOT[1],
                        len(image), 6 + 16)
    return directory + entry + image


if __name__ == "__main__":
    with open("HAND-M.CUR", "wb") as f:
        f.write(cursor_file())
