#!/usr/bin/env python3
"""The real coding tools, unmodified, through Velmora to every dialect.

    e2e_test.py VELMORA BUILD_DIR CELL

CELL is one row of the matrix below ("claude-chat", "codex-anthropic", ...).
One run:
  1. installs the pinned client from npm into a cache folder (VELMORA_NPM_CACHE
     when set, else BUILD_DIR/npm-cache; tests/servers/npm_tool.py);
  2. starts a loopback fake upstream of the provider's dialect
     (tests/servers/fake_upstream.py) that first asks for one harmless
     read-only tool call (reading a note in the client's working folder),
     then answers with a fixed text;
  3. starts the real `velmora` on a temporary home (tests/servers/velmora_host.py)
     with its gateway address at the fake, adds the provider through
     `velmora invoke add_provider`, makes it current, starts the proxy on a
     free port and takes the tool over (`set_proxy_takeover_for_app`);
  4. runs the client offline in its non-interactive mode (HOME at the
     temporary home, streaming on, every other way out sent to a closed
     port) and checks: the printed answer, that the tool result went back
     upstream in a second request, and the request-log rows (one per upstream
     answer, with tokens, status 200, the provider's id);
  5. ends the takeover and checks that the tool's files are back byte for
     byte as they were before it.
Exits 77 (skipped) with the reason on standard output and in
BUILD_DIR/test-skips/e2e.CELL.txt (printed by `make test`) when node, npm or
the registry is not available, or when this build has no handler for the
cell's route yet. VELMORA_E2E_KEEP=1 keeps the scratch folder (the program's
log, the fake's recorded requests) for a look after a failure.
"""

import json
import os
import platform
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SERVERS = os.path.join(os.path.dirname(HERE), "servers")
sys.path.insert(0, SERVERS)
from cli_harness import SkipNote, check, install  # noqa: E402
from velmora_host import VelmoraError, VelmoraHost  # noqa: E402

CLAUDE_CODE = "@anthropic-ai/claude-code@2.1.349"
CODEX = "@openai/codex@0.177.3"
GEMINI_CLI = "@google/gemini-cli@0.72.0"
CLOSED = "http://127.0.0.1:9"  # nothing listens: any other way out fails at once
NOTE = "the secret word is heliotrope"
ANSWER = "pong from the fake upstream"

# tool x provider dialect: the fake's dialect, the provider's format and the
# route the client calls through the proxy.
MATRIX = {
    "claude-anthropic": ("claude", "anthropic", None, "/v1/messages"),
    "claude-chat": ("claude", "chat", "openai_chat", "/v1/messages"),
    "claude-responses": ("claude", "responses", "openai_responses", "/v1/messages"),
    "claude-gemini": ("claude", "gemini", "gemini_native", "/v1/messages"),
    "codex-responses": ("codex", "responses", None, "/v1/responses"),
    "codex-chat": ("codex", "chat", "openai_chat", "/v1/responses"),
    "codex-anthropic": ("codex", "anthropic", "anthropic", "/v1/responses"),
    "gemini-gemini": ("gemini", "gemini", None, "/v1beta/models/gemini-2.5-flash:generateContent"),
}

# The files each tool reads, relative to HOME: the takeover rewrites them and
# its end must give them back.
TOOL_FILES = {
    "claude": [".claude/settings.json"],
    "codex": [".codex/config.toml", ".codex/auth.json"],
    "gemini": [".gemini/.env", ".gemini/settings.json"],
}


def binding(app, key):
    return {"velmora": {"userId": "u-e2e", "workspaceId": "w-e2e", "workspaceType": "personal", "apiKeyId": key}}


def provider_for(app, gateway, api_format):
    """A managed provider at the gateway (the only kind the commands add)."""
    key = "e2e"
    meta = binding(app, key)
    if api_format:
        meta["apiFormat"] = api_format
    provider = {"id": "velmora-%s-%s" % (app, key), "name": "E2E %s" % app, "meta": meta}
    if app == "claude":
        provider["settingsConfig"] = {"env": {"ANTHROPIC_BASE_URL": gateway, "ANTHROPIC_AUTH_TOKEN": "sk-e2e-claude",
                                              "ANTHROPIC_MODEL": "claude-e2e-fake-1"}}
    elif app == "codex":
        config = ('model_provider = "velmora"\nmodel = "gpt-e2e-fake-1"\n\n[model_providers.velmora]\n'
                  'name = "velmora"\nbase_url = "%s/v1"\nwire_api = "responses"\nrequires_openai_auth = true\n' % gateway)
        provider["settingsConfig"] = {"auth": {"OPENAI_API_KEY": "sk-e2e-codex"}, "config": config}
    else:
        provider["settingsConfig"] = {"env": {"GOOGLE_GEMINI_BASE_URL": gateway, "GEMINI_API_KEY": "gk-e2e",
                                              "GEMINI_MODEL": "gemini-2.5-flash"},
                                      "config": {"security": {"auth": {"selectedType": "gemini-api-key"}}}}
    return provider


