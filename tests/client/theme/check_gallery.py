"""Reads the gallery's PNG with Pillow and prints what it sees, one
"key value" per line: the size, the number of distinct colours, how many
pixels are close to the accent (F2A900), to the online green (3BF08C) and to
the danger red (FF4D5E), and for the icon cells named on stdin ("icon NAME
X0 Y0 X1 Y1") how many are blank and how many distinct pictures they hold."""

import sys

from PIL import Image


def near(p, c, tol):
    return all(abs(p[i] - c[i]) <= tol for i in range(3))


def main():
    img = Image.open(sys.argv[1]).convert("RGB")
    w, h = img.size
    px = img.load()
    colours = set()
    accent = online = danger = 0
    for y in range(h):
        for x in range(w):
            p = px[x, y]
            colours.add(p)
            if near(p, (0xF2, 0xA9, 0x00), 24):
                accent += 1
            if near(p, (0x3B, 0xF0, 0x8C), 40):
                online += 1
            if near(p, (0xFF, 0x4D, 0x5E), 30):
                danger += 1
    print("width", w)
    print("height", h)
    print("colours", len(colours))
    print("accent", accent)
    print("online", online)
    print("danger", danger)

    cells = []
    emoji = None
    sticker = None
    for line in sys.stdin:
        parts = line.split()
        if len(parts) == 6 and parts[0] == "icon":
            cells.append((parts[1], *map(int, parts[2:])))
        if len(parts) == 5 and parts[0] == "emoji":
            emoji = tuple(map(int, parts[1:]))
        if len(parts) == 6 and parts[0] == "sticker":
            sticker = (int(parts[1]), tuple(map(int, parts[2:])))
    # Colour emoji: clearly coloured pixels (no grey text has them) where the
    # scenario drew its emoji line.
    coloured = 0
    if emoji:
        for p in img.crop(emoji).getdata():
            if max(p) - min(p) > 90:
                coloured += 1
    print("emoji_coloured", coloured)
    # The sticker: drawn, and its square holds a picture of many colours
    # (not the flat window fill).
    if sticker:
        drawn, box = sticker
        print("sticker_drawn", drawn)
        print("sticker_colours", len(set(img.crop(box).getdata())))
    blank = 0
    pictures = set()
    for name, x0, y0, x1, y1 in cells:
        # Window rows run top-down here, as in the PNG.
        crop = img.crop((x0, y0, x1, y1))
        light = sum(1 for p in crop.getdata() if sum(p) > 3 * 110)
        if light < 6:
            blank += 1
            print("blank", name)
        # The icon's shape: which texels are lit.
        pictures.add(tuple(sum(p) > 3 * 120 for p in crop.getdata()))
    print("cells", len(cells))
    print("blank_cells", blank)
    print("distinct_cells", len(pictures))


if __name__ == "__main__":
    main()
