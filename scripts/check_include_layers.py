#!/usr/bin/env python3
"""Keeps the includes of src/ pointing down the layers.

    check_include_layers.py [SRC_DIR]      (default: src beside scripts/)

Every subsystem folder of SRC_DIR may include headers of its own folder and of
folders on lower layers. Folders on one layer may include each other, but not
in a loop. An include of a higher layer, a loop between folders of one layer,
a folder missing from the layer list, and an include that climbs out of its
folder with "../" are reported one per line as "path:line: reason"; the exit
status is then 1.

The layer list is the one of the engineering guide, top first. A new subsystem
folder gets its line here when it is added.
"""

import os
import re
import sys
from dataclasses import dataclass

LAYERS: list[list[str]] = [
    ["runner"],
    ["cores"],
    ["runtime"],
    ["netplay", "clip_recording", "runtime_assets", "controller_metadata"],
    ["libretro"],
    ["hardware_render"],
    ["video", "audio", "input"],
    ["protocol"],
    ["common"],
]

SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".c", ".cc", ".hh", ".inl")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


@dataclass(frozen=True)
class Finding:
    path: str
    line: int
    reason: str

    def __str__(self) -> str:
        return f"{self.path}:{self.line}: {self.reason}"


def layer_ranks(layers: list[list[str]]) -> dict[str, int]:
    """Folder -> rank, 0 for the lowest layer."""
    ranks = {}
    for rank, folders in enumerate(reversed(layers)):
        for folder in folders:
            ranks[folder] = rank
    return ranks


def find_loop(edges: dict[str, set[str]]) -> list[str] | None:
    """A loop in the folder graph as [a, b, ..., a], or None."""
    state: dict[str, int] = {}  # 1: on the current path, 2: done
    path: list[str] = []

    def visit(node: str) -> list[str] | None:
        state[node] = 1
        path.append(node)
        for target in sorted(edges.get(node, ())):
            if state.get(target) == 1:
                return path[path.index(target):] + [target]
            if target not in state:
                found = visit(target)
                if found:
                    return found
        path.pop()
        state[node] = 2
        return None

    for node in sorted(edges):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def check_tree(src: str, layers: list[list[str]] = LAYERS) -> list[Finding]:
    ranks = layer_ranks(layers)
    findings: list[Finding] = []
    # Includes between folders of one layer, with one place each shows it.
    sibling_edges: dict[str, set[str]] = {}
    sibling_sites: dict[tuple[str, str], tuple[str, int]] = {}

    for entry in sorted(os.listdir(src)):
        folder_path = os.path.join(src, entry)
        if os.path.isdir(folder_path) and entry not in ranks:
            findings.append(Finding(folder_path, 0,
                                    f"folder {entry} is not in the layer list"))

    for dirpath, dirnames, filenames in os.walk(src):
        dirnames.sort()
        relative_dir = os.path.relpath(dirpath, src)
        folder = None if relative_dir == "." else relative_dir.split(os.sep)[0]
        for name in sorted(filenames):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(dirpath, name)
            with open(path, encoding="utf-8", errors="replace") as source:
                lines = source.readlines()
            for number, text in enumerate(lines, start=1):
                match = INCLUDE.match(text)
                if not match:
                    continue
                target = match.group(2)
                parts = target.split("/")
                if ".." in parts:
                    findings.append(Finding(path, number,
                                            f'"{target}" climbs out of its folder; '
                                            "include it by its folder name"))
                    continue
                if len(parts) < 2 or parts[0] not in ranks and \
                        not os.path.isdir(os.path.join(src, parts[0])):
                    continue  # a system or library header
                included = parts[0]
                if folder is None or included == folder:
                    continue  # the entry point sits above every layer
                if included not in ranks or folder not in ranks:
                    continue  # reported once above, as a folder
                if ranks[included] > ranks[folder]:
                    findings.append(Finding(path, number,
                                            f"{folder} includes {target}, "
                                            f"but {included} is a higher layer"))
                elif ranks[included] == ranks[folder]:
                    sibling_edges.setdefault(folder, set()).add(included)
                    sibling_sites.setdefault((folder, included), (path, number))

    loop = find_loop(sibling_edges)
    if loop:
        path, number = sibling_sites[(loop[0], loop[1])]
        findings.append(Finding(path, number,
                                "folders of one layer include each other in a loop: "
                                + " -> ".join(loop)))
    return findings


def main(argv: list[str]) -> int:
    default_src = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    src = argv[1] if len(argv) > 1 else default_src
    findings = check_tree(src)
    for finding in findings:
        print(finding)
    if findings:
        print(f"check_include_layers: includes that do not point down the layers in {src}",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
