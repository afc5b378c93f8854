"""Independent checks of a settings.json file with Python's own json module.

  keys FILE    print the number of top-level keys (duplicates are an error)
  layout FILE  exit 0 when Python's pretty printer (indent=2, raw UTF-8)
               reproduces the file byte for byte
"""
import json
import sys


def no_duplicates(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError("duplicate key")
    return dict(pairs)


def main():
    mode, path = sys.argv[1], sys.argv[2]
    with open(path, "rb") as f:
        raw = f.read()
    text = raw.decode("utf-8")
    value = json.loads(text, object_pairs_hook=no_duplicates)
    if mode == "keys":
        if not isinstance(value, dict):
            sys.exit("not an object")
        print(len(value))
    elif mode == "layout":
        again = json.dumps(value, indent=2, ensure_ascii=False)
        if again != text:
            for i, (a, b) in enumerate(zip(again, text)):
                if a != b:
                    sys.exit("differs at %d: python %r, file %r" % (i, again[i - 20:i + 20], text[i - 20:i + 20]))
            sys.exit("differs in length: python %d, file %d" % (len(again), len(text)))
    else:
        sys.exit("unknown mode")


main()
