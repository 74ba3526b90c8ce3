#!/usr/bin/env python3
"""The README's developer-tool section names exactly the verbs and options
that velmora-dev lists in its usage: nothing missing, nothing stale.

usage: readme_test.py VELMORA_DEV README"""

import re
import subprocess
import sys

TOOL, README = sys.argv[1], sys.argv[2]


def literals(form):
    """(command, word) for each literal word of a usage form: verbs and
    options with their alternatives; placeholders (upper case) and brackets
    are left out."""
    words = form.replace("[", " ").replace("]", " ").split()
    command, out = words[0], set()
    for word in words[1:]:
        for alternative in word.split("|"):
            if re.fullmatch(r"-{0,2}[a-z][a-z-]*", alternative):
                out.add((command, alternative))
    return command, out


def tool_words():
    p = subprocess.run([TOOL], capture_output=True, text=True)
    found = set()
    for line in p.stderr.splitlines():
        line = line.strip()
        if not line.startswith("velmora-dev ") or line.startswith("velmora-dev COMMAND"):
            continue
        command = None
        # "toml roundtrip [FILE] | get FILE KEY.PATH | ...": the command
        # is named once.
        for i, form in enumerate(line[len("velmora-dev "):].split(" | ")):
            if i == 0:
                command, words = literals(form)
            else:
                _, words = literals(command + " " + form)
            found |= words
    return found


def readme_words():
    text = open(README, encoding="utf-8").read()
    section = text.split("## Developer tool\n", 1)[1].split("\n## ", 1)[0]
    found = set()
    for line in section.splitlines():
        if line.startswith("    velmora-dev "):
            found |= literals(line.strip()[len("velmora-dev "):])[1]
    return found


tool, readme = tool_words(), readme_words()
failures = []
if not tool:
    failures.append("velmora-dev listed no commands")
for command, word in sorted(tool - readme):
    failures.append(f"README does not show: velmora-dev {command} ... {word}")
for command, word in sorted(readme - tool):
    failures.append(f"README shows what velmora-dev does not have: velmora-dev {command} ... {word}")
if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
