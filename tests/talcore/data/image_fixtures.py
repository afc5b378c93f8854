#!/usr/bin/python3
"""Picture fixtures and an independent decoder for the files tests, made with
Debian's Pillow (python3-pil); run with /usr/bin/python3.

  make DIR           writes the fixtures below into DIR
  info FILE          JSON: format, width, height, progressive
  pixels FILE MODE   JSON: width, height, hex of the first frame as MODE
                     ("RGB" or "RGBA"); 16-bit grey becomes its high byte
  resize FILE W H    JSON: hex of the picture as RGB scaled to W x H with
                     Pillow's bilinear (triangle) filter
"""
import io
import json
import random
import struct
import sys
import zlib

from PIL import Image


def rng_image(rng, w, h, mode="RGB"):
    n = len(mode)
    return Image.frombytes(mode, (w, h), bytes(rng.randrange(256) for _ in range(w * h * n)))


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def make(out):
    rng = random.Random(7)

    # A 4000 x 3000 photo-like picture: smooth gradients and a few shapes.
    photo = Image.linear_gradient("L").resize((4000, 3000))
    photo = Image.merge("RGB", (photo, photo.rotate(90).resize((4000, 3000)), photo.transpose(Image.FLIP_LEFT_RIGHT)))
    photo.save(out + "/photo.jpg", quality=90)

    # 4000 x 3000 of random 16-px blocks: detail at preview scale, so the
    # first steps of the preview ladder come out too large.
    blocks = rng_image(rng, 250, 188).resize((4000, 3008), Image.NEAREST).crop((0, 0, 4000, 3000))
    blocks.save(out + "/blocks.jpg", quality=95)

    small = Image.new("RGBA", (40, 20))
    small.putdata([(x * 6, y * 12, (x * y) % 256, (x * 13 + y * 7) % 256) for y in range(20) for x in range(40)])
    small.save(out + "/small.png")

    grey16 = Image.new("I;16", (10, 10))
    grey16.putdata([((x * 25) << 8) | 0x7F for y in range(10) for x in range(10)])
    grey16.save(out + "/grey16.png")

    # Two frames, no transparency, for pixel comparison of the first.
    f1 = rng_image(rng, 30, 20).quantize(16)
    f2 = Image.new("RGB", (30, 20), (0, 255, 0)).quantize(4)
    f1.save(out + "/anim.gif", save_all=True, append_images=[f2], duration=100, loop=0)

    # One frame with palette index 0 transparent (the top half).
    t = Image.new("P", (8, 4), 1)
    t.putpalette([10, 20, 30, 200, 100, 50] + [0] * (254 * 3))
    for x in range(8):
        for y in range(2):
            t.putpixel((x, y), 0)
    t.save(out + "/transparent.gif", transparency=0)

    rng_image(rng, 50, 40).save(out + "/pic.webp", lossless=True)
    a = rng_image(rng, 20, 10)
    b = rng_image(rng, 20, 10)
    a.save(out + "/anim.webp", save_all=True, append_images=[b], lossless=True)
    rng_image(rng, 33, 17).save(out + "/pic.bmp")
    rng_image(rng, 21, 9).quantize(200).save(out + "/pal.bmp")
    Image.new("CMYK", (32, 24), (255, 0, 0, 0)).save(out + "/cmyk.jpg", quality=95)
    rng_image(rng, 64, 48).save(out + "/progressive.jpg", progressive=True)
    rng_image(rng, 97, 61).save(out + "/resize.png")

    # Small files that declare huge pictures.
    ihdr = struct.pack(">IIBBBBB", 60000, 60000, 8, 2, 0, 0, 0)
    idat = zlib.compress(b"\x00" * 1000)
    with open(out + "/huge.png", "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + png_chunk(b"IDAT", idat) + png_chunk(b"IEND", b""))

    buf = io.BytesIO()
    Image.new("RGB", (8, 8), (1, 2, 3)).save(buf, "JPEG")
    jpg = bytearray(buf.getvalue())
    sof = jpg.index(b"\xff\xc0")
    jpg[sof + 5:sof + 9] = struct.pack(">HH", 65000, 65000)
    with open(out + "/huge.jpg", "wb") as f:
        f.write(jpg)

    buf = io.BytesIO()
    Image.new("P", (1, 1)).save(buf, "GIF")
    gif = bytearray(buf.getvalue())
    gif[6:10] = struct.pack("<HH", 65535, 65535)
    with open(out + "/huge.gif", "wb") as f:
        f.write(gif)

    buf = io.BytesIO()
    Image.new("RGB", (4, 4)).save(buf, "WEBP", lossless=True)
    webp = bytearray(buf.getvalue())
    at = webp.index(b"VP8L") + 9  # chunk tag, size, signature byte
    bits = struct.unpack("<I", webp[at:at + 4])[0]
    bits = (bits & ~0x0FFFFFFF) | 16383 | (16383 << 14)  # 16384 x 16384
    webp[at:at + 4] = struct.pack("<I", bits)
    with open(out + "/huge.webp", "wb") as f:
        f.write(webp)

    header = struct.pack("<IiiHHIIiiII", 40, 60000, 60000, 1, 24, 0, 0, 2835, 2835, 0, 0)
    with open(out + "/huge.bmp", "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", 14 + 40 + 16, 0, 0, 54) + header + bytes(16))


def info(path):
    im = Image.open(path)
    print(json.dumps({"format": im.format, "width": im.width, "height": im.height,
                      "progressive": bool(im.info.get("progressive") or im.info.get("progression"))}))


def pixels(path, mode):
    im = Image.open(path)
    im.seek(0)
    if im.mode in ("I;16", "I"):
        data = bytes(v >> 8 for v in im.getdata())
        im = Image.frombytes("L", im.size, data)
    print(json.dumps({"width": im.width, "height": im.height, "hex": im.convert(mode).tobytes().hex()}))


def resize(path, w, h):
    im = Image.open(path).convert("RGB").resize((w, h), Image.BILINEAR)
    print(json.dumps({"hex": im.tobytes().hex()}))


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "make":
        make(sys.argv[2])
    elif cmd == "info":
        info(sys.argv[2])
    elif cmd == "pixels":
        pixels(sys.argv[2], sys.argv[3])
    elif cmd == "resize":
        resize(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    else:
        sys.exit("unknown command " + cmd)
