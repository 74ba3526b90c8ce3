#!/usr/bin/env python3
"""Fails when a layer includes a header of a layer that comes later in the
layer order. A layer may use only the layers before it in LAYERS; tests,
tools and benchmarks sit outside the order and are not checked.

usage: layer_check.py SOURCE_ROOT
"""

import pathlib
import re
import sys

# The architecture's order, first to last; a layer's folder is src/<name>,
# the program's own folder is app/.
LAYERS = ["base", "json", "records", "formats", "core", "database", "platform", "adapters",
          "services", "proxy", "commands", "shell", "app"]
SOURCE_SUFFIXES = {".hpp", ".h", ".cpp", ".cc", ".inc", ".ipp"}
INCLUDE = re.compile(r'^\s*#\s*include\s*["<]([^">]+)[">]')


def layer_folder(root, layer):
    return root / layer if layer == "app" else root / "src" / layer


def check(root):
    """Returns the problems found, one text per problem."""
    rank = {name: i for i, name in enumerate(LAYERS)}
    problems = []
    src = root / "src"
    if src.is_dir():
        for folder in sorted(p for p in src.iterdir() if p.is_dir()):
            if folder.name not in rank:
                problems.append(f"src/{folder.name}: not a layer of the order ({', '.join(LAYERS)})")
    for layer in LAYERS:
        folder = layer_folder(root, layer)
        if not folder.is_dir():
            continue
        for path in sorted(folder.rglob("*")):
            if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            for number, line in enumerate(text.splitlines(), 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = m.group(1).split("/", 1)[0]
                if "/" in m.group(1) and target in rank and rank[target] > rank[layer]:
                    problems.append(f"{path.relative_to(root)}:{number}: {layer} includes {m.group(1)}, "
                                    f"but {target} comes after {layer}")
    return problems


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    root = pathlib.Path(argv[1])
    problems = check(root)
    for p in problems:
        print(p)
    if problems:
        return 1
    print("layer order kept: no layer includes a later one")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
