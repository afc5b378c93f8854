#!/usr/bin/env python3
"""scripts/include-layers on scratch trees: an include that runs up, a
folder with no row, a table that loops, a folder over its size, and a tree
in direction (which must pass). Then the real talcore/ with one wrong-way
include added to a copy: the check must name that file and line."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[3]
SCRIPT = ROOT / "scripts" / "include-layers"

TABLE = """\
low:
mid: low
high: low mid
"""


def run(root, *args):
    return subprocess.run([sys.executable, str(SCRIPT), *args, "--root", str(root)],
                          capture_output=True, text=True, timeout=60)


class ScratchTree:
    def __init__(self, files, table=TABLE):
        self.dir = tempfile.TemporaryDirectory()
        self.root = Path(self.dir.name)
        for rel, text in files.items():
            p = self.root / "talcore" / rel
            p.parent.mkdir(parents=True, exist_ok=True)
            p.write_text(text)
        (self.root / "talcore" / "include_layers.txt").write_text(table)

    def __enter__(self):
        return self.root

    def __exit__(self, *exc):
        self.dir.cleanup()


GOOD = {
    "low/a.h": "#pragma once\n#include <vector>\n",
    "mid/b.h": '#pragma once\n#include "low/a.h"\n#include "messages/other_library.h"\n',
    "mid/b.cpp": '#include "mid/b.h"\n',
    "high/c.cpp": '#include "mid/b.h"\n#include "low/a.h"\n#include "service_constants.h"\n',
}


class IncludeLayersTest(unittest.TestCase):
    def test_tree_in_direction_passes(self):
        with ScratchTree(GOOD) as root:
            r = run(root, "check")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("all in direction", r.stdout)

    def test_cases_that_fail(self):
        cases = [
            # (what, files changed on GOOD, table, text the failure must hold)
            ("lower includes higher", {"low/a.cpp": '#include "low/a.h"\n\n#include "mid/b.h"\n'}, TABLE,
             'talcore/low/a.cpp:3: wrong-way include "mid/b.h": low may not include mid'),
            ("peer not in row", {"mid/d.cpp": '#include "high/c.h"\n', "high/c.h": "#pragma once\n"}, TABLE,
             'talcore/mid/d.cpp:1: wrong-way include "high/c.h": mid may not include high (it may include: low)'),
            ("include with spaces after #", {"low/e.h": '# include "high/c.h"\n', "high/c.h": ""}, TABLE,
             "talcore/low/e.h:1: wrong-way include"),
            ("folder without a row", {"new/f.cpp": '#include "low/a.h"\n'}, TABLE,
             "talcore/new: no row in include_layers.txt"),
            ("row names a row below it", {}, "low: mid\nmid: low\nhigh: low mid\n",
             "low may include mid, which has no row above it"),
            ("folder over its size", {f"low/x{i}.h": "" for i in range(3)}, TABLE + "limit * 3\n",
             "talcore/low: 4 files, more than its limit of 3"),
            ("named folder missing", {}, TABLE + "top: gone\n", "which has no row above it"),
        ]
        for what, extra, table, expected in cases:
            with self.subTest(what):
                files = dict(GOOD)
                files.update(extra)
                with ScratchTree(files, table) as root:
                    r = run(root, "check")
                    self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                    self.assertIn(expected, r.stderr)

    def test_graph_lists_folder_edges_once(self):
        with ScratchTree(GOOD) as root:
            r = run(root, "graph")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout.splitlines(), ["high -> low", "high -> mid", "mid -> low"])

    def test_real_tree_passes_and_a_bad_include_in_a_copy_fails(self):
        r = run(ROOT, "check")
        self.assertEqual(r.returncode, 0, r.stderr)
        with tempfile.TemporaryDirectory() as d:
            copy = Path(d)
            shutil.copytree(ROOT / "talcore", copy / "talcore")
            victim = copy / "talcore" / "net" / "media" / "tones.cpp"
            lines = victim.read_text().splitlines(keepends=True)
            lines.insert(1, '#include "net/session/session.h"\n')
            victim.write_text("".join(lines))
            r = run(copy, "check")
            self.assertEqual(r.returncode, 1, r.stdout)
            self.assertIn('talcore/net/media/tones.cpp:2: wrong-way include "net/session/session.h": '
                          "net/media may not include net/session", r.stderr)


if __name__ == "__main__":
    unittest.main()
