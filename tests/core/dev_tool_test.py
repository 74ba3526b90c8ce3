#!/usr/bin/env python3
"""velmora-dev settings and apptype, as a user of the developer tool sees
them: first without any Secret Service, then (started again under
tests/servers/with_keyring.sh) against a real gnome-keyring.

usage: dev_tool_test.py VELMORA_DEV KEYRING_SCRIPT"""

import json
import os
import subprocess
import sys
import tempfile

TOOL, KEYRING = sys.argv[1], sys.argv[2]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def run(args, data=b"", env=None):
    p = subprocess.run([TOOL, *args], input=data, capture_output=True, env=env)
    return p.returncode, p.stdout.decode("utf-8"), p.stderr.decode("utf-8")


def base_env(home):
    env = dict(os.environ)
    env["ZEMBRA_TEST_HOME"] = home
    env["XDG_CONFIG_HOME"] = os.path.join(home, "xdg")
    return env


SAVE = json.dumps({"language": " en ", "webdavSync": {"baseUrl": " https://dav.example ", "username": "me",
                                                      "password": "dav pass"},
                   "s3Sync": {"bucket": "b", "secretAccessKey": "s3-secret"}}).encode()


def without_keyring():
    rc, out, err = run(["apptype", " Claude-Desktop "])
    check((rc, out) == (0, "claude-desktop"), f"apptype ok: {rc} {out!r} {err!r}")
    rc, out, err = run(["apptype", "Kimi"])
    check(rc == 1 and out == "" and err == (
        "不支持的应用标识: 'kimi'。可选值: claude, claude-desktop, codex, gemini, grokbuild, opencode, openclaw, "
        "hermes。 (Unsupported app id: 'kimi'. Allowed: claude, claude-desktop, codex, gemini, grokbuild, "
        "opencode, openclaw, hermes.)\n"), f"apptype error: {rc} {out!r} {err!r}")

    rc, out, _ = run(["settings", "default"])
    check(rc == 0 and out.startswith('{\n  "showInTray": true,') and out.endswith('"skillStorageLocation": "zembra"\n}'),
          f"settings default: {out!r}")
    check(len(json.loads(out)) == 13, "13 keys in the default file")

    with tempfile.TemporaryDirectory() as home:
        env = base_env(home)
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(home, "no-bus")
        env["DISPLAY"] = ""
        rc, out, _ = run(["settings", "show"], env=env)
        check(rc == 0 and json.loads(out)["showInTray"] is True, f"show defaults: {out!r}")
        # Secrets cannot be kept without a Secret Service: refused, nothing written.
        rc, _, err = run(["settings", "save"], SAVE, env)
        check(rc == 1 and err.startswith("Couldn't access platform secure storage: "), f"save refused: {err!r}")
        check(not os.path.exists(os.path.join(home, ".velmora", "settings.json")), "nothing written")
        rc, _, err = run(["settings", "save"], b'{"language":"zh"}', env)
        check(rc == 0, f"save without secrets: {err!r}")
        rc, out, _ = run(["settings", "show"], env=env)
        check(json.loads(out).get("language") == "zh", f"language saved: {out!r}")


def with_keyring():
    with tempfile.TemporaryDirectory() as home:
        env = base_env(home)
        rc, _, err = run(["settings", "save"], SAVE, env)
        check(rc == 0, f"save with keyring: {err!r}")
        path = os.path.join(home, ".velmora", "settings.json")
        with open(path, encoding="utf-8") as f:
            text = f.read()
        on_disk = json.loads(text)
        check(on_disk["webdavSync"]["password"] == "" and on_disk["s3Sync"]["secretAccessKey"] == "",
              f"file holds no secret: {text}")
        check("dav pass" not in text and "s3-secret" not in text, "no secret text in the file")
        check(on_disk["webdavSync"]["baseUrl"] == "https://dav.example" and on_disk["language"] == "en",
              "normalised on save")
        check(oct(os.stat(path).st_mode & 0o777) == "0o600", "settings.json is owner-only")
        for account, secret in (("webdav-sync-password", "dav pass"), ("s3-sync-secret-access-key", "s3-secret")):
            got = subprocess.run(["secret-tool", "lookup", "service", "com.velmora.desktop", "account", account],
                                 capture_output=True).stdout.decode()
            check(got == secret, f"secret-tool lookup {account}: {got!r}")
        # A new process: the interface view blanks the secrets it read back.
        rc, out, _ = run(["settings", "show"], env=env)
        shown = json.loads(out)
        check(shown["webdavSync"]["password"] == "" and shown["s3Sync"]["secretAccessKey"] == "",
              f"show blanks secrets: {out!r}")


if os.environ.get("VELMORA_KEYRING_INNER"):
    with_keyring()
else:
    without_keyring()
    inner = subprocess.run([KEYRING, sys.executable, *sys.argv], capture_output=True)
    if inner.returncode != 0:
        failures.append("keyring part:\n" + inner.stdout.decode() + inner.stderr.decode())

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
