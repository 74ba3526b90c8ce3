#!/usr/bin/env python3
"""velmora-dev proxy gemini: the request, answer and declaration tables read
from a file and from standard input print the expected body (pretty, member
order kept) or the error with exit code 1; a stream prints its frames; wrong
usage exits with 2."""

import json
import os
import re
import subprocess
import sys
import tempfile

TOOL = sys.argv[1]
CASES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cases")
failures = []


def run(args, data=None):
    p = subprocess.run([TOOL, "proxy", "gemini", *args], input=data, capture_output=True)
    return p.returncode, p.stdout.decode("utf-8"), p.stderr.decode("utf-8")


def cases(table):
    with open(os.path.join(CASES, table), encoding="utf-8") as f:
        return [c for c in (json.loads(line) for line in f if line.strip()) if "note" not in c]


def check(verb, body, want, error, where, tmp):
    data = json.dumps(body, ensure_ascii=False).encode("utf-8")
    path = os.path.join(tmp, "in.json")
    with open(path, "wb") as out:
        out.write(data)
    for args, stdin in (([verb, path], None), ([verb], data)):
        code, out, err = run(args, stdin)
        via = f"{where} via {'file' if stdin is None else 'stdin'}"
        if error is None:
            text = json.dumps(want, indent=2, ensure_ascii=False) + "\n"
            if code != 0 or out != text:
                failures.append(f"{via}: exit {code}, {err!r}\n got {out!r}\n want {text!r}")
        elif code != 1 or out or err != error + "\n":
            failures.append(f"{via}: exit {code}, out {out!r}, err {err!r}")


with tempfile.TemporaryDirectory() as tmp:
    for n, c in enumerate(cases("gemini_request.jsonl")):
        if "turns" not in c:
            check("to-gemini", c["body"], c.get("want"), c.get("error"), f"request {n}", tmp)
    for n, c in enumerate(cases("gemini_response.jsonl")):
        text = json.dumps(c.get("want"))
        if "tools" not in c and "gemini_synth_" not in text:
            check("from-gemini", c["response"], c.get("want"), c.get("error"), f"response {n}", tmp)
    for n, c in enumerate(cases("gemini_schema.jsonl")):
        if "tools" in c:
            check("decl", c["tools"], c["declarations"], None, f"decl list {n}", tmp)
        elif isinstance(c["tool"], dict):
            check("decl", c["tool"], c["declaration"], None, f"decl {n}", tmp)

    # A stream: the frames of the incremental-text case, byte for byte.
    case = cases("gemini_stream.jsonl")[3]
    stream = "".join("data: " + json.dumps(x) + "\n\n" for x in case["chunks"]).encode("utf-8")
    want = "".join(f"event: {name}\ndata: {json.dumps(data, separators=(',', ':'), ensure_ascii=False)}\n\n"
                   for name, data in case["frames"])
    code, out, err = run(["stream"], stream)
    if code != 0 or out != want:
        failures.append(f"stream: exit {code}, {err!r}\n got {out!r}\n want {want!r}")

    code, out, _ = run(["from-gemini"], b'{"candidates":[{"content":{"parts":[{"functionCall":{"name":"f"}}]}}]}')
    if code != 0 or not re.search(r'"id": "gemini_synth_[0-9a-f]{32}"', out):
        failures.append(f"synthetic id: {out!r}")

for args in ([], ["nosuch"], ["to-gemini", "a", "b"]):
    code, _, err = run(args)
    if code != 2 or "usage" not in err:
        failures.append(f"usage {args}: exit {code}, {err!r}")
code, _, err = run(["to-gemini", "/nonexistent/file.json"])
if code != 2:
    failures.append(f"missing file: exit {code}")
code, _, err = run(["to-gemini"], b"{not json")
if code != 1 or not err:
    failures.append(f"bad json: exit {code}")

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
