#!/usr/bin/python3
"""Independent oracles for the chat-history tests, run with Debian's python3.

  dumps IN OUT   IN holds one record per line: hex(nick) hex(body) ts
                 hex(reply_nick)|- hex(reply_snippet)|- ("=" for
                 an empty string); OUT gets each record as
                 json.dumps(rec, ensure_ascii=False, separators=(",", ":"))
                 followed by "\n" (keys in the order nick, body, ts, reply).
  lossy IN OUT   each line of IN is hex bytes; OUT gets hex of
                 bytes.decode("utf-8", "replace") encoded back to UTF-8.
  namechars OUT  OUT gets the ranges "first last" (hex) of the code points
                 that match [\\p{Alphabetic}\\p{Nd}\\p{Nl}\\p{No}-] in the
                 regex module's own Unicode tables.
"""
import json
import sys

import regex


def text(word):
    return "" if word == "=" else bytes.fromhex(word).decode("utf-8")


def dumps(src, dst):
    with open(src, encoding="ascii") as f, open(dst, "wb") as out:
        for line in f:
            nick, body, ts, rn, rs = line.split()
            rec = {
                "nick": text(nick),
                "body": text(body),
                "ts": int(ts),
                "reply": None if rn == "-" else [text(rn), text(rs)],
            }
            out.write(json.dumps(rec, ensure_ascii=False, separators=(",", ":")).encode("utf-8") + b"\n")


def lossy(src, dst):
    with open(src, encoding="ascii") as f, open(dst, "w", encoding="ascii") as out:
        for line in f:
            raw = bytes.fromhex(line.strip())
            out.write(raw.decode("utf-8", "replace").encode("utf-8").hex() + "\n")


def namechars(dst):
    keep = regex.compile(r"[\p{Alphabetic}\p{Nd}\p{Nl}\p{No}\-]")
    ranges = []
    for cp in range(0x110000):
        if 0xD800 <= cp <= 0xDFFF:
            continue
        if keep.match(chr(cp)):
            if ranges and ranges[-1][1] == cp - 1:
                ranges[-1][1] = cp
            else:
                ranges.append([cp, cp])
    with open(dst, "w", encoding="ascii") as out:
        for a, b in ranges:
            out.write("%x %x\n" % (a, b))


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "dumps":
        dumps(sys.argv[2], sys.argv[3])
    elif cmd == "lossy":
        lossy(sys.argv[2], sys.argv[3])
    elif cmd == "namechars":
        namechars(sys.argv[2])
    else:
        sys.exit("unknown command " + cmd)
