#!/usr/bin/python3
# Evaluates a proxy auto-configuration script with pacparser (Debian's
# python3-pacparser, an independent JavaScript PAC engine).
# Usage: pac_eval.py SCRIPT_FILE HOST [HOST...]; prints "HOST RESULT" lines.
import sys

import pacparser

pacparser.init()
pacparser.parse_pac_file(sys.argv[1])
for host in sys.argv[2:]:
    print(host, pacparser.find_proxy("http://%s/" % host, host))
pacparser.cleanup()
