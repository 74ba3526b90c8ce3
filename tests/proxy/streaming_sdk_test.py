#!/usr/bin/env python3
"""The official SDKs read the converters' streams: npm @anthropic-ai/sdk's
message-stream accumulator over the Chat Completions -> Anthropic output,
npm openai's Responses stream reader over the -> Responses outputs, each
checked on the final message or response it accumulates. The SDKs are
installed pinned into BUILD_DIR/npm-cache; without node, npm or the
registry the test is skipped with the reason.

usage: streaming_sdk_test.py VELMORA_DEV BUILD_DIR"""

import json
import os
import subprocess
import sys

TOOL, BUILD = sys.argv[1], sys.argv[2]
HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "fixtures", "streams")
NPM_TOOL = os.path.join(HERE, "..", "servers", "npm_tool.py")
CHECK = os.path.join(HERE, "streaming_sdk_check.cjs")
SKIP = 77  # ctest SKIP_RETURN_CODE
SDKS = {"anthropic": "@anthropic-ai/sdk@1.22.0", "responses": "openai@6.30.1"}
failures = []


def sdk_folder(spec):
    done = subprocess.run([sys.executable, NPM_TOOL, "--cache", os.path.join(BUILD, "npm-cache"), spec, "-"],
                          capture_output=True, text=True)
    if done.returncode == 3:
        print("skipped: " + done.stderr.strip())
        sys.exit(SKIP)
    if done.returncode != 0:
        sys.exit("npm_tool failed: " + done.stderr)
    return done.stdout.strip()


def read_with_sdk(kind, folder, direction, name, request=None, tmp_name="out.sse"):
    args = [TOOL, "proxy", "stream", direction, "--chunk", "7"]
    if request:
        args += ["--request", os.path.join(FIXTURES, request)]
    converted = subprocess.run(args + [os.path.join(FIXTURES, name)], capture_output=True, check=True).stdout
    path = os.path.join(BUILD, "streaming_sdk_test", f"{direction}-{name}.sse")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(converted)
    done = subprocess.run(["node", CHECK, kind, folder, path], capture_output=True, text=True, timeout=120)
    if done.returncode != 0 or not done.stdout.strip():
        failures.append(f"{direction} {name}: node exit {done.returncode}: {done.stderr.strip()}")
        return None
    return json.loads(done.stdout)


def expect(label, got, want):
    if got != want:
        failures.append(f"{label}: got {json.dumps(got, ensure_ascii=False)}, want {json.dumps(want, ensure_ascii=False)}")


def blocks(message):
    out = []
    for b in message["content"]:
        if b["type"] == "text":
            out.append(["text", b["text"]])
        elif b["type"] == "thinking":
            out.append(["thinking", b["thinking"]])
        elif b["type"] == "tool_use":
            out.append(["tool_use", b["id"], b["name"], b["input"]])
        else:
            out.append([b["type"]])
    return out


def items(response):
    out = []
    for item in response["output"]:
        if item["type"] == "message":
            out.append(["message", "".join(p["text"] for p in item["content"])])
        elif item["type"] == "reasoning":
            out.append(["reasoning", "".join(p["text"] for p in item["summary"])])
        elif item["type"] == "function_call":
            out.append(["function_call", item["call_id"], item["name"], item["arguments"]])
        elif item["type"] == "custom_tool_call":
            out.append(["custom_tool_call", item["call_id"], item["name"], item["input"]])
        else:
            out.append([item["type"]])
    return out


