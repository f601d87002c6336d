#!/usr/bin/env python3
"""Tests of check_include_layers over small source trees written per case."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_include_layers  # noqa: E402

# A small stack shaped like ours: one folder on top, two siblings, one below.
LAYERS = [["top"], ["left", "right"], ["base"]]


def write_tree(root: str, files: dict[str, str]) -> None:
    for relative, text in files.items():
        path = os.path.join(root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(text)


class CheckIncludeLayersTest(unittest.TestCase):
    def check(self, files: dict[str, str]) -> list[str]:
        with tempfile.TemporaryDirectory() as root:
            for folder in ("top", "left", "right", "base"):
                os.makedirs(os.path.join(root, folder), exist_ok=True)
            write_tree(root, files)
            findings = check_include_layers.check_tree(root, LAYERS)
            return [f"{os.path.relpath(f.path, root)}:{f.line}: {f.reason}" for f in findings]

    def test_allowed_includes(self):
        cases = {
            "downwards, one and two layers": {
                "top/a.cpp": '#include "left/l.hpp"\n#include "base/b.hpp"\n',
                "left/l.cpp": '#include "base/b.hpp"\n',
            },
            "own folder and its subfolders": {
                "left/sub/x.cpp": '#include "left/sub/x.hpp"\n#include "left/l.hpp"\n',
            },
            "a sibling one way": {
                "left/l.cpp": '#include "right/r.hpp"\n',
                "right/r.cpp": '#include "base/b.hpp"\n',
            },
            "system and library headers": {
                "base/b.cpp": "#include <vector>\n#include <fmt/format.h>\n"
                              '#include "nlohmann/json.hpp"\n',
            },
            "the entry point above every layer": {
                "main.cpp": '#include "top/t.hpp"\n#include "base/b.hpp"\n',
            },
            "commented-out and non-source files are not read": {
                "base/b.cpp": '// #include "top/t.hpp"\n',
                "base/notes.txt": '#include "top/t.hpp"\n',
            },
        }
        for name, files in cases.items():
            with self.subTest(name):
                self.assertEqual(self.check(files), [])

    def test_reported_includes(self):
        cases = {
            "one layer up": (
                {"base/b.cpp": '\n#include "left/l.hpp"\n'},
                ["base/b.cpp:2: base includes left/l.hpp, but left is a higher layer"]),
            "to the top, angle brackets, from a subfolder": (
                {"left/sub/x.hpp": '#include <top/t.hpp>\n'},
                ["left/sub/x.hpp:1: left includes top/t.hpp, but top is a higher layer"]),
            "indented directive": (
                {"base/b.hpp": '#if 1\n  #  include "top/t.hpp"\n#endif\n'},
                ["base/b.hpp:2: base includes top/t.hpp, but top is a higher layer"]),
            "climbing out with ../": (
                {"left/l.cpp": '#include "../top/t.hpp"\n'},
                ['left/l.cpp:1: "../top/t.hpp" climbs out of its folder; '
                 "include it by its folder name"]),
            "siblings in a loop": (
                {"left/l.cpp": '#include "right/r.hpp"\n',
                 "right/r.cpp": '#include "left/l.hpp"\n'},
                ["left/l.cpp:1: folders of one layer include each other in a loop: "
                 "left -> right -> left"]),
        }
        for name, (files, expected) in cases.items():
            with self.subTest(name):
                self.assertEqual(self.check(files), expected)

    def test_folder_missing_from_the_layer_list(self):
        findings = self.check({"extra/e.cpp": '#include "base/b.hpp"\n',
                               "base/b.cpp": '#include "extra/e.hpp"\n'})
        self.assertEqual(findings, ["extra:0: folder extra is not in the layer list"])


if __name__ == "__main__":
    unittest.main()
