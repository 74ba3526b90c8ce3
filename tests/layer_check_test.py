#!/usr/bin/env python3
"""The layer check on small source trees: it catches an include of a later
layer (quoted or angled, in a header or a source, nested folders too) and
lets earlier layers, the same layer, system headers and code outside the
layers pass.

usage: layer_check_test.py LAYER_CHECK_SCRIPT
"""

import pathlib
import subprocess
import sys
import tempfile

CHECK = sys.argv[1]

GOOD = {
    "src/base/log.hpp": '#include <string>\n#include "base/unicode.hpp"\n',
    "src/json/writer.cpp": '#include "json/writer.hpp"\n#include "base/log.hpp"\n',
    "src/shell/host.cpp": '#include "commands/call.hpp"\n#include "core/paths.hpp"\n',
    "src/database/dao/rows.hpp": '#include "records/io.hpp"\n',
    "app/main.cpp": '#include "shell/program.hpp"\n',
    # Outside the layers: anything goes.
    "tests/core/x_test.cpp": '#include "shell/host.hpp"\n',
    "tools/velmora_dev/main.cpp": '#include "shell/host.hpp"\n',
    # A commented-out include and a file name that only looks like a layer.
    "src/core/paths.cpp": '// #include "shell/host.hpp"\n#include "shell.hpp"\n',
}

# (name, extra files, the lines the check must print)
CASES = [
    ("clean tree", {}, []),
    ("header of a later layer", {"src/json/bad.hpp": '#pragma once\n\n#include "core/paths.hpp"\n'},
     ["src/json/bad.hpp:3: json includes core/paths.hpp, but core comes after json"]),
    ("angled include in a nested folder",
     {"src/database/dao/bad.cpp": '#include <string>\n#include <commands/call.hpp>\n'},
     ["src/database/dao/bad.cpp:2: database includes commands/call.hpp, but commands comes after database"]),
    ("indented directive, the program's folder", {"src/base/bad.inc": '  #  include "app/main.hpp"\n'},
     ["src/base/bad.inc:1: base includes app/main.hpp, but app comes after base"]),
    ("a folder outside the order", {"src/gadgets/a.hpp": "\n"},
     ["src/gadgets: not a layer of the order (base, json, records, formats, core, database, platform, "
      "adapters, services, proxy, commands, shell, app)"]),
]

failures = []
for name, extra, expected in CASES:
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        for rel, text in {**GOOD, **extra}.items():
            (root / rel).parent.mkdir(parents=True, exist_ok=True)
            (root / rel).write_text(text, encoding="utf-8")
        p = subprocess.run([sys.executable, CHECK, str(root)], capture_output=True, text=True)
        lines = p.stdout.splitlines()
        if expected:
            if p.returncode != 1 or lines != expected:
                failures.append(f"{name}: exit {p.returncode}, printed {lines!r}, want {expected!r}")
        elif p.returncode != 0:
            failures.append(f"{name}: exit {p.returncode}, printed {lines!r} {p.stderr!r}")

p = subprocess.run([sys.executable, CHECK], capture_output=True, text=True)
if p.returncode != 2:
    failures.append(f"no argument: exit {p.returncode}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