def tool_script(app, note_path):
    """The read-only tool call the fake asks for first, per client."""
    if app == "claude":
        return [{"name": "Read", "input": {"file_path": note_path}}]
    if app == "gemini":
        return [{"name": "read_file", "input": {"file_path": note_path}}]
    # Codex names its shell tool differently between versions.
    return [{"name": "exec_command", "input": {"cmd": "cat " + note_path}},
            {"name": "shell_command", "input": {"command": "cat " + note_path}},
            {"name": "shell", "input": {"command": ["cat", note_path]}}]


class Upstream:
    def __init__(self, dialect, scratch, reply):
        self.record = os.path.join(scratch, "requests.jsonl")
        reply_path = os.path.join(scratch, "reply.json")
        with open(reply_path, "w") as f:
            json.dump(reply, f)
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(SERVERS, "fake_upstream.py"), "--dialect", dialect, "--record",
             self.record, "--reply", reply_path, "--max-seconds", "900"], stdout=subprocess.PIPE, text=True)
        self.port = int(self.process.stdout.readline())

    def posts(self):
        with open(self.record) as f:
            entries = [json.loads(line) for line in f if line.strip()]
        return [e for e in entries if e["method"] == "POST" and not e["path"].split("?")[0].endswith(
            ("/count_tokens", ":countTokens"))]

    def stop(self):
        self.process.kill()
        self.process.wait()


def client(app, build, note):
    cache = os.environ.get("VELMORA_NPM_CACHE") or os.path.join(build, "npm-cache")
    if app == "claude":
        launcher = install(CLAUDE_CODE, "claude", cache, note)
        # The launcher is swapped for the native program only by the
        # package's install script, which is not run: take the program from
        # the platform package beside it.
        modules = os.path.dirname(os.path.dirname(launcher))
        arch = {"x86_64": "x64", "aarch64": "arm64"}.get(platform.machine())
        native = os.path.join(modules, "@anthropic-ai", "claude-code-linux-%s" % arch, "claude")
        if not arch or not os.access(native, os.X_OK):
            note.skip("no native Claude Code program for linux-%s in %s" % (platform.machine(), modules))
        return native
    if app == "codex":
        return install(CODEX, "codex", cache, note)
    return install(GEMINI_CLI, "gemini", cache, note)


def route_missing(port, route):
    """The reason when this build has no handler for the route. The probe's
    body is no JSON: a handler refuses it before anything goes upstream."""
    request = urllib.request.Request("http://127.0.0.1:%d%s" % (port, route), data=b"not json", method="POST",
                                     headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=30):
            return None
    except urllib.error.HTTPError as e:
        body = e.read().decode("utf-8", "replace")
        if "is not available in this version" in body:
            return "the proxy route %s has no handler in this build" % route
    except OSError:
        pass
    return None


def snapshot(home, app):
    files = {}
    for relative in TOOL_FILES[app]:
        path = os.path.join(home, relative)
        if os.path.exists(path):
            with open(path, "rb") as f:
                files[relative] = f.read()
    return files


def ensure_gemini_key_auth(home):
    """Gemini CLI asks how to sign in unless its settings name the key; a
    user's file says so once, as here."""
    path = os.path.join(home, ".gemini", "settings.json")
    settings = {}
    if os.path.exists(path):
        with open(path) as f:
            settings = json.load(f)
    auth = settings.setdefault("security", {}).setdefault("auth", {})
    if auth.get("selectedType") != "gemini-api-key":
        auth["selectedType"] = "gemini-api-key"
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            json.dump(settings, f, indent=2)


def run_client(app, program, home, env):
    prompt = "Read note.txt and tell me what it says."
    if app == "claude":
        argv = [program, "-p", prompt, "--allowedTools", "Read", "--output-format", "text"]
    elif app == "codex":
        # The command is a plain read; Codex's own sandbox is left out because
        # containers often lack what it needs.
        argv = [program, "exec", "--skip-git-repo-check", "--dangerously-bypass-approvals-and-sandbox", prompt]
    else:
        argv = [program, "-p", prompt]
    return subprocess.run(argv, env=env, cwd=home, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=300)


