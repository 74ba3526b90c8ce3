#!/usr/bin/env python3
"""The real Codex command-line tool works through the proxy against a Chat
Completions and an Anthropic provider, a tool call round included.

    codex_exec_test.py VELMORA BUILD_DIR

For each dialect: starts the real `velmora` on a scratch home, adds a Codex
provider at a loopback fake upstream (tests/servers/fake_upstream.py) of
that dialect, takes Codex over (`set_proxy_takeover_for_app`, which starts
the proxy and writes ~/.codex/config.toml), then runs the pinned
@openai/codex offline: `codex exec` asks for a command, the fake answers
with a call of Codex's shell tool, Codex runs it and sends the output back,
the fake answers with text. Checks Codex's exit and output, the requests the
fake received (translated into its dialect, the tool output in the second)
and the usage rows the proxy wrote. Exits 77 (skipped) when node, npm or
the npm registry is not available, with the reason in
BUILD_DIR/test-skips/proxy.codex_exec.txt.
"""

import json
import os
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time

CODEX = "@openai/codex@0.177.3"
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "servers"))
from cli_harness import FakeUpstream, check, install_tool  # noqa: E402

TEST_NAME = "proxy.codex_exec"
MARK = "velmora-tool-ran-42"
# The shell tool this Codex version declares, called once by the fake.
TOOL = {"name": "exec_command", "input": {"cmd": "echo " + MARK}}
FINAL_TEXT = "all done"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, seconds, what):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if predicate():
            return
        time.sleep(0.1)
    sys.exit("FAILED: timed out waiting for " + what)


class Host:
    """The real program on a scratch home, driven through `velmora invoke`."""

    def __init__(self, velmora, root, gateway):
        self.velmora = velmora
        # One home for the program and for Codex, so that Codex reads the
        # files the takeover writes.
        self.home = os.path.join(root, "home")
        self.user = self.home
        run = os.path.join(root, "run")
        for d in (self.home, run):
            os.makedirs(d)
        os.chmod(run, 0o700)
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("OPENAI_", "CODEX_", "ZEMBRA_", "ANTHROPIC_"))
                    and k.lower() not in ("http_proxy", "https_proxy", "all_proxy")}
        self.env.update(ZEMBRA_TEST_HOME=self.home, HOME=self.user, XDG_RUNTIME_DIR=run, LANG="C",
                        NO_PROXY="127.0.0.1,localhost", NO_COLOR="1", RUST_LOG="error",
                        VELMORA_GATEWAY_URL=gateway)
        self.log = os.path.join(self.home, ".velmora", "logs", "velmora.log")
        self.process = subprocess.Popen([velmora], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: os.path.exists(self.log) and "serving commands on" in open(self.log).read(), 60,
                 "the program to serve commands")

    def invoke(self, command, args):
        done = subprocess.run([self.velmora, "invoke", command, json.dumps(args)], env=self.env, capture_output=True,
                              text=True, timeout=120)
        check(done.returncode == 0, "velmora invoke %s" % command, done.stdout + done.stderr)
        return json.loads(done.stdout) if done.stdout.strip() else None

    def db(self):
        return sqlite3.connect(os.path.join(self.home, ".velmora", "velmora.db"), timeout=10)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def provider_config(port):
    return "\n".join([
        'model_provider = "fake"', 'model = "fake-model-1"', "", "[model_providers.fake]", 'name = "Fake"',
        'base_url = "http://127.0.0.1:%d/v1"' % port, 'wire_api = "responses"', "requires_openai_auth = true",
    ]) + "\n"


def run_dialect(velmora, codex, scratch, dialect, api_format):
    root = os.path.join(scratch, dialect)
    os.makedirs(root)
    reply = os.path.join(root, "reply.json")
    with open(reply, "w") as f:
        json.dump({"text": FINAL_TEXT, "tool": TOOL}, f)
    upstream = FakeUpstream(dialect, root, reply)
    # Only managed providers at the gateway are accepted: the fake stands
    # in for the gateway.
    host = Host(velmora, root, "http://127.0.0.1:%d" % upstream.port)
    try:
        with host.db() as db:
            db.execute("UPDATE proxy_config SET listen_port = ?", (free_port(),))
        key = "fake" + dialect
        provider = {"id": "velmora-codex-" + key, "name": "Fake " + dialect,
                    "meta": {"apiFormat": api_format,
                             "velmora": {"userId": "u", "workspaceId": "w", "workspaceType": "personal",
                                         "apiKeyId": key}},
                    "settingsConfig": {"auth": {"OPENAI_API_KEY": "sk-fake-" + dialect},
                                       "config": provider_config(upstream.port)}}
        check(host.invoke("add_provider", {"app": "codex", "provider": provider}) is True, "provider added")
        host.invoke("switch_provider", {"app": "codex", "id": provider["id"]})
        host.invoke("set_proxy_takeover_for_app", {"appType": "codex", "enabled": True})
        config = open(os.path.join(host.user, ".codex", "config.toml")).read()
        check("127.0.0.1:%d" % upstream.port not in config, "the takeover pointed Codex at the proxy", config)

        workdir = os.path.join(root, "work")
        os.makedirs(workdir)
        # The fake's one command is an echo in a scratch folder; the
        # sandbox is left out because containers often lack what it needs.
        ran = subprocess.run([codex, "exec", "--skip-git-repo-check", "--dangerously-bypass-approvals-and-sandbox",
                              "run the echo command"],
                             env=host.env, cwd=workdir, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                             timeout=240)
        detail = "stdout:\n%s\nstderr:\n%s" % (ran.stdout[-4000:], ran.stderr[-4000:])
        check(ran.returncode == 0, "codex exec through the proxy (%s)" % dialect, detail)
        check(FINAL_TEXT in ran.stdout, "codex printed the final answer (%s)" % dialect, detail)

        sent = [r for r in upstream.requests() if r["method"] == "POST"]
        check(len(sent) >= 2, "a call and its result reached the fake (%s)" % dialect,
              json.dumps([r["path"] for r in sent]))
        path = "/v1/chat/completions" if dialect == "chat" else "/v1/messages"
        check(all(r["path"] == path for r in sent), "the requests went out in the provider's dialect",
              json.dumps([r["path"] for r in sent]))
        check(all(any("sk-fake-" + dialect in value for _, value in r["headers"]) for r in sent),
              "the provider's key went up (%s)" % dialect)
        last = sent[-1]["body"]
        check(MARK in last, "the tool's output went back upstream (%s)" % dialect, last[:3000])

        # The rows are written off the request's path.
        def logged():
            with host.db() as db:
                return db.execute("SELECT COUNT(*) FROM proxy_request_logs WHERE app_type = 'codex' AND "
                                  "provider_id = ? AND input_tokens > 0", (provider["id"],)).fetchone()[0]
        wait_for(lambda: logged() >= 2, 20, "the usage rows")
        print("codex %s completed a tool round against the fake %s upstream" % (CODEX, dialect))
    finally:
        host.stop()
        upstream.stop()


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    velmora, build = sys.argv[1], sys.argv[2]
    _, codex = install_tool(build, TEST_NAME, "Codex", CODEX, "codex")
    scratch = tempfile.mkdtemp(prefix="velmora-codex-exec.")
    try:
        run_dialect(velmora, codex, scratch, "chat", "openai_chat")
        run_dialect(velmora, codex, scratch, "anthropic", "anthropic")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
