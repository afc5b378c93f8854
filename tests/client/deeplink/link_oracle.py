#!/usr/bin/python3
# Outside reference for the link codecs: Python's own base64 and urllib.
# Input: one case per line, "b64 <hex of the text>" or "pct <hex of the bytes>"
# or "unmask <hex of the key> <base64url payload>".
# Output, one line per case: the hex of the decoded bytes, or "ERR".
import base64
import binascii
import sys
import urllib.parse

for line in open(sys.argv[1], encoding="ascii"):
    parts = line.split()
    kind = parts[0]
    if kind == "b64":
        text = bytes.fromhex(parts[1]).decode("ascii") if len(parts) > 1 else ""
        try:
            # urlsafe_b64decode wants padding and silently skips characters
            # outside its alphabet; the caller only sends alphabet text here.
            out = base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))
            print(out.hex())
        except (binascii.Error, ValueError):
            print("ERR")
    elif kind == "pct":
        raw = bytes.fromhex(parts[1]) if len(parts) > 1 else b""
        try:
            arg = raw.decode("utf-8")  # text, as links are
        except UnicodeDecodeError:
            arg = raw  # unquote takes bytes too, decoding with errors="replace"
        print(urllib.parse.unquote(arg).encode("utf-8").hex())
    elif kind == "unmask":
        key = bytes.fromhex(parts[1])
        payload = parts[2]
        data = base64.urlsafe_b64decode(payload + "=" * (-len(payload) % 4))
        print(bytes(b ^ key[i % len(key)] for i, b in enumerate(data)).hex())
    else:
        print("ERR")
