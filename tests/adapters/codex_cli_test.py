#!/usr/bin/env python3
"""The real Codex command-line tool reads what Velmora writes.

    codex_cli_test.py VELMORA_DEV BUILD_DIR

Installs the pinned @openai/codex into BUILD_DIR/npm-cache (tests/servers/npm_tool.py),
writes Codex providers into a temporary home with `velmora-dev codex
write-live`, runs `codex exec` offline against a loopback fake Responses
server (tests/servers/fake_upstream.py) and checks the request that arrives:
the path, the model and the bearer key. Exits 77 (skipped) when node, npm
or the npm registry is not available, with the reason on standard output and
in BUILD_DIR/test-skips/adapters.codex_cli.txt, which `make test` prints.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

CODEX = "@openai/codex@0.177.3"
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "servers"))
from cli_harness import FakeUpstream, check, header, install_tool  # noqa: E402

TEST_NAME = "adapters.codex_cli"


class Home:
    def __init__(self, root, name, velmora_dev):
        # Codex refuses to make its helper links under the system temporary
        # folder only with a warning, so any scratch folder will do.
        self.path = os.path.join(root, name)
        os.makedirs(os.path.join(self.path, ".velmora"))
        self.velmora_dev = velmora_dev
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("OPENAI_", "CODEX_", "ZEMBRA_")) and k not in ("HTTP_PROXY", "HTTPS_PROXY",
                                                                                        "ALL_PROXY")}
        self.env.update(HOME=self.path, ZEMBRA_TEST_HOME=self.path, NO_PROXY="127.0.0.1,localhost",
                        NO_COLOR="1", RUST_LOG="error")

    def settings(self, values):
        with open(os.path.join(self.path, ".velmora", "settings.json"), "w") as f:
            json.dump(values, f)

    def write_provider(self, provider):
        done = subprocess.run([self.velmora_dev, "codex", "write-live"], input=json.dumps(provider), env=self.env,
                              capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit("velmora-dev codex write-live failed: " + done.stderr)

    def file(self, name):
        with open(os.path.join(self.path, ".codex", name)) as f:
            return f.read()

    def run_codex(self, codex, prompt):
        return subprocess.run([codex, "exec", "--skip-git-repo-check", prompt], env=self.env, cwd=self.path,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=180)


def provider_config(port, with_auth):
    lines = ['model_provider = "velmora_fake"', 'model = "fake-model-1"', "",
             "[model_providers.velmora_fake]", 'name = "Velmora fake"',
             'base_url = "http://127.0.0.1:%d/v1"' % port, 'wire_api = "responses"']
    if with_auth:
        lines.append("requires_openai_auth = true")
    return "\n".join(lines) + "\n"


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    velmora_dev, build = sys.argv[1], sys.argv[2]
    _, codex = install_tool(build, TEST_NAME, "Codex", CODEX, "codex")
    scratch = tempfile.mkdtemp(prefix="velmora-codex-cli.")
    upstream = FakeUpstream("responses", scratch)
    try:
        # 1. The key in auth.json, a model catalog for a Responses upstream.
        home = Home(scratch, "auth-json", velmora_dev)
        home.write_provider({
            "id": "fake", "name": "Fake", "category": "custom", "meta": {"apiFormat": "openai_responses"},
            "settingsConfig": {"auth": {"OPENAI_API_KEY": "sk-velmora-auth"},
                               "config": provider_config(upstream.port, True),
                               "modelCatalog": {"models": [{"model": "fake-model-1", "displayName": "Fake One",
                                                            "contextWindow": 64000}]}}})
        check('model_catalog_json = "zembra-model-catalog.json"' in home.file("config.toml"), "catalog referenced",
              home.file("config.toml"))
        ran = home.run_codex(codex, "ping")
        check(ran.returncode == 0, "codex exec with the key in auth.json", ran.stdout + ran.stderr)
        check("pong" in ran.stdout, "codex printed the fake's answer", ran.stdout)
        check("Model metadata for `fake-model-1` not found" not in ran.stderr, "codex took the model catalog",
              ran.stderr)
        sent = [r for r in upstream.requests() if r["method"] == "POST"]
        check(len(sent) >= 1, "a request reached the fake", json.dumps(upstream.requests()))
        check(sent[-1]["path"] == "/v1/responses", "the Responses path", sent[-1]["path"])
        check(json.loads(sent[-1]["body"])["model"] == "fake-model-1", "the model", sent[-1]["body"][:300])
        check(header(sent[-1], "authorization") == "Bearer sk-velmora-auth", "the key from auth.json",
              json.dumps(sent[-1]["headers"]))
        seen = len(upstream.requests())

        # 2. The official sign-in kept: the key travels as the provider
        # table's bearer token, and web search is switched off for an
        # Anthropic upstream.
        home = Home(scratch, "bearer", velmora_dev)
        home.settings({"preserveCodexOfficialAuthOnSwitch": True})
        os.makedirs(os.path.join(home.path, ".codex"))
        signed_in = '{"auth_mode": "chatgpt", "tokens": {"id_token": "kept"}}'
        with open(os.path.join(home.path, ".codex", "auth.json"), "w") as f:
            f.write(signed_in)
        home.write_provider({
            "id": "fake2", "name": "Fake 2", "meta": {"apiFormat": "anthropic"},
            "settingsConfig": {"auth": {"OPENAI_API_KEY": "sk-velmora-bearer"},
                               "config": provider_config(upstream.port, False)}})
        check(home.file("auth.json") == signed_in, "auth.json untouched", home.file("auth.json"))
        check('experimental_bearer_token = "sk-velmora-bearer"' in home.file("config.toml"), "bearer token written",
              home.file("config.toml"))
        check('web_search = "disabled"' in home.file("config.toml"), "web search off", home.file("config.toml"))
        ran = home.run_codex(codex, "ping")
        check(ran.returncode == 0, "codex exec with the bearer token", ran.stdout + ran.stderr)
        sent = [r for r in upstream.requests()[seen:] if r["method"] == "POST"]
        check(len(sent) >= 1, "a second request reached the fake")
        check(header(sent[-1], "authorization") == "Bearer sk-velmora-bearer", "the bearer token",
              json.dumps(sent[-1]["headers"]))
        print("codex %s read both configurations and reached the fake upstream" % CODEX)
    finally:
        upstream.stop()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
