#!/usr/bin/python3
"""Pictures for the link-card tests, made with Pillow, and Pillow's own
bilinear scaling of them as the expected thumbnails (raw RGBA bytes).

Usage: make_pictures.py OUT_DIR
"""
import os
import random
import sys

from PIL import Image


def noise(w, h, seed):
    rng = random.Random(seed)
    im = Image.new("RGB", (w, h))
    im.putdata([(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(w * h)])
    return im


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for (w, h), (ew, eh), seed in (((1280, 720), (640, 360), 1), ((640, 480), (640, 480), 2), ((700, 100), (640, 91), 3)):
        im = noise(w, h, seed)
        im.save(os.path.join(out, "p%dx%d.png" % (w, h)))
        exp = im if (ew, eh) == (w, h) else im.resize((ew, eh), Image.BILINEAR)
        with open(os.path.join(out, "exp%dx%d.rgba" % (w, h)), "wb") as f:
            f.write(exp.convert("RGBA").tobytes())
    # A small picture padded after its end to exactly the picture limit and
    # to one byte more: decoders stop at IEND, so only the size differs.
    small = os.path.join(out, "small.png")
    noise(32, 24, 4).save(small)
    data = open(small, "rb").read()
    for name, size in (("limit.png", 4194304), ("over.png", 4194305)):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data + b"\0" * (size - len(data)))


if __name__ == "__main__":
    main()
