#!/usr/bin/env python3
"""velmora-dev toml: roundtrip prints every corpus file back byte for byte
(from a file and from standard input), refuses invalid TOML on standard error
with exit code 1, get prints JSON, and set/remove print the edited document
without touching the file."""

import hashlib
import json
import os
import subprocess
import sys
import tempfile

TOOL = sys.argv[1]
FIXTURES = sys.argv[2]
failures = []


def run(args, data=None):
    p = subprocess.run([TOOL, "toml", *args], input=data, capture_output=True)
    return p.returncode, p.stdout, p.stderr.decode("utf-8", "replace")


def check(cond, what):
    if not cond:
        failures.append(what)


files = []
for sub in ("roundtrip", "edits", "fuzz"):
    d = os.path.join(FIXTURES, sub)
    files += [os.path.join(d, f) for f in sorted(os.listdir(d)) if f.endswith(".toml")]
check(len(files) >= 50, f"corpus has only {len(files)} files")
for path in files:
    data = open(path, "rb").read()
    rc, out, err = run(["roundtrip", path])
    check(rc == 0 and out == data, f"roundtrip {path}: rc={rc} {err}")
    rc, out, err = run(["roundtrip"], data)
    check(rc == 0 and out == data, f"roundtrip stdin {path}: rc={rc} {err}")

rc, out, err = run(["roundtrip"], b"a = 1\nb = \n")
check(rc == 1 and out == b"", f"invalid: rc={rc}")
check(err.strip() == "TOML parse error at line 2, column 5: expected a value", f"invalid: stderr {err!r}")

with tempfile.TemporaryDirectory() as tmp:
    path = os.path.join(tmp, "config.toml")
    original = b'# cfg\r\nmodel = "gpt-5" # m\r\n\r\n[mcp_servers.fs]\r\ncommand = "npx"\r\nargs = ["-y"]\r\n'
    with open(path, "wb") as f:
        f.write(original)
    digest = hashlib.sha256(original).hexdigest()

    rc, out, err = run(["get", path, "mcp_servers"])
    check(rc == 0 and json.loads(out) == {"fs": {"command": "npx", "args": ["-y"]}}, f"get: {rc} {out!r} {err}")
    rc, out, err = run(["get", path, "missing.key"])
    check(rc == 1, f"get missing: rc={rc}")

    rc, out, err = run(["set", path, "model", '"o3"'])
    check(rc == 0 and out == original.replace(b'"gpt-5"', b'"o3"'), f"set: {rc} {out!r} {err}")
    rc, out, err = run(["set", path, 'mcp_servers."my server"', '{"url": "https://x", "n": 1.5}'])
    check(rc == 0 and out == original + b'\r\n[mcp_servers."my server"]\r\nurl = "https://x"\r\nn = 1.5\r\n',
          f"set table: {rc} {out!r} {err}")
    rc, out, err = run(["set", path, "model.sub", "1"])
    check(rc == 1 and "`model` is not a table" in err, f"set under a value: {rc} {err}")
    rc, out, err = run(["set", path, "model", "null"])
    check(rc == 1, f"set null: {rc}")

    rc, out, err = run(["remove", path, "mcp_servers.fs.args"])
    check(rc == 0 and out == original.replace(b'args = ["-y"]\r\n', b""), f"remove: {rc} {out!r} {err}")
    rc, out, err = run(["remove", path, "nothing"])
    check(rc == 1, f"remove missing: {rc}")

    check(hashlib.sha256(open(path, "rb").read()).hexdigest() == digest, "the file was changed")

    bad = os.path.join(tmp, "bad.toml")
    with open(bad, "wb") as f:
        f.write(b"[a]\n[a]\n")
    for args in (["roundtrip", bad], ["get", bad, "a"], ["set", bad, "a.b", "1"], ["remove", bad, "a"]):
        rc, out, err = run(args)
        check(rc == 1 and "line 2, column 1" in err, f"{args}: rc={rc} {err!r}")
    check(open(bad, "rb").read() == b"[a]\n[a]\n", "an invalid file was changed")

rc, out, err = run(["frobnicate"])
check(rc == 2, f"usage: {rc}")

for f in failures:
    print("FAIL:", f)
print("velmora-dev toml: " + ("ok" if not failures else f"{len(failures)} failures"))
sys.exit(1 if failures else 0)
