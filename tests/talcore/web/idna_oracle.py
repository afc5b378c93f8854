#!/usr/bin/python3
"""Prints the UTS #46 (non-transitional) ASCII form of each argument, one per
line, or FAIL when IDNA refuses it: the oracle for the address rules."""
import sys

import idna

for host in sys.argv[1:]:
    try:
        print(idna.encode(host, uts46=True, transitional=False).decode())
    except idna.IDNAError:
        print("FAIL")