# ---- Chat Completions -> Anthropic ----
folder = sdk_folder(SDKS["anthropic"])
ANTHROPIC = [
    ("chat_text.sse", [["text", "Hello — 世界"]], "end_turn", {"input_tokens": 10, "output_tokens": 2}),
    ("chat_no_done.sse", [["text", "Hi"]], "max_tokens",
     {"input_tokens": 70, "output_tokens": 20, "cache_read_input_tokens": 30}),
    ("chat_reasoning.sse", [["thinking", "ab"], ["text", "xy"], ["thinking", "again"], ["text", "z"]],
     "end_turn", {"input_tokens": 70, "output_tokens": 5, "cache_read_input_tokens": 30}),
    # Tool calls started out of their first-seen order, a thinking block
    # between them, a call flushed at the finish: every input lands on its
    # own block.
    ("chat_tools.sse", [["text", "Let me look."], ["tool_use", "call_b", "Glob", {"pattern": "*.md"}],
                        ["thinking", "thinking about it"],
                        ["tool_use", "call_a", "Read", {"file_path": "/a", "pages": ""}],
                        ["tool_use", "tool_call_3", "unknown_tool", {"x": 1}]], "tool_use",
     {"input_tokens": 25, "output_tokens": 7, "cache_read_input_tokens": 20, "cache_creation_input_tokens": 5}),
    ("chat_framing.sse", [["text", "ABCD"]], "end_turn", None),
]
for name, want_blocks, stop_reason, usage in ANTHROPIC:
    got = read_with_sdk("anthropic", folder, "chat-anthropic", name)
    if got is None:
        continue
    if not got["ok"]:
        failures.append(f"chat-anthropic {name}: the SDK refused the stream: {got['error']}")
        continue
    message = got["result"]
    expect(f"chat-anthropic {name} blocks", blocks(message), want_blocks)
    expect(f"chat-anthropic {name} stop_reason", message["stop_reason"], stop_reason)
    if usage is not None:
        expect(f"chat-anthropic {name} usage", {k: v for k, v in message["usage"].items() if v is not None}, usage)

# A cut-off stream is an error for the SDK, not a short answer.
got = read_with_sdk("anthropic", folder, "chat-anthropic", "chat_truncated.sse")
if got is not None and (got["ok"] or "ended before sending finish_reason" not in got["error"]):
    failures.append(f"chat-anthropic chat_truncated.sse: want the truncation error, got {got}")

# ---- -> Responses ----
folder = sdk_folder(SDKS["responses"])
RESPONSES = [
    ("chat-responses", "chat_text.sse", None, "completed", [["message", "Hello — 世界"]]),
    ("chat-responses", "chat_truncated.sse", None, "incomplete", [["message", "cut off here"]]),
    # Reasoning after its item was closed opens a second reasoning item.
    ("chat-responses", "chat_reasoning.sse", None, "completed",
     [["reasoning", "ab"], ["message", "xyz"], ["reasoning", "again"]]),
    ("chat-responses", "chat_tools.sse", "codex_request.json", "completed",
     [["message", "Let me look."], ["function_call", "call_b", "Glob", '{"pattern":"*.md"}'],
      ["reasoning", "thinking about it"], ["function_call", "call_a", "Read", '{"file_path":"/a","pages":""}']]),
    ("chat-responses", "chat_think.sse", None, "completed", [["reasoning", "abc"], ["message", "Hi there"]]),
    ("chat-responses", "chat_think_unclosed.sse", "codex_request.json", "completed",
     [["reasoning", "never closed"], ["custom_tool_call", "call_1", "apply_patch", "*** Begin Patch"]]),
    ("anthropic-responses", "anthropic_text.sse", None, "completed", [["message", "Hello 世界"]]),
    ("anthropic-responses", "anthropic_tools.sse", "codex_request.json", "completed",
     [["reasoning", "Plan it."], ["message", "Working."], ["function_call", "toolu_1", "shell", '{"a":1,"cmd":"ls"}'],
      ["function_call", "toolu_2", "Read", '{"file_path":"/x"}'],
      ["custom_tool_call", "toolu_3", "apply_patch", "*** Begin Patch"],
      ["function_call", "toolu_4", "shell", '{"a":1,"b":2}'], ["reasoning", ""]]),
    ("anthropic-responses", "anthropic_truncated_text.sse", None, "incomplete", [["message", "partial"]]),
    ("anthropic-responses", "anthropic_message.json", "codex_request.json", "incomplete",
     [["reasoning", "Consider."], ["message", "Done."], ["function_call", "toolu_5", "shell", '{"a":[1,2],"z":1}']]),
]
for direction, name, request, status, want_items in RESPONSES:
    got = read_with_sdk("responses", folder, direction, name, request)
    if got is None:
        continue
    if not got["ok"]:
        failures.append(f"{direction} {name}: the SDK refused the stream: {got['error']}")
        continue
    response = got["result"]
    expect(f"{direction} {name} status", response["status"], status)
    expect(f"{direction} {name} output", items(response), want_items)

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
