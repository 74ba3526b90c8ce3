#!/usr/bin/env python3
"""velmora-dev json: pretty output equals Python's json.dumps(indent=2) on a
generated corpus; errors go to standard error with exit code 1."""

import json
import random
import subprocess
import sys

TOOL = sys.argv[1]
failures = []


def run(args, data):
    p = subprocess.run([TOOL, "json", *args], input=data, capture_output=True)
    return p.returncode, p.stdout.decode("utf-8"), p.stderr.decode("utf-8")


def rand_string(rng):
    alphabet = ["a", "Z", " ", "\"", "\\", "/", "\n", "\t", "\x01", "\x1f", "\x7f",
                "é", "中", "😀", "\u2028", "k", "0"]
    return "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 8)))


def rand_value(rng, depth):
    kind = rng.randint(0, 9 if depth < 6 else 5)
    if kind == 0:
        return None
    if kind == 1:
        return rng.choice([True, False])
    if kind == 2:
        return rng.randint(-2**63, 2**64 - 1)
    if kind == 3:
        # Floats whose repr has no exponent (Python writes 1e-05 where we
        # write 0.00001, and 1e+16 where we write 1e16).
        while True:
            f = round(rng.uniform(-1e6, 1e6), rng.randint(0, 6))
            if "e" not in repr(f):
                return f
    if kind in (4, 5):
        return rand_string(rng)
    if kind in (6, 7):
        return [rand_value(rng, depth + 1) for _ in range(rng.randint(0, 4))]
    return {rand_string(rng): rand_value(rng, depth + 1) for _ in range(rng.randint(0, 4))}


rng = random.Random(20261217)
for i in range(300):
    doc = rand_value(rng, 0)
    text = json.dumps(doc, ensure_ascii=rng.choice([True, False]), indent=rng.choice([None, 1, 4]))
    expected = json.dumps(json.loads(text), indent=2, ensure_ascii=False)
    code, out, err = run(["pretty"], text.encode("utf-8"))
    if code != 0 or out != expected:
        failures.append(f"pretty #{i}: {text!r}\n got {out!r} {err!r}\n want {expected!r}")
    code, out, _ = run(["sorted"], text.encode("utf-8"))
    want_sorted = json.dumps(json.loads(text), indent=2, ensure_ascii=False, sort_keys=True)
    # Python sorts by code point, we by UTF-8 bytes: identical orders.
    if code != 0 or out != want_sorted:
        failures.append(f"sorted #{i}: got {out!r} want {want_sorted!r}")
    code, out, _ = run(["compact"], text.encode("utf-8"))
    want_compact = json.dumps(json.loads(text), separators=(",", ":"), ensure_ascii=False)
    if code != 0 or out != want_compact:
        failures.append(f"compact #{i}: got {out!r} want {want_compact!r}")

# Errors: exact text on standard error, nothing on standard output, exit 1.
for data, want in [
    (b'{"a": tru}', "expected ident at line 1 column 10"),
    (b"[" * 128 + b"]" * 128, "recursion limit exceeded at line 1 column 128"),
    (b"[" * 200000, "recursion limit exceeded at line 1 column 128"),
    (b'"\xff"', "invalid unicode code point at line 1 column 3"),
    (b'"\\ud800"', "unexpected end of hex escape at line 1 column 8"),
    (b'"a\x02"', "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"),
]:
    code, out, err = run(["pretty"], data)
    if code != 1 or out != "" or err.strip() != want:
        failures.append(f"error case {data[:20]!r}: code {code}, out {out!r}, err {err!r}")

code, out, _ = run(["pretty"], b"[" * 127 + b"]" * 127)
if code != 0:
    failures.append("127 levels must pass")

code, out, _ = run(["canonical"], b'{"b":1,"a":[1.0,1e20]}')
if out != '{"a":[1.0,1e20],"b":1}':
    failures.append(f"canonical: {out!r}")

code, _, _ = run(["bogus"], b"{}")
if code != 2:
    failures.append(f"usage error exit code {code}")

if failures:
    print("\n".join(failures[:20]))
    print(f"{len(failures)} failures")
    sys.exit(1)
print("ok")
