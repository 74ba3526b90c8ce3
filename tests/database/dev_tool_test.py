#!/usr/bin/env python3
"""velmora-dev db info, as a developer uses it: a new data directory, the
same one opened again, a database written by a newer program.

usage: dev_tool_test.py VELMORA_DEV"""

import os
import sqlite3
import stat
import subprocess
import sys
import tempfile

TOOL = sys.argv[1]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def run(*args):
    p = subprocess.run([TOOL, *args], capture_output=True)
    return p.returncode, p.stdout.decode("utf-8"), p.stderr.decode("utf-8")


TABLES = ["mcp_servers", "model_pricing", "profiles", "prompts", "provider_endpoints", "provider_health",
          "providers", "proxy_config", "proxy_live_backup", "proxy_request_logs", "session_log_sync", "settings",
          "skill_repos", "skills", "stream_check_logs", "usage_daily_rollups"]
COUNTS = {"model_pricing": 174, "proxy_config": 3}

with tempfile.TemporaryDirectory() as tmp:
    data = os.path.join(tmp, "nested", "data")
    rc, out, err = run("db", "info", data)
    expected = "user_version 14\n" + "".join(f"table {t} {COUNTS.get(t, 0)}\n" for t in TABLES)
    check(rc == 0 and out == expected, f"fresh info: {rc} {out!r} {err[-300:]!r}")
    db = os.path.join(data, "velmora.db")
    check(stat.S_IMODE(os.stat(data).st_mode) == 0o700, "data directory is owner-only")
    check(stat.S_IMODE(os.stat(db).st_mode) == 0o600, "database file is owner-only")

    with sqlite3.connect(db) as conn:
        conn.execute("INSERT INTO settings VALUES ('k', 'v')")
        check(conn.execute("PRAGMA auto_vacuum").fetchone()[0] == 2, "incremental auto-vacuum")
    conn.close()
    rc, out, _ = run("db", "info", data)
    check(rc == 0 and "table settings 1\n" in out, f"reopened: {out!r}")

    conn = sqlite3.connect(db)
    conn.execute("PRAGMA user_version = 15")
    conn.commit()
    conn.close()
    before = open(db, "rb").read()
    rc, out, err = run("db", "info", data)
    check(rc == 1 and out == "" and
          err.endswith("数据库错误: 数据库版本过新（15），当前应用仅支持 14，请升级应用后再尝试。\n"),
          f"newer: {rc} {out!r} {err!r}")
    check(open(db, "rb").read() == before, "a newer database is not touched")

rc, _, err = run("db")
check(rc == 2 and "usage: velmora-dev db info DATA_DIR" in err, f"usage: {rc} {err!r}")

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
