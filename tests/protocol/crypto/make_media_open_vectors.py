#!/usr/bin/python3
"""Writes testdata/media-open-vectors.txt for media_opener_test.cpp.

Each line: three keys, nonce, associated data, sealed bytes, the index of
the key that sealed them (-1: one bit flipped afterwards, no key opens) and
the plaintext, all hex ('-' for empty). Sealed by python3-cryptography's
ChaCha20Poly1305 (OpenSSL underneath, but not our construction of the tag
check). Deterministic: rerun to get the same file.
"""

import random

from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305

rng = random.Random(8439)


def rbytes(n):
    return bytes(rng.randrange(256) for _ in range(n))


def h(b):
    return b.hex() if b else "-"


lines = []
for i, (ad_len, pt_len) in enumerate(
    [(0, 0), (0, 1), (0, 15), (0, 16), (0, 17), (0, 63), (0, 64), (0, 65), (0, 120), (0, 1100),
     (1, 0), (12, 114), (15, 16), (16, 16), (17, 31), (32, 200), (40, 1), (0, 1499)] * 2):
    keys = [rbytes(32) for _ in range(3)]
    right = i % 3
    nonce = rbytes(12)
    ad, pt = rbytes(ad_len), rbytes(pt_len)
    sealed = bytearray(ChaCha20Poly1305(keys[right]).encrypt(nonce, pt, ad))
    want = right
    if i >= 18:  # the second round is tampered, one bit anywhere
        sealed[rng.randrange(len(sealed))] ^= 1 << rng.randrange(8)
        want = -1
    lines.append(" ".join([h(k) for k in keys] + [nonce.hex(), h(ad), bytes(sealed).hex(), str(want), h(pt)]))

with open(__file__.rsplit("/", 1)[0] + "/testdata/media-open-vectors.txt", "w") as f:
    f.write("\n".join(lines) + "\n")
