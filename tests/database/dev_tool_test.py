#!/usr/bin/env python3
"""velmora-dev db info, export and import, as a developer uses them: a new
data directory, the same one opened again, a database written by a newer
program; an export replayed by the sqlite3 shell and imported into an empty
data directory; crafted import files refused.

usage: dev_tool_test.py VELMORA_DEV"""

import os
import re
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



def table_rows(db_file):
    """Every table's rows, sorted, keyed by table name."""
    with sqlite3.connect(db_file) as conn:
        names = [r[0] for r in conn.execute(
            "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name")]
        return {n: sorted(conn.execute(f'SELECT * FROM "{n}"').fetchall(), key=repr) for n in names}


with tempfile.TemporaryDirectory() as tmp:
    src = os.path.join(tmp, "src")
    run("db", "info", src)
    src_db = os.path.join(src, "velmora.db")
    with sqlite3.connect(src_db) as conn:
        conn.executescript("""
            INSERT INTO providers (id, app_type, name, settings_config, meta)
                VALUES ('p1', 'claude', 'O''Brien', '{"env":{"K":"v"}}', '{}');
            INSERT INTO provider_endpoints (provider_id, app_type, url, added_at) VALUES ('p1', 'claude', 'https://e', 1);
            INSERT INTO mcp_servers (id, name, server_config) VALUES ('m1', '名字', '{}');
            INSERT INTO settings VALUES ('two', 'line one
            line two');
            INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, latency_ms, status_code,
                created_at) VALUES ('r1', 'p1', 'claude', 'm', 5, 200, strftime('%s', 'now'));
            UPDATE proxy_config SET circuit_error_rate_threshold = 9e999 WHERE app_type = 'gemini';
        """)
    conn.close()

    out = os.path.join(tmp, "exports", "config.sql")
    rc, _, err = run("db", "export", src, out)
    check(rc == 0, f"export: {rc} {err[-300:]!r}")
    text = open(out, "rb").read().decode("utf-8")
    lines = text.split("\n")
    check(lines[0] == "-- Zembra SQLite 导出" and re.fullmatch(r"-- 生成时间: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d", lines[1])
          and lines[2:6] == ["-- user_version: 14", "PRAGMA foreign_keys=OFF;", "PRAGMA user_version=14;",
                             "BEGIN TRANSACTION;"]
          and text.endswith("COMMIT;\nPRAGMA foreign_keys=ON;\n") and "\r" not in text,
          f"frame: {lines[:6]!r} ... {text[-40:]!r}")
    check('INSERT INTO "providers" (' in text and "'O''Brien'" in text and "9e999" in text, "rows in the export")
    check(stat.S_IMODE(os.stat(out).st_mode) == 0o600, "the export is owner-only")

    # The sqlite3 shell reads the text as it is.
    replay = os.path.join(tmp, "replay.db")
    p = subprocess.run(["sqlite3", replay], input=text.encode("utf-8"), capture_output=True)
    check(p.returncode == 0 and p.stderr == b"", f"sqlite3 replay: {p.returncode} {p.stderr[-300:]!r}")
    check(table_rows(replay) == table_rows(src_db), "the replayed rows equal the source")

    # Imported into an empty data directory: the same rows, table by table.
    dst = os.path.join(tmp, "dst")
    rc, out_text, err = run("db", "import", dst, out)
    check(rc == 0 and re.fullmatch(r"safety_backup db_backup_\d{8}_\d{6}(_\d+)?\.db\n", out_text),
          f"import: {rc} {out_text!r} {err[-300:]!r}")
    dst_db = os.path.join(dst, "velmora.db")
    src_rows, dst_rows = table_rows(src_db), table_rows(dst_db)
    check(sorted(src_rows) == sorted(dst_rows), f"tables: {sorted(src_rows)} / {sorted(dst_rows)}")
    for table in src_rows:
        check(src_rows[table] == dst_rows.get(table), f"rows of {table}")

    # Crafted files are refused and change nothing.
    before = open(dst_db, "rb").read()
    target = os.path.join(tmp, "stolen.db")
    crafted = {
        "ATTACH": f"ATTACH DATABASE '{target}' AS x;",
        "trigger": "CREATE TRIGGER t AFTER INSERT ON settings BEGIN DELETE FROM providers; END;",
        "view": "CREATE VIEW v AS SELECT * FROM providers;",
        "VACUUM INTO": f"VACUUM INTO '{target}';",
    }
    for what, statement in crafted.items():
        evil = os.path.join(tmp, "evil.sql")
        with open(evil, "w", encoding="utf-8") as f:
            f.write(text.replace("COMMIT;\n", statement + "\nCOMMIT;\n"))
        rc, out_text, err = run("db", "import", dst, evil)
        last = err.strip().split("\n")[-1]
        check(rc == 1 and out_text == "" and
              last.startswith("数据库错误: 执行 SQL 导入失败: not authorized: an import may only create tables") and
              statement.split("\n")[0][:30] in last, f"{what}: {rc} {last!r}")
    check(not os.path.exists(target), "nothing written outside the data directory")
    check(table_rows(dst_db) == dst_rows, "the crafted files changed nothing")

    # Another tool's dump is not ours.
    dump = os.path.join(tmp, "dump.sql")
    subprocess.run(["sqlite3", src_db, f".output {dump}", ".dump"], check=True)
    rc, _, err = run("db", "import", dst, dump)
    check(rc == 1 and err.strip().endswith(
        "仅支持导入由 Zembra 导出的 SQL 备份文件。 (Only SQL backups exported by Zembra are supported.)"),
        f"dump: {rc} {err[-200:]!r}")

rc, _, err = run("db")
check(rc == 2 and "usage: velmora-dev db info DATA_DIR" in err and "db export DATA_DIR FILE" in err
      and "db import DATA_DIR FILE" in err, f"usage: {rc} {err!r}")

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
