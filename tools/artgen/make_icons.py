#!/usr/bin/python3
# The installed icon theme sizes of the program icon (client/startup/icon.png,
# 512 x 512) for share/icons/hicolor/<N>x<N>/apps/talvorin.png. Run by hand
# after the icon changes; the outputs are committed (share/icons/).
import os
from PIL import Image

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
src = Image.open(os.path.join(root, "client", "startup", "icon.png")).convert("RGBA")
out = os.path.join(root, "share", "icons")
for n in (16, 22, 24, 32, 48, 64, 128, 256, 512):
    src.resize((n, n), Image.LANCZOS).save(os.path.join(out, f"talvorin-{n}.png"), optimize=True)
