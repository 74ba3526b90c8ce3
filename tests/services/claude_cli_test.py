#!/usr/bin/env python3
"""The real Claude Code reads what the live writer writes.

    claude_cli_test.py VELMORA_DEV BUILD_DIR

Installs the pinned @anthropic-ai/claude-code into BUILD_DIR/npm-cache
(tests/servers/npm_tool.py), writes a Claude provider into a temporary home
with `velmora-dev live write claude`, runs `claude -p` with HOME at that home
against a loopback fake Anthropic server (tests/servers/fake_upstream.py),
and checks the request that arrives: the Messages path, the provider's model
and its key. Nothing is passed to Claude Code through the environment but
HOME and the switches that keep it off the network; every other way out goes
to a closed loopback port. Exits 77 (skipped) when node, npm or the npm
registry is not available, with the reason on standard output and in
BUILD_DIR/test-skips/services.claude_cli.txt, which `make test` prints.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

CLAUDE_CODE = "@anthropic-ai/claude-code@2.1.349"
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "servers"))
from cli_harness import FakeUpstream, check, header, install_tool, native_claude  # noqa: E402

TEST_NAME = "services.claude_cli"


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    velmora_dev, build = sys.argv[1], sys.argv[2]
    note, launcher = install_tool(build, TEST_NAME, "Claude Code", CLAUDE_CODE, "claude")
    claude = native_claude(launcher, note)
    scratch = tempfile.mkdtemp(prefix="velmora-claude-cli.")
    upstream = FakeUpstream("anthropic", scratch)
    try:
        home = os.path.join(scratch, "home")
        os.makedirs(home)
        provider = {
            "id": "fake", "name": "Fake Anthropic",
            "settingsConfig": {
                "env": {"ANTHROPIC_BASE_URL": "http://127.0.0.1:%d" % upstream.port,
                        "ANTHROPIC_AUTH_TOKEN": "sk-velmora-claude", "ANTHROPIC_MODEL": "claude-velmora-fake-1"},
                # Keys of this program's own: never in Claude Code's file.
                "apiFormat": "anthropic", "openrouterCompatMode": False}}
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("ANTHROPIC_", "CLAUDE_", "ZEMBRA_")) and k != "LOCALAPPDATA"}
        env["XDG_CONFIG_HOME"] = os.path.join(home, ".xdg")
        done = subprocess.run([velmora_dev, "live", "write", "claude", json.dumps(provider), "--home", home],
                              env=env, capture_output=True, text=True)
        check(done.returncode == 0, "velmora-dev live write claude", done.stderr)
        with open(os.path.join(home, ".claude", "settings.json")) as f:
            written = json.load(f)
        check("apiFormat" not in written and "openrouterCompatMode" not in written, "internal keys left out",
              json.dumps(written))

        closed = "http://127.0.0.1:9"  # nothing listens: any other way out fails at once
        env.update(HOME=home, NO_COLOR="1", DISABLE_TELEMETRY="1", DISABLE_AUTOUPDATER="1",
                   DISABLE_ERROR_REPORTING="1", CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC="1",
                   HTTP_PROXY=closed, HTTPS_PROXY=closed, ALL_PROXY=closed, NO_PROXY="127.0.0.1,localhost")
        for name in ("http_proxy", "https_proxy", "all_proxy", "no_proxy"):
            env.pop(name, None)
        ran = subprocess.run([claude, "-p", "ping"], env=env, cwd=home, stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, timeout=240)
        check(ran.returncode == 0, "claude -p ran", ran.stdout + ran.stderr)
        check("pong" in ran.stdout, "claude printed the fake's answer", ran.stdout + ran.stderr)
        sent = [r for r in upstream.requests() if r["method"] == "POST" and r["path"].startswith("/v1/messages")
                and not r["path"].split("?")[0].endswith("/count_tokens")]
        check(len(sent) >= 1, "a Messages request reached the fake", json.dumps(upstream.requests())[:2000])
        body = json.loads(sent[-1]["body"])
        check(body.get("model") == "claude-velmora-fake-1", "the provider's model", sent[-1]["body"][:300])
        check(header(sent[-1], "authorization") == "Bearer sk-velmora-claude", "the provider's key",
              json.dumps(sent[-1]["headers"]))
        print("claude-code %s read the provider written by the live writer and reached the fake upstream"
              % CLAUDE_CODE.rsplit("@", 1)[1])
    finally:
        upstream.stop()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
