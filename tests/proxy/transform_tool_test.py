#!/usr/bin/env python3
"""velmora-dev proxy transform: prints the rewritten body as pretty JSON,
then the reported values and the log lines; refuses bad input with exit
code 1 and wrong usage with 2. Every case of the rewrite tables that names
no provider is also run through the tool and must give the table's output."""

import json
import os
import subprocess
import sys
import tempfile

TOOL, CASES = sys.argv[1], sys.argv[2]
failures = []


def run(args, data=b""):
    p = subprocess.run([TOOL, "proxy", "transform", *args], input=data, capture_output=True)
    return p.returncode, p.stdout.decode("utf-8"), p.stderr.decode("utf-8")


def check(cond, message):
    if not cond:
        failures.append(message)


# One rewrite shown in full: body, reported values, log line.
body = {"model": "m", "max_tokens": 4096, "thinking": {"type": "enabled", "budget_tokens": 512}}
code, out, err = run(["rectify-budget"], json.dumps(body).encode())
want_body = {"model": "m", "max_tokens": 64000, "thinking": {"type": "enabled", "budget_tokens": 32000}}
lines = out.split("\n")
pretty = json.dumps(want_body, indent=2)
check(code == 0 and out.startswith(pretty + "\n"), f"rectify-budget output: {code} {out!r} {err!r}")
check("applied: true" in lines, f"rectify-budget result: {out!r}")
check("[INFO][zembra_lib::proxy::forwarder] [claude] [RECT-010] thinking budget 整流器触发, before=BudgetRectifySnapshot "
      "{ max_tokens: Some(4096), thinking_type: Some(\"enabled\"), thinking_budget_tokens: Some(512) }, after="
      "BudgetRectifySnapshot { max_tokens: Some(64000), thinking_type: Some(\"enabled\"), thinking_budget_tokens: Some(32000) }"
      in lines, f"rectify-budget log: {out!r}")
check(err == "", f"rectify-budget wrote to standard error: {err!r}")

# Debug lines are shown too, and the provider comes from a file.
with tempfile.TemporaryDirectory() as tmp:
    provider = os.path.join(tmp, "provider.json")
    with open(provider, "w") as f:
        json.dump({"id": "p1", "name": "Relay", "settingsConfig": {"env": {"ANTHROPIC_MODEL": "glm-5.1"}}}, f)
    code, out, _ = run(["map-model", "--provider", provider], b'{"model":"claude-haiku-4"}')
    check(code == 0 and '"model": "glm-5.1"' in out and 'mapped_model: "glm-5.1"' in out
          and "[DEBUG][zembra_lib::proxy::model_mapper] [ModelMapper] 模型映射: claude-haiku-4 → glm-5.1" in out,
          f"map-model: {code} {out!r}")
    body_file = os.path.join(tmp, "body.json")
    with open(body_file, "w") as f:
        f.write('{"model":"claude-haiku-4"}')
    code, out2, _ = run(["map-model", body_file, "--provider", provider])
    check(code == 0 and out2 == out, f"map-model with a body file: {code} {out2!r}")
    code, _, err = run(["map-model", "--provider", os.path.join(tmp, "missing.json")], b"{}")
    check(code == 1 and "cannot read" in err, f"missing provider file: {code} {err!r}")
    with open(provider, "w") as f:
        f.write('{"id":"p1"}')
    code, _, err = run(["map-model", "--provider", provider], b"{}")
    check(code == 1 and err.startswith("provider: "), f"incomplete provider: {code} {err!r}")

# Options switch the rewrite's settings.
code, out, _ = run(["inject-cache", "--options", '{"config":{"cacheInjection":false}}'], b'{"system":"S"}')
check(code == 0 and out == '{\n  "system": "S"\n}\n', f"inject-cache switched off: {code} {out!r}")
code, out, _ = run(["copilot-ids", "--options", '{"session":"k"}'], b'{"messages":[{"role":"user","content":"hi"}]}')
code2, out2, _ = run(["copilot-ids", "--options", '{"session":"k"}'], b'{"messages":[{"role":"user","content":"hi"}]}')
check(code == 0 and out == out2 and "interaction_id: " in out, f"copilot ids differ between runs: {out!r} {out2!r}")

# Refusals and usage errors.
code, _, err = run(["optimize-thinking"], b"{not json")
check(code == 1 and "at line 1 column" in err, f"invalid body: {code} {err!r}")
code, _, err = run(["map-model"], b"{}")
check(code == 1 and "needs a provider" in err, f"map-model without provider: {code} {err!r}")
code, _, err = run(["no-such-rewrite"], b"{}")
check(code == 2 and "rectify-signature" in err, f"unknown name: {code} {err!r}")
code, _, err = run(["inject-cache", "--options", "[1]"], b"{}")
check(code == 2, f"options not an object: {code} {err!r}")
code, _, err = run(["inject-cache", "--options", '{"config":{"enabled":"yes"}}'], b"{}")
check(code == 1 and err.startswith("config: "), f"bad config: {code} {err!r}")
code, _, err = run(["inject-cache", "a.json", "b.json"], b"{}")
check(code == 2, f"two inputs: {code} {err!r}")

# The tables' cases without a provider, through the tool.
for name in sorted(os.listdir(CASES)):
    if not name.startswith("proxy_") or not name.endswith(".jsonl"):
        continue
    with open(os.path.join(CASES, name), encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            case = json.loads(line)
            # Tables of other proxy tests share the prefix; rewrite cases
            # name their rewrite.
            if "transform" not in case or "provider" in case or "error" in case:
                continue
            args = [case["transform"]]
            if "options" in case:
                args += ["--options", json.dumps(case["options"])]
            code, out, err = run(args, json.dumps(case["input"]).encode())
            want = json.dumps(case["expect"], indent=2, ensure_ascii=False)
            if code != 0 or not out.startswith(want + "\n"):
                failures.append(f"{name}:{number}: {code} {out!r} {err!r}\n want {want!r}")

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
