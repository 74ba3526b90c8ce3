#!/usr/bin/env python3
"""velmora-dev proxy translate: every case of the translator tables, read from
a file and from standard input, prints the expected body (pretty, member
order kept) or the error on standard error with exit code 1; wrong usage
exits with 2."""

import json
import os
import subprocess
import sys
import tempfile

TOOL = sys.argv[1]
CASES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cases")
TABLES = {
    ("anthropic", "chat"): "dialect_anthropic_to_chat.jsonl",
    ("anthropic", "responses"): "dialect_anthropic_to_responses.jsonl",
    ("chat", "anthropic"): "dialect_chat_to_anthropic.jsonl",
    ("responses", "anthropic"): "dialect_responses_to_anthropic.jsonl",
}
failures = []


def run(args, data=None):
    p = subprocess.run([TOOL, "proxy", *args], input=data, capture_output=True)
    return p.returncode, p.stdout.decode("utf-8"), p.stderr.decode("utf-8")


with tempfile.TemporaryDirectory() as tmp:
    for (src, dst), table in TABLES.items():
        with open(os.path.join(CASES, table), encoding="utf-8") as f:
            cases = [json.loads(line) for line in f if line.strip()]
        for n, case in enumerate(c for c in cases if "note" not in c):
            body = json.dumps(case["in"], ensure_ascii=False).encode("utf-8")
            path = os.path.join(tmp, "body.json")
            with open(path, "wb") as out:
                out.write(body)
            for args, data in (([src, dst, path], None), ([src, dst], body)):
                code, out, err = run(["translate", *args], data)
                where = f"{table} {case.get('case')} via {'file' if data is None else 'stdin'}"
                if "expect" in case:
                    want = json.dumps(case["expect"], indent=2, ensure_ascii=False) + "\n"
                    if code != 0 or out != want:
                        failures.append(f"{where}: exit {code}, {err!r}\n got {out!r}\n want {want!r}")
                elif code != 1 or out or err != case["error"] + "\n":
                    failures.append(f"{where}: exit {code}, out {out!r}, err {err!r}")

for args in (["translate"], ["translate", "chat", "responses"], ["translate", "anthropic"], ["nosuch"], []):
    code, _, err = run(args)
    if code != 2 or "usage" not in err:
        failures.append(f"{args}: exit {code}, err {err!r}")

code, _, err = run(["translate", "anthropic", "chat"], b"{not json")
if code != 1 or not err:
    failures.append(f"unreadable input: exit {code}, err {err!r}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
