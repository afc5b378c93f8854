#!/usr/bin/python3
"""FNV-1a 64 of a file, as 16 hex digits: the independent side of the
transfer tests (offset basis and prime as published by Fowler, Noll, Vo)."""
import sys

h = 0xCBF29CE484222325
with open(sys.argv[1], "rb") as f:
    for b in f.read():
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
print("%016x" % h)
