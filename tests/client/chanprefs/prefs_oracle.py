#!/usr/bin/python3
# Outside reference for channel-prefs.json: Python's json module.
#   dump FILE  - prints json.dumps(json.load(FILE), indent=2, sort_keys=True,
#                ensure_ascii=False) as UTF-8, without a trailing newline
import json
import sys

mode, path = sys.argv[1], sys.argv[2]
with open(path, encoding="utf-8") as f:
    data = json.load(f)
if mode == "dump":
    sys.stdout.buffer.write(json.dumps(data, indent=2, sort_keys=True, ensure_ascii=False).encode("utf-8"))
else:
    sys.exit(2)
