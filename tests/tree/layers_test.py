#!/usr/bin/env python3
"""The tree keeps its layers: folders include only folders below them (no cycle), and
only gui/ includes Qt.

    /usr/bin/python3 tests/tree/layers_test.py [SOURCE_DIR]
"""
import os
import re
import sys

# Each product folder and the folders it may include, bottom up.
ALLOWED = {
    "util": set(),
    "core": {"util"},
    "items": {"util", "core"},
    "package": {"util", "core", "items"},
    "intake": {"util", "core"},
    "startup": {"util", "core", "items", "package", "intake"},
    "cli": {"util", "core", "items", "package", "intake", "startup"},
    "service": {"util", "core", "startup"},
    "gui": {"util", "core", "items", "package", "intake", "startup"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
QT_HEADER = re.compile(r"^Q[A-Za-z]+$|^Qt[A-Za-z]*/|^ui_")


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    faults = []
    edges = {}
    for folder in ALLOWED:
        for dirpath, _, names in os.walk(os.path.join(root, folder)):
            for name in names:
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root)
                with open(path, encoding="utf-8") as f:
                    text = f.read()
                for kind, header in INCLUDE.findall(text):
                    if QT_HEADER.search(header) and folder != "gui":
                        faults.append(f"{rel}: includes Qt ({header}) outside gui/")
                    if kind != '"' or "/" not in header:
                        continue
                    target = header.split("/")[0]
                    if target not in ALLOWED or target == folder:
                        continue
                    edges.setdefault(folder, set()).add(target)
                    if target not in ALLOWED[folder]:
                        faults.append(f"{rel}: {folder}/ includes {header}")
    for fault in faults:
        print(fault)
    print(f"{len(faults)} layer faults; edges: " +
          ", ".join(f"{a}->{b}" for a in sorted(edges) for b in sorted(edges[a])))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