def client_env(app, host):
    env = dict(host.env)
    env.update(NO_COLOR="1", HTTP_PROXY=CLOSED, HTTPS_PROXY=CLOSED, ALL_PROXY=CLOSED, NO_PROXY="127.0.0.1,localhost")
    if app == "claude":
        env.update(DISABLE_TELEMETRY="1", DISABLE_AUTOUPDATER="1", DISABLE_ERROR_REPORTING="1",
                   CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC="1")
    elif app == "codex":
        env.update(RUST_LOG="error")
    else:
        # Only a trusted folder's settings are read; no relaunch under a
        # second node process.
        env.update(GEMINI_CLI_TRUST_WORKSPACE="true", GEMINI_CLI_NO_RELAUNCH="true")
    return env


def tool_result_sent(posts):
    """Whether a request after the first carries the tool's output."""
    return any(NOTE in entry["body"] for entry in posts[1:])


def main():
    if len(sys.argv) != 4 or sys.argv[3] not in MATRIX:
        sys.exit(__doc__)
    velmora, build, cell = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[3]
    app, dialect, api_format, route = MATRIX[cell]
    note = SkipNote(build, "e2e." + cell, "%s through Velmora to a %s provider" % (app, dialect))
    if not shutil.which("node") or not shutil.which("npm"):
        note.skip("node and npm are not installed (scripts/install-deps installs them)")
    program = client(app, build, note)

    scratch = tempfile.mkdtemp(prefix="velmora-e2e.")
    upstream = host = None
    try:
        host_root = os.path.join(scratch, "velmora")
        os.makedirs(host_root)
        home = os.path.join(host_root, "home")
        os.makedirs(home)
        note_path = os.path.join(home, "note.txt")
        with open(note_path, "w") as f:
            f.write(NOTE + "\n")
        upstream = Upstream(dialect, scratch, {"text": ANSWER, "tools": tool_script(app, note_path)})
        gateway = "http://127.0.0.1:%d" % upstream.port
        host = VelmoraHost(velmora, host_root, {"VELMORA_GATEWAY_URL": gateway})

        provider = provider_for(app, gateway, api_format)
        host.invoke("add_provider", {"app": app, "provider": provider})
        host.invoke("switch_provider", {"app": app, "id": provider["id"]})
        if app == "gemini":
            ensure_gemini_key_auth(home)
        before = snapshot(home, app)
        check(before, "the provider's files were written", repr(os.listdir(home)))
        port = host.start_proxy()
        missing = route_missing(port, route)
        if missing:
            note.skip(missing)
        host.invoke("set_proxy_takeover_for_app", {"appType": app, "enabled": True})
        taken = snapshot(home, app)
        check(str(port) in "".join(v.decode("utf-8", "replace") for v in taken.values()),
              "the takeover points %s at the proxy" % app, repr(taken))

        ran = run_client(app, program, home, client_env(app, host))
        detail = "stdout:\n%s\nstderr:\n%s\nvelmora log:\n%s" % (ran.stdout[-3000:], ran.stderr[-3000:], host.tail())
        check(ran.returncode == 0, "%s ran through the proxy" % app, detail)
        check(ANSWER in ran.stdout, "%s printed the fake's answer" % app, detail)
        posts = upstream.posts()
        check(len(posts) >= 2, "a tool round: two requests reached the fake", json.dumps(posts)[:3000])
        streamed = [p for p in posts if ":streamGenerateContent" in p["path"] or '"stream":true' in
                    p["body"].replace(" ", "")]
        check(streamed, "the upstream requests were streamed", json.dumps(posts)[:3000])
        check(tool_result_sent(posts), "the tool result went back upstream", json.dumps(posts)[:4000])

        # The usage rows are written off the request's path: give them a moment.
        rows = []
        for _ in range(50):
            rows = host.sql("SELECT provider_id, status_code, input_tokens, output_tokens, is_streaming "
                            "FROM proxy_request_logs WHERE app_type = ?", (app,))
            if len(rows) >= len(posts):
                break
            time.sleep(0.1)
        check(len(rows) == len(posts), "one request-log row per upstream answer (%d)" % len(posts),
              "%r\n%s" % (rows, host.tail()))
        for provider_id, status, tokens_in, tokens_out, streaming in rows:
            check(provider_id == provider["id"] and status == 200 and (tokens_in or tokens_out),
                  "a row with the provider, status 200 and tokens", repr(rows))

        host.invoke("set_proxy_takeover_for_app", {"appType": app, "enabled": False})
        after = snapshot(home, app)
        check(after == before, "ending the takeover gives the files back",
              "before: %r\nafter: %r" % (before, after))
        print("%s: %s completed a tool round through Velmora to a %s provider (%d upstream requests, %d log rows)"
              % (cell, app, dialect, len(posts), len(rows)))
    except VelmoraError as e:
        sys.exit("FAILED: %s\n%s" % (e, host.tail() if host else ""))
    finally:
        if host:
            host.stop()
        if upstream:
            upstream.stop()
        if os.environ.get("VELMORA_E2E_KEEP"):
            print("scratch kept: " + scratch)
        else:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
