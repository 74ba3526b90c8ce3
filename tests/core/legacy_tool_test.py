#!/usr/bin/env python3
"""velmora-dev legacy load DATA_DIR on the fixture data directories of
tests/fixtures/legacy: each case is copied to a scratch folder (its data/
is the data directory, its home/ the home directory) and loaded there.

usage: legacy_tool_test.py VELMORA_DEV FIXTURES"""

import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time

TOOL, FIXTURES = sys.argv[1], sys.argv[2]
failures = []
LOG = r"\[(INFO|WARN|DEBUG)\]\[zembra_lib::app_config\] "


def check(ok, what):
    if not ok:
        failures.append(what)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def snapshot(folder):
    return {name: read(os.path.join(folder, name)) for name in sorted(os.listdir(folder))}


def sorted_pretty(value):
    # Our pretty layout is Python's indent=2 form; the fixtures hold no floats.
    return json.dumps(value, indent=2, ensure_ascii=False, sort_keys=True).encode()


def load(case, scratch):
    """Copies the fixture (if any) and loads it; returns (rc, out, err, data dir)."""
    if case:
        shutil.copytree(os.path.join(FIXTURES, case), scratch, dirs_exist_ok=True)
    data = os.path.join(scratch, "data")
    os.makedirs(os.path.join(scratch, "home"), exist_ok=True)
    env = {k: v for k, v in os.environ.items() if k not in ("HERMES_HOME", "GROK_HOME")}
    env.update({"ZEMBRA_TEST_HOME": os.path.join(scratch, "home"), "TZ": "UTC"})
    p = subprocess.run([TOOL, "legacy", "load", data], capture_output=True, env=env)
    return p.returncode, p.stdout.decode("utf-8"), p.stderr.decode("utf-8"), data


def loaded_record(out):
    line = out.splitlines()[0]
    check(line.startswith("loaded: "), f"first line: {line!r}")
    return json.loads(line[len("loaded: "):])


def rewritten_case(case, expect_logs):
    """A file that an upgrade changes: rewritten as the expected file, the
    previous one kept as config.json.bak."""
    with tempfile.TemporaryDirectory() as scratch:
        before = read(os.path.join(FIXTURES, case, "data", "config.json"))
        rc, out, err, data = load(case, scratch)
        check(rc == 0, f"{case}: rc {rc} {err!r}")
        if rc != 0:
            return
        written = read(os.path.join(data, "config.json"))
        check(written == read(os.path.join(FIXTURES, case, "expected-config.json")), f"{case}: written file")
        check(written == sorted_pretty(json.loads(written)), f"{case}: keys sorted, pretty form")
        check(read(os.path.join(data, "config.json.bak")) == before, f"{case}: backup holds the previous file")
        check(stat.S_IMODE(os.stat(os.path.join(data, "config.json")).st_mode) == 0o600, f"{case}: owner-only")
        check(loaded_record(out) == json.loads(written), f"{case}: the record printed is the one written")
        check(out.endswith("rewritten: config.json, previous file kept as config.json.bak\n"), f"{case}: {out!r}")
        for line in expect_logs:
            check(re.search(LOG + re.escape(line) + "\n", err), f"{case}: log line {line!r} in {err!r}")


rewritten_case("v2-minimal", [
    "已从旧版 skills.json 导入 Claude Skills 配置",
    "检测到已存在配置文件且 Prompt 列表为空，将尝试从现有提示词文件自动导入",
    "配置结构已更新（包括 MCP 迁移或 Prompt 自动导入），保存配置...",
])
rewritten_case("mcp-per-tool", [
    "检测到旧版 MCP 配置格式，开始迁移到 v3.7.0 统一结构...",
    "MCP 迁移过程中检测到配置冲突：",
    "  - MCP 'fetch' 在 gemini 和之前的应用中配置不同，将使用首次遇到的配置",
    "  - MCP 'files' 在 gemini 和之前的应用中配置不同，将使用首次遇到的配置",
    "MCP 迁移完成，共迁移 2 个服务器（存在 2 个冲突）",
    "MCP 配置已迁移到 v3.7.0 统一结构，保存配置...",
])
rewritten_case("snippet", ["迁移通用配置：claude_common_config_snippet → common_config_snippets.claude"])

