#!/usr/bin/env python3
"""velmora-dev live write and read on scratch homes, against the exact files
of tests/cases/services_live_files.jsonl.

    live_tool_test.py VELMORA_DEV

Each case (one JSON object a line; lines with "note" are comments):
  "app"       the tool
  "before"    files (relative to the home) put in place first
  "provider"  the provider record written with `live write`; absent: no write
  "error"     the refusal `live write` must print (exit 1) instead; "{home}"
              stands for the scratch home
  "after"     files that must then hold exactly this text
  "absent"    files that must not exist
  "modes"     permission bits of files, as octal text
  "read"      what `live read` must print (compared as JSON), or
  "read_error" the refusal it must print
"""

import json
import os
import stat
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CASES = os.path.join(os.path.dirname(HERE), "cases", "services_live_files.jsonl")
TOOL = sys.argv[1]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def run(args, home):
    env = {k: v for k, v in os.environ.items() if k not in ("ZEMBRA_TEST_HOME", "LOCALAPPDATA")}
    # The data-directory override store is looked for there.
    env["XDG_CONFIG_HOME"] = os.path.join(home, ".xdg")
    p = subprocess.run([TOOL, "live", *args, "--home", home], capture_output=True, env=env)
    return p.returncode, p.stdout.decode("utf-8"), p.stderr.decode("utf-8")


def put(home, relative, text):
    path = os.path.join(home, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(text)


def run_case(case, where):
    with tempfile.TemporaryDirectory(prefix="velmora-live.") as home:
        for relative, text in case.get("before", {}).items():
            put(home, relative, text)
        if "provider" in case:
            rc, out, err = run(["write", case["app"], json.dumps(case["provider"])], home)
            if "error" in case:
                want = case["error"].replace("{home}", home) + "\n"
                check((rc, err) == (1, want), f"{where}: refusal {rc} {err!r}")
            else:
                check(rc == 0, f"{where}: write failed {rc} {err!r}")
        for relative, text in case.get("after", {}).items():
            path = os.path.join(home, relative)
            if not os.path.exists(path):
                check(False, f"{where}: {relative} missing")
                continue
            with open(path, encoding="utf-8", newline="") as f:
                got = f.read()
            check(got == text, f"{where}: {relative}\n--- got\n{got}\n--- want\n{text}")
        for relative in case.get("absent", []):
            check(not os.path.exists(os.path.join(home, relative)), f"{where}: {relative} exists")
        for relative, mode in case.get("modes", {}).items():
            path = os.path.join(home, relative)
            got = stat.S_IMODE(os.stat(path).st_mode) if os.path.exists(path) else None
            check(got == int(mode, 8), f"{where}: mode of {relative} is {got and oct(got)}, want {mode}")
        if "read" in case or "read_error" in case:
            rc, out, err = run(["read", case["app"]], home)
            if "read_error" in case:
                check((rc, out, err) == (1, "", case["read_error"] + "\n"), f"{where}: read refusal {rc} {err!r}")
            elif rc != 0:
                check(False, f"{where}: read failed {rc} {err!r}")
            else:
                check(json.loads(out) == case["read"], f"{where}: read back\n{out}")


def main():
    count = 0
    with open(CASES, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if not line.strip():
                continue
            case = json.loads(line)
            if "note" in case:
                continue
            count += 1
            run_case(case, f"services_live_files.jsonl:{number}")
    check(count > 0, "no case")
    rc, _, err = run(["write", "claude"], "/nonexistent")
    check(rc == 2 and err.startswith("usage: velmora-dev live"), f"usage: {rc} {err!r}")
    if failures:
        print("\n\n".join(failures))
        sys.exit(1)
    print("live write and read: every case holds")


if __name__ == "__main__":
    main()
