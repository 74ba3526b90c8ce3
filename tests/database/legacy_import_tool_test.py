#!/usr/bin/env python3
"""velmora-dev db import-legacy DATA_DIR on the fixture data directories of
tests/fixtures/db/legacy: each case is copied to a scratch folder (its data/
is the data directory, its home/ the home directory) and imported there.

usage: legacy_import_tool_test.py VELMORA_DEV FIXTURES"""

import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

TOOL, FIXTURES = sys.argv[1], sys.argv[2]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def prepare(case, scratch):
    shutil.copytree(os.path.join(FIXTURES, case), scratch, dirs_exist_ok=True)
    os.makedirs(os.path.join(scratch, "home"), exist_ok=True)
    return os.path.join(scratch, "data")


def run(scratch, data):
    env = {k: v for k, v in os.environ.items() if k not in ("HERMES_HOME", "GROK_HOME")}
    env.update({"ZEMBRA_TEST_HOME": os.path.join(scratch, "home"), "TZ": "UTC"})
    p = subprocess.run([TOOL, "db", "import-legacy", data], capture_output=True, env=env)
    return p.returncode, p.stdout.decode("utf-8"), p.stderr.decode("utf-8")


def rows(db, sql):
    conn = sqlite3.connect(db)
    try:
        return conn.execute(sql).fetchall()
    finally:
        conn.close()


def count_line(out, table):
    for line in out.splitlines():
        if line.startswith(f"table {table} "):
            return int(line.split()[-1])
    return -1


# ---- a full legacy file
with tempfile.TemporaryDirectory() as scratch:
    data = prepare("full", scratch)
    db = os.path.join(data, "velmora.db")
    rc, out, err = run(scratch, data)
    check(rc == 0 and out.startswith("imported: config.json\narchived: config.json.migrated\nuser_version 14\n"),
          f"full: {rc} {out!r} {err[-500:]!r}")
    check(not os.path.exists(os.path.join(data, "config.json")), "full: config.json moved away")
    migrated = os.path.join(data, "config.json.migrated")
    check(os.path.exists(migrated), "full: config.json.migrated written")
    expected = {"providers": 4, "provider_endpoints": 2, "mcp_servers": 2, "prompts": 3, "skill_repos": 2,
                "settings": 2, "provider_health": 0}
    for table, n in expected.items():
        check(count_line(out, table) == n, f"full: {table} count in {out!r}")

    # Keys of the file's maps are the row ids; `current` marks one per section.
    check(rows(db, "SELECT app_type, id, name, is_current, in_failover_queue, sort_index, created_at FROM providers "
                   "ORDER BY app_type, id") ==
          [("claude", "a-key", "First", 1, 0, 0, None), ("claude", "b-key", "Second", 0, 0, 1, 1700000000000),
           ("codex", "shared", "Codex shared", 0, 0, None, None), ("gemini", "shared", "Gemini shared", 1, 0, None, None)],
          "full: provider rows")
    settings, meta = rows(db, "SELECT settings_config, meta FROM providers WHERE id = 'a-key'")[0]
    check(settings == '{"env":{"ANTHROPIC_AUTH_TOKEN":"sk-test"}}', f"full: settings text {settings!r}")
    check(json.loads(meta).get("isPartner") is True, f"full: meta {meta!r}")
    check(rows(db, "SELECT meta FROM providers WHERE id = 'b-key'") == [("{}",)], "full: no meta gives the empty record")
    check(rows(db, "SELECT provider_id, app_type, url, added_at FROM provider_endpoints ORDER BY added_at") ==
          [("a-key", "claude", "https://e2.example.test", 3), ("a-key", "claude", "https://e1.example.test", 5)],
          "full: endpoint rows")
    check(rows(db, "SELECT id, name, server_config, tags, enabled_claude, enabled_codex, enabled_gemini, "
                   "enabled_grokbuild, enabled_opencode, enabled_hermes, homepage FROM mcp_servers ORDER BY id") ==
          [("srv-a", "Alpha", '{"type":"http","url":"https://mcp.example.test"}', "[]", 0, 1, 0, 1, 1, 0, None),
           ("srv-b", "beta", '{"type":"stdio","command":"npx","args":["-y","srv"]}', '["files","local"]', 1, 0, 1, 0,
            0, 1, "https://srv.example.test")],
          "full: MCP rows")
    # The same prompt id under two tools stays two rows: the key includes the tool.
    check(rows(db, "SELECT app_type, id, content, enabled, description, created_at FROM prompts ORDER BY app_type") ==
          [("claude", "auto-imported-1700000000", "Answer briefly.", 1, None, 1700000000),
           ("codex", "auto-imported-1700000000", "Use tabs.", 0, None, 1700000000),
           ("gemini", "g1", "Be kind.", 1, "from the file", None)],
          "full: prompt rows")
    check(rows(db, "SELECT owner, name, branch, enabled FROM skill_repos ORDER BY owner") ==
          [("anthropics", "skills", "main", 1), ("someone", "their-skills", "dev", 0)], "full: repositories")
    check(rows(db, "SELECT key, value FROM settings ORDER BY key") ==
          [("common_config_claude", '{"includeCoAuthoredBy":false}'), ("common_config_codex", 'model = "o3"')],
          "full: snippets")

    # Again: nothing left to import, nothing changes.
    before = {name: read(os.path.join(data, name)) for name in os.listdir(data)}
    rc, out, err = run(scratch, data)
    check(rc == 0 and out == "nothing to import: no config.json\n", f"full again: {rc} {out!r} {err!r}")
    check({name: read(os.path.join(data, name)) for name in os.listdir(data)} == before, "full again: unchanged")

    # A config.json beside an existing database is not imported, as at start-up.
    shutil.copy(migrated, os.path.join(data, "config.json"))
    before = {name: read(os.path.join(data, name)) for name in os.listdir(data)}
    rc, out, err = run(scratch, data)
    check(rc == 0 and out == "nothing to import: velmora.db already exists\n", f"existing db: {rc} {out!r} {err!r}")
    check({name: read(os.path.join(data, name)) for name in os.listdir(data)} == before, "existing db: unchanged")

# ---- prompts imported from the tools' own files while loading
with tempfile.TemporaryDirectory() as scratch:
    data = prepare("prompt-files", scratch)
    start = int(time.time())
    rc, out, err = run(scratch, data)
    end = int(time.time())
    check(rc == 0 and "archived: config.json.migrated\n" in out, f"prompt-files: {rc} {out!r} {err[-500:]!r}")
    got = rows(os.path.join(data, "velmora.db"), "SELECT app_type, id, content FROM prompts ORDER BY app_type")
    check([(a, c) for a, _, c in got] == [("claude", "# House rules\n\nAnswer in English.\n"),
                                          ("codex", "Keep commits small.\n"), ("gemini", "Use tabs.\n")],
          f"prompt-files: {got!r}")
    for _, pid, _ in got:
        secs = int(pid[len("auto-imported-"):]) if pid.startswith("auto-imported-") else -1
        check(start <= secs <= end, f"prompt-files: id {pid}")

# ---- a file that cannot be loaded: nothing is created or moved
with tempfile.TemporaryDirectory() as scratch:
    data = prepare("bad-not-json", scratch)
    before = read(os.path.join(data, "config.json"))
    rc, out, err = run(scratch, data)
    check(rc == 1 and out == "" and "EOF while parsing" in err, f"bad-not-json: {rc} {out!r} {err!r}")
    check(sorted(os.listdir(data)) == ["config.json"] and read(os.path.join(data, "config.json")) == before,
          f"bad-not-json: {os.listdir(data)}")

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
