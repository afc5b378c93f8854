#!/usr/bin/python3
"""Checks a chat-history file with Python's json, run with Debian's python3.

  history_file_check.py FILE EXPECTED

Each line of FILE must parse with json.loads as an object with exactly the
keys nick, body, ts, reply (in that order) and the types str, str, int,
null-or-[str, str]. EXPECTED holds one record per line:
hex(nick) hex(body) ts hex(reply_nick)|- hex(reply_snippet)|- ("=" for an
empty string). Exit 0 when the file holds exactly the expected records in
order; otherwise print what differs and exit 1.
"""
import json
import sys


def text(word):
    return "" if word == "=" else bytes.fromhex(word).decode("utf-8")


def main(path, expected_path):
    with open(expected_path, encoding="ascii") as f:
        expected = []
        for line in f:
            nick, body, ts, rn, rs = line.split()
            expected.append({"nick": text(nick), "body": text(body), "ts": int(ts),
                             "reply": None if rn == "-" else [text(rn), text(rs)]})
    with open(path, "rb") as f:
        raw = f.read()
    if not raw.endswith(b"\n"):
        print("file does not end with a line feed")
        return 1
    got = []
    for n, line in enumerate(raw.decode("utf-8").split("\n")[:-1], 1):
        try:
            rec = json.loads(line)
        except json.JSONDecodeError as e:
            print(f"line {n} is not JSON: {e}")
            return 1
        if not isinstance(rec, dict) or list(rec.keys()) != ["nick", "body", "ts", "reply"]:
            print(f"line {n} has the wrong shape: {line}")
            return 1
        reply = rec["reply"]
        if not (isinstance(rec["nick"], str) and isinstance(rec["body"], str) and type(rec["ts"]) is int and
                (reply is None or (isinstance(reply, list) and len(reply) == 2 and all(isinstance(x, str) for x in reply)))):
            print(f"line {n} has the wrong types: {line}")
            return 1
        got.append(rec)
    if got != expected:
        print("records differ:")
        print(" got     ", json.dumps(got, ensure_ascii=False))
        print(" expected", json.dumps(expected, ensure_ascii=False))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
