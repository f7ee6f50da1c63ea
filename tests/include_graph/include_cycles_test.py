#!/usr/bin/env python3
"""The include-cycle scanner on small trees made for each case."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import include_cycles  # noqa: E402


def make_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)


def scan(files, known=(), exclude=()):
    """(the cycles' unit sets, report, failed) for a tree of `files`."""
    with tempfile.TemporaryDirectory() as root:
        make_tree(root, files)

        def read(path):
            with open(os.path.join(root, path), encoding="utf-8") as f:
                return f.read()

        sources = include_cycles.source_files(
            root, [os.path.join(root, e) for e in exclude])
        found = include_cycles.cycles(sources, read)
        report, failed = include_cycles.check(
            sources, read, [frozenset(k) for k in known])
        return sorted(sorted(units) for units, _ in found), report, failed


class Cycles(unittest.TestCase):

    def test_trees(self):
        cases = [
            ("a source including the header of a unit whose source includes "
             "its header", {
                 "d/Dialog.h": "",
                 "d/Dialog.cpp": '#include "Dialog.h"\n#include "Facade.h"\n',
                 "f/Facade.h": "",
                 "f/Facade.cpp": '#include "Facade.h"\n#include "Dialog.h"\n',
             }, [["d/Dialog", "f/Facade"]]),
            ("one way only", {
                 "d/Dialog.h": "",
                 "d/Dialog.cpp": '#include "Dialog.h"\n#include "Facts.h"\n',
                 "s/Facts.h": "",
                 "s/Facts.cpp": '#include "Facts.h"\n',
                 "f/Facade.cpp": '#include "Dialog.h"\n#include "Facts.h"\n',
             }, []),
            ("three headers in a ring, with spaces after the hash", {
                 "a.h": '#include "b.h"\n',
                 "b.h": '  #  include "c.h"\n',
                 "c.h": '#include "a.h"\n',
                 "d.h": '#include "a.h"\n',
             }, [["a", "b", "c"]]),
            ("system headers, unknown names, comments and a unit's own "
             "header are no edges", {
                 "a.h": "#include <b.h>\n",
                 "a.cpp": '#include "a.h"\n#include "missing.h"\n'
                          '// #include "b.h"\n',
                 "b.h": '#include "a.h"\n',
             }, []),
            ("a path with folders matches by suffix", {
                 "inc/lib/x.h": '#include "../../y.h"\n',
                 "y.h": "",
                 "y.cpp": '#include "lib/x.h"\n',
             }, [["inc/lib/x", "y"]]),
            ("a header beside the includer wins over one of the same name "
             "elsewhere", {
                 "one/t.h": "",
                 "one/u.h": '#include "t.h"\n',
                 "two/t.h": '#include "u.h"\n',
             }, []),
            ("a name two files match counts for both", {
                 "one/t.h": "",
                 "two/t.h": '#include "u.h"\n',
                 "x/u.h": '#include "t.h"\n',
             }, [["two/t", "x/u"]]),
            ("build trees and hidden folders are not scanned", {
                 "a.h": '#include "b.h"\n',
                 "out/CMakeCache.txt": "",
                 "out/b.h": '#include "a.h"\n',
                 ".git/b.h": '#include "a.h"\n',
             }, []),
        ]
        for name, files, expected in cases:
            with self.subTest(name):
                found, report, failed = scan(files)
                self.assertEqual(found, expected, "\n".join(report))
                self.assertEqual(failed, bool(expected))

    def test_report_names_the_lines_that_close_the_cycle(self):
        _, report, _ = scan({
            "d/Dialog.cpp": '#include <string>\n#include "Facade.h"\n',
            "f/Facade.cpp": '#include "Dialog.h"\n',
            "d/Dialog.h": "", "f/Facade.h": "",
        })
        self.assertIn('  d/Dialog.cpp:2: #include "Facade.h"', report)
        self.assertIn('  f/Facade.cpp:1: #include "Dialog.h"', report)

    def test_excluded_folder(self):
        files = {"a.h": '#include "b.h"\n', "gen/b.h": '#include "a.h"\n'}
        self.assertTrue(scan(files)[2])
        self.assertFalse(scan(files, exclude=["gen"])[2])

    def test_known_cycles(self):
        ring = {"a.h": '#include "b.h"\n', "b.h": '#include "a.h"\n',
                "c.h": ""}
        grown = dict(ring, **{"c.h": '#include "a.h"\n',
                              "b.h": '#include "a.h"\n#include "c.h"\n'})
        cases = [
            ("listed", ring, [["a", "b"]], False),
            ("not listed", ring, [], True),
            ("grown beyond its entry", grown, [["a", "b"]], True),
            ("listed but gone", {"a.h": "", "b.h": ""}, [["a", "b"]], True),
        ]
        for name, files, known, failed in cases:
            with self.subTest(name):
                self.assertEqual(scan(files, known=known)[2], failed)

    def test_known_file_format(self):
        self.assertEqual(
            include_cycles.known_cycles("# why\n\na b  # note\nc d e\n"),
            [frozenset({"a", "b"}), frozenset({"c", "d", "e"})])


if __name__ == "__main__":
    unittest.main()
