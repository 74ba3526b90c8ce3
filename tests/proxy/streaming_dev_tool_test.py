#!/usr/bin/env python3
"""velmora-dev proxy stream: every recorded stream of the fixture table, read
from a file and from standard input, in small and large chunks, prints the
expected frames; --fail-at makes the read fail there; --request gives the
Codex request's tools; wrong usage exits with 2.

usage: streaming_dev_tool_test.py VELMORA_DEV"""

import json
import os
import subprocess
import sys

TOOL = sys.argv[1]
HERE = os.path.dirname(os.path.abspath(__file__))
CASES = os.path.join(HERE, "..", "cases", "streaming_fixtures.jsonl")
FIXTURES = os.path.join(HERE, "..", "fixtures", "streams")
failures = []


def run(args, data=None):
    p = subprocess.run([TOOL, "proxy", "stream", *args], input=data, capture_output=True)
    return p.returncode, p.stdout, p.stderr.decode("utf-8")


with open(CASES, encoding="utf-8") as f:
    cases = [json.loads(line) for line in f if line.strip()]
for case in (c for c in cases if "note" not in c):
    path = os.path.join(FIXTURES, case["input"])
    with open(path, "rb") as f:
        body = f.read()
    with open(os.path.join(FIXTURES, case["expected"]), "rb") as f:
        expected = f.read()
    extra = ["--fail-at", str(case["fail_at"])] if "fail_at" in case else []
    if "request" in case:
        extra += ["--request", os.path.join(FIXTURES, case["request"])]
    for args, data in (
        ([case["direction"], "--chunk", "3", *extra, path], None),
        ([case["direction"], *extra], body),
    ):
        code, out, err = run(args, data)
        if code != 0 or out != expected:
            failures.append(f"{case['input']} {args[1:]}: exit {code}, {err.strip()}\n{out.decode('utf-8', 'replace')}")

for args in ([], ["nowhere-nothing"], ["responses-anthropic", "--chunk", "0"], ["responses-anthropic", "--fail-at"],
             ["responses-anthropic", "--chunk", "x"], ["responses-anthropic", "a", "b"],
             ["chat-responses", "--request"]):
    code, out, err = run(args)
    if code != 2 or "usage: velmora-dev proxy stream" not in err or "responses-anthropic" not in err:
        failures.append(f"usage {args}: exit {code}, {err.strip()}")

code, out, err = run(["responses-anthropic", os.path.join(FIXTURES, "no-such-file")])
if code != 2:
    failures.append(f"missing file: exit {code}")
code, out, err = run(["chat-responses", "--request", os.path.join(FIXTURES, "chat_text.sse")], b"")
if code != 2 or "not JSON" not in err:
    failures.append(f"request that is not JSON: exit {code}, {err.strip()}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
