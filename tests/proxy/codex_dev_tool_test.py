#!/usr/bin/env python3
"""velmora-dev proxy codex: the request and answer tables' cases through the
tool (pretty output, member order kept, errors on standard error with exit
code 1), the options of each verb, an unmarked event-stream answer, and wrong
usage (exit code 2)."""

import json
import os
import subprocess
import sys
import tempfile

TOOL = sys.argv[1]
CASES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cases")
failures = []


def run(args, data=None):
    p = subprocess.run([TOOL, "proxy", "codex", *args], input=data, capture_output=True)
    return p.returncode, p.stdout.decode("utf-8"), p.stderr.decode("utf-8")


def pretty(value):
    return json.dumps(value, indent=2, ensure_ascii=False) + "\n"


def cases(table):
    with open(os.path.join(CASES, table), encoding="utf-8") as f:
        return [c for c in (json.loads(line) for line in f if line.strip()) if "note" not in c]


with tempfile.TemporaryDirectory() as tmp:
    def write(name, value):
        path = os.path.join(tmp, name)
        with open(path, "w", encoding="utf-8") as out:
            out.write(value if isinstance(value, str) else json.dumps(value, ensure_ascii=False))
        return path

    def check(where, args, data, case):
        code, out, err = run(args, data)
        if "expect" in case:
            if code != 0 or out != pretty(case["expect"]):
                failures.append(f"{where}: exit {code}, {err!r}\n got {out!r}\n want {pretty(case['expect'])!r}")
        elif code != 1 or out or not err.endswith(case["error"] + "\n"):
            failures.append(f"{where}: exit {code}, out {out!r}, err {err!r}")

    for case in cases("codex_chat_request.jsonl"):
        args = ["to-chat", write("in.json", case["in"])]
        if "options" in case:
            args[1:1] = ["--reasoning", json.dumps(case["options"]["reasoning"])]
        check(f"to-chat {case['case']}", args, None, case)
    for case in cases("codex_chat_response.jsonl"):
        args = ["from-chat"]
        if "request" in case:
            args += ["--request", write("request.json", case["request"])]
        check(f"from-chat {case['case']}", args, json.dumps(case["in"]).encode(), case)
    for case in cases("codex_anthropic_request.jsonl"):
        args = ["to-anthropic", write("in.json", case["in"])]
        if "options" in case:
            args += ["--max-tokens", str(case["options"]["max_tokens"])]
        check(f"to-anthropic {case['case']}", args, None, case)
    for case in cases("codex_anthropic_response.jsonl"):
        args = ["from-anthropic", write("in.json", case["in"])]
        if "request" in case:
            args[1:1] = ["--request", write("request.json", case["request"])]
        check(f"from-anthropic {case['case']}", args, None, case)

    # An event-stream answer is folded first; its failure is reported as is.
    stream = "\ufeff\n" + "".join(
        f"event: {e['type']}\ndata: {json.dumps(e)}\n\n"
        for e in [
            {"type": "message_start", "message": {"id": "msg_9", "model": "claude", "content": [], "usage": {"input_tokens": 2, "output_tokens": 0}}},
            {"type": "content_block_start", "index": 0, "content_block": {"type": "text", "text": ""}},
            {"type": "content_block_delta", "index": 0, "delta": {"type": "text_delta", "text": "Hi"}},
            {"type": "message_delta", "delta": {"stop_reason": "end_turn"}, "usage": {"output_tokens": 3}},
            {"type": "message_stop"},
        ])
    check("from-anthropic event stream", ["from-anthropic"], stream.encode(), {"expect": {
        "id": "resp_msg_9", "object": "response", "created_at": 0, "status": "completed", "model": "claude",
        "output": [{"id": "resp_msg_9_msg_0", "type": "message", "status": "completed", "role": "assistant",
                    "content": [{"type": "output_text", "text": "Hi", "annotations": []}]}],
        "usage": {"input_tokens": 2, "output_tokens": 3, "total_tokens": 5, "output_tokens_details": {"reasoning_tokens": 0}}}})
    check("from-anthropic cut stream", ["from-anthropic"], b"data: {\"type\":\"ping\"}\n\n",
          {"error": "anthropic SSE aggregation: missing message_start event"})

    check("tools", ["tools"], json.dumps({"tools": [{"type": "namespace", "name": "gh", "tools": [{"type": "function", "name": "issue"}]}]}).encode(),
          {"expect": {"definitions": [{"type": "function", "function": {"name": "gh__issue", "description": None, "parameters": {}}}],
                      "tools": {"gh__issue": {"name": "issue", "namespace": "gh", "kind": "namespaced_function"}}}})

for args in ([], ["nosuch"], ["to-chat", "--reasoning"], ["to-anthropic", "--max-tokens", "x"], ["tools", "a", "b"], ["from-chat", "--bogus", "x"]):
    code, _, err = run(args)
    if code != 2 or "usage" not in err:
        failures.append(f"{args}: exit {code}, err {err!r}")

for verb in ("to-chat", "from-chat", "to-anthropic", "tools"):
    code, _, err = run([verb], b"{not json")
    if code != 1 or not err:
        failures.append(f"{verb} unreadable input: exit {code}, err {err!r}")

code, _, err = run(["to-chat", "--reasoning", "{\"supportsThinking\": 1}"], b"{}")
if code != 1 or not err:
    failures.append(f"bad reasoning settings: exit {code}, err {err!r}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