# The tools' live prompt files become enabled prompts; a blank one does not.
with tempfile.TemporaryDirectory() as scratch:
    start = int(time.time())
    rc, out, err, data = load("prompt-files", scratch)
    end = int(time.time())
    check(rc == 0, f"prompt-files: rc {rc} {err!r}")
    if rc == 0:
        record = loaded_record(out)
        check(json.loads(read(os.path.join(data, "config.json"))) == record, "prompt-files: written")
        check(os.path.exists(os.path.join(data, "config.json.bak")), "prompt-files: backup")
        for tool, content in (("claude", "# House rules\n\nAnswer in English.\n"), ("gemini", "Use tabs.\n")):
            prompts = record["prompts"][tool]["prompts"]
            check(len(prompts) == 1, f"prompt-files: {tool} {prompts}")
            for pid, prompt in prompts.items():
                secs = int(pid[len("auto-imported-"):]) if pid.startswith("auto-imported-") else -1
                check(start <= secs <= end, f"prompt-files: id {pid}")
                check(prompt == {"id": pid, "name": "Auto-imported Prompt " + time.strftime("%Y-%m-%d %H:%M", time.gmtime(secs)),
                                 "content": content, "description": "Automatically imported on first launch",
                                 "enabled": True, "createdAt": secs, "updatedAt": secs}, f"prompt-files: {prompt}")
            check(re.search(LOG + re.escape("自动导入完成: " + tool) + "\n", err), f"prompt-files: log {tool}")
        check(record["prompts"]["codex"]["prompts"] == {}, "prompt-files: blank AGENTS.md not imported")

# Already current, or only a skills.json that cannot be used: nothing is written.
for case, warning in (("current", None), ("skills-file-unusable", "解析旧版 skills.json 失败: missing field `repos` at line 1 column 14")):
    with tempfile.TemporaryDirectory() as scratch:
        before = snapshot(os.path.join(FIXTURES, case, "data"))
        rc, out, err, data = load(case, scratch)
        check(rc == 0 and out.endswith("rewritten: nothing\n"), f"{case}: {rc} {out!r} {err!r}")
        check(snapshot(data) == before, f"{case}: data directory unchanged")
        if warning:
            check(re.search(LOG + re.escape(warning) + "\n", err), f"{case}: warning in {err!r}")
            check([r["owner"] for r in loaded_record(out)["skills"]["repos"]][:2] == ["anthropics", "ComposioHQ"],
                  f"{case}: built-in repositories kept")

# Files that cannot be loaded: the exact error, and nothing written.
V1 = ("检测到旧版 v1 配置格式。当前版本已不再支持运行时自动迁移。\n\n解决方案：\n1. 安装 v3.2.x 版本进行一次性自动迁移\n"
      "2. 或手动编辑 ~/.velmora/config.json，将顶层结构调整为：\n"
      '   {"version": 2, "claude": {...}, "codex": {...}, "mcp": {...}}\n\n'
      " (Detected legacy v1 config. Runtime auto-migration is no longer supported.\n\nSolutions:\n"
      "1. Install v3.2.x for one-time auto-migration\n"
      "2. Or manually edit ~/.velmora/config.json to adjust the top-level structure:\n"
      '   {"version": 2, "claude": {...}, "codex": {...}, "mcp": {...}}\n\n)')
REFUSED = {
    "v1": V1,
    "bad-not-json": "JSON 解析错误: {path}: EOF while parsing a value at line 3 column 0",
    "bad-top-type": "JSON 解析错误: {path}: invalid type: integer `1`, expected struct ProviderManager",
    "bad-skills-null": "JSON 解析错误: {path}: invalid type: null, expected struct SkillStore",
    "bad-null-map": "JSON 解析错误: {path}: invalid type: null, expected a map",
    "bad-not-utf8": "IO 错误: {path}: stream did not contain valid UTF-8",
}
for case, error in REFUSED.items():
    with tempfile.TemporaryDirectory() as scratch:
        before = snapshot(os.path.join(FIXTURES, case, "data"))
        rc, out, err, data = load(case, scratch)
        want = error.replace("{path}", os.path.join(data, "config.json")) + "\n"
        check((rc, out, err) == (1, "", want), f"{case}: {rc} {out!r} {err!r}")
        check(snapshot(data) == before, f"{case}: data directory unchanged")

# A first launch: the default file, owner-only in an owner-only folder.
with tempfile.TemporaryDirectory() as scratch:
    rc, out, err, data = load(None, scratch)
    check(rc == 0 and out.endswith("created: config.json\n"), f"first launch: {rc} {out!r} {err!r}")
    record = json.loads(read(os.path.join(data, "config.json")))
    check(sorted(k for k in record if isinstance(record[k], dict) and "providers" in record[k]) ==
          ["claude", "claude-desktop", "codex", "gemini", "grokbuild", "hermes", "openclaw", "opencode"],
          f"first launch: {list(record)}")
    check(sorted(os.listdir(data)) == ["config.json"], "first launch: no backup")
    check(stat.S_IMODE(os.stat(data).st_mode) == 0o700, "first launch: data directory owner-only")

p = subprocess.run([TOOL, "legacy", "load"], capture_output=True)
check(p.returncode == 2, "usage error")

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
