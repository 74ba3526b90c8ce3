#!/usr/bin/env python3
"""The real coding tools through the proxy's endpoints.

    handlers_cli_test.py VELMORA BUILD_DIR claude|gemini

Starts the real `velmora` on a temporary home, adds a provider that points
at a loopback fake upstream (tests/servers/fake_upstream.py), starts the
proxy and takes the tool over, then runs the tool itself (installed pinned
through tests/servers/npm_tool.py, HOME at the temporary home, every other
way out sent to a closed port):

  claude  `claude -p` twice: against a fake Anthropic upstream (relayed) and
          a fake Chat Completions upstream (converted both ways). The fake
          first asks for the read-only Read tool on a file of the home; the
          second request must carry the tool result with the file's text,
          and the printed answer is the fake's text.
  gemini  `gemini -p` against a fake Gemini upstream through the Gemini
          route.

Each run must leave request-log rows with tokens. Exits 77 (skipped) when
node, npm or the registry is not available.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

CLAUDE_CODE = "@anthropic-ai/claude-code@2.1.349"
GEMINI_CLI = "@google/gemini-cli@0.72.0"
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "servers"))
from cli_harness import FakeUpstream, Program, check, free_port, install_tool, native_claude  # noqa: E402

CLOSED = "http://127.0.0.1:9"  # nothing listens: any other way out fails at once


def tool_env(env, home):
    env = dict(env)
    env.update(HOME=home, NO_COLOR="1", DISABLE_TELEMETRY="1", DISABLE_AUTOUPDATER="1", DISABLE_ERROR_REPORTING="1",
               CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC="1", GEMINI_CLI_NO_RELAUNCH="true",
               HTTP_PROXY=CLOSED, HTTPS_PROXY=CLOSED, ALL_PROXY=CLOSED, NO_PROXY="127.0.0.1,localhost")
    return env


def usage_rows(program, app):
    return program.sql("SELECT provider_id, input_tokens, output_tokens, status_code FROM proxy_request_logs "
                       "WHERE app_type = ? AND (input_tokens > 0 OR output_tokens > 0)", (app,))


def run_claude(velmora, build, scratch):
    note, launcher = install_tool(build, "proxy.handlers_claude_cli", "Claude Code through the proxy", CLAUDE_CODE,
                                  "claude")
    claude = native_claude(launcher, note)

    home = os.path.join(scratch, "home")
    os.makedirs(os.path.join(scratch, "run"), mode=0o700)
    os.makedirs(home)
    note_file = os.path.join(home, "note.txt")
    with open(note_file, "w") as f:
        f.write("the secret word is heliotrope\n")
    reply = {"text": "pong", "tool": {"name": "Read", "input": {"file_path": note_file}}}
    upstreams = {"anthropic": FakeUpstream("anthropic", scratch, reply), "chat": FakeUpstream("chat", scratch, reply)}
    program = Program(velmora, home, os.path.join(scratch, "run"))
    try:
        port = free_port()
        program.sql("UPDATE proxy_config SET listen_port = ?", (port,))
        # The provider commands take managed providers only: the row is
        # written beside the program, and rewritten for the second dialect.
        def point_provider(dialect):
            settings = {"env": {"ANTHROPIC_BASE_URL": "http://127.0.0.1:%d" % upstreams[dialect].port,
                                "ANTHROPIC_AUTH_TOKEN": "sk-velmora-%s" % dialect,
                                "ANTHROPIC_MODEL": "claude-velmora-fake-1"}}
            meta = {"apiFormat": "openai_chat"} if dialect == "chat" else {}
            program.sql("INSERT OR REPLACE INTO providers (id, app_type, name, settings_config, meta, is_current) "
                        "VALUES ('fake', 'claude', 'Fake', ?, ?, 1)", (json.dumps(settings), json.dumps(meta)))

        point_provider("anthropic")
        # Claude Code's own file as the live writer leaves it; the takeover
        # then points it at the proxy.
        os.makedirs(os.path.join(home, ".claude"))
        with open(os.path.join(home, ".claude", "settings.json"), "w") as f:
            json.dump({"env": {"ANTHROPIC_BASE_URL": "http://127.0.0.1:%d" % upstreams["anthropic"].port,
                               "ANTHROPIC_AUTH_TOKEN": "sk-velmora-anthropic"}}, f)
        program.invoke("start_proxy_server", {})
        program.invoke("set_proxy_takeover_for_app", {"appType": "claude", "enabled": True})
        with open(os.path.join(home, ".claude", "settings.json")) as f:
            live = json.load(f)
        check(str(port) in json.dumps(live), "Claude Code is pointed at the proxy", json.dumps(live))

        env = tool_env(program.env, home)
        for dialect in ("anthropic", "chat"):
            point_provider(dialect)
            ran = subprocess.run([claude, "-p", "What does note.txt say?", "--allowedTools", "Read"], env=env,
                                 cwd=home, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
            check(ran.returncode == 0, "claude -p through the proxy (%s)" % dialect, ran.stdout + ran.stderr)
            check("pong" in ran.stdout, "claude printed the fake's answer (%s)" % dialect, ran.stdout + ran.stderr)
            bodies = [r["body"] for r in upstreams[dialect].requests() if r["method"] == "POST"]
            check(any("heliotrope" in b for b in bodies), "the tool result reached the %s upstream" % dialect,
                  json.dumps(bodies)[:3000])
            check(len(usage_rows(program, "claude")) >= (1 if dialect == "anthropic" else 2),
                  "usage rows with tokens (%s)" % dialect, repr(program.sql("SELECT * FROM proxy_request_logs")))
        chat_bodies = [json.loads(r["body"]) for r in upstreams["chat"].requests() if r["method"] == "POST"]
        check(any("messages" in b and any(m.get("role") == "tool" for m in b["messages"]) for b in chat_bodies),
              "the tool result went to the Chat upstream as a tool message", json.dumps(chat_bodies)[:3000])
        print("claude-code %s completed a tool round through the proxy against Anthropic and Chat upstreams"
              % CLAUDE_CODE.rsplit("@", 1)[1])
    finally:
        program.stop()
        for upstream in upstreams.values():
            upstream.stop()


def run_gemini(velmora, build, scratch):
    _, gemini = install_tool(build, "proxy.handlers_gemini_cli", "Gemini CLI through the proxy", GEMINI_CLI, "gemini")

    home = os.path.join(scratch, "home")
    os.makedirs(os.path.join(scratch, "run"), mode=0o700)
    os.makedirs(home)
    upstream = FakeUpstream("gemini", scratch, {"text": "pong"})
    program = Program(velmora, home, os.path.join(scratch, "run"))
    try:
        port = free_port()
        program.sql("UPDATE proxy_config SET listen_port = ?", (port,))
        settings = {"env": {"GOOGLE_GEMINI_BASE_URL": "http://127.0.0.1:%d" % upstream.port,
                            "GEMINI_API_KEY": "gk-velmora", "GEMINI_MODEL": "gemini-2.5-flash"}}
        program.sql("INSERT INTO providers (id, app_type, name, settings_config, meta, is_current) "
                    "VALUES ('fake', 'gemini', 'Fake Gemini', ?, '{}', 1)", (json.dumps(settings),))
        os.makedirs(os.path.join(home, ".gemini"))
        with open(os.path.join(home, ".gemini", ".env"), "w") as f:
            f.write("".join("%s=%s\n" % item for item in settings["env"].items()))
        with open(os.path.join(home, ".gemini", "settings.json"), "w") as f:
            json.dump({"security": {"auth": {"selectedType": "gemini-api-key"}}}, f)
        program.invoke("start_proxy_server", {})
        program.invoke("set_proxy_takeover_for_app", {"appType": "gemini", "enabled": True})

        with open(os.path.join(home, ".gemini", ".env")) as f:
            taken = f.read()
        check(str(port) in taken, "Gemini CLI is pointed at the proxy", taken)
        env = tool_env(program.env, home)
        # A trusted folder: only then does the CLI read the taken-over file.
        env["GEMINI_CLI_TRUST_WORKSPACE"] = "true"
        ran = subprocess.run([gemini, "-p", "say pong"], env=env, cwd=home, stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, timeout=300)
        check(ran.returncode == 0, "gemini -p through the proxy", ran.stdout + ran.stderr)
        check("pong" in ran.stdout, "gemini printed the fake's answer", ran.stdout + ran.stderr)
        posts = [r for r in upstream.requests() if r["method"] == "POST" and "enerateContent" in r["path"]]
        check(posts, "a generate call reached the fake", json.dumps(upstream.requests())[:2000])
        check(usage_rows(program, "gemini"), "a usage row with tokens",
              repr(program.sql("SELECT * FROM proxy_request_logs")))
        print("gemini-cli %s completed a prompt through the proxy's Gemini route" % GEMINI_CLI.rsplit("@", 1)[1])
    finally:
        program.stop()
        upstream.stop()


def main():
    if len(sys.argv) != 4 or sys.argv[3] not in ("claude", "gemini"):
        sys.exit(__doc__)
    velmora, build, which = sys.argv[1:]
    scratch = tempfile.mkdtemp(prefix="velmora-handlers-cli.")
    try:
        (run_claude if which == "claude" else run_gemini)(velmora, build, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
