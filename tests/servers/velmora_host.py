"""The real `velmora` program on a scratch home, driven as its users drive it:
commands through `velmora invoke`, the proxy on a port the system chooses.

    host = VelmoraHost(VELMORA, ROOT)          # ROOT: an empty scratch folder
    host.invoke("add_provider", {"app": "claude", "provider": {...}})
    port = host.start_proxy()
    ...
    host.stop()

ROOT/home is both the program's home (ZEMBRA_TEST_HOME: its data directory
ROOT/home/.velmora and the tools' files it writes, such as
ROOT/home/.claude/settings.json) and HOME, so a client run with this
environment reads those files; the runtime directory is ROOT/run.
Used by the end-to-end matrix (tests/e2e) and the proxy benchmark
(bench/proxy).
"""

import json
import os
import signal
import sqlite3
import subprocess
import time


class VelmoraError(Exception):
    pass


class VelmoraHost:
    def __init__(self, velmora, root, extra_env=None):
        self.velmora = velmora
        self.root = root
        self.home = os.path.join(root, "home")
        run = os.path.join(root, "run")
        for folder in (self.home, run):
            os.makedirs(folder, exist_ok=True)
        os.chmod(run, 0o700)
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("ANTHROPIC_", "OPENAI_", "GEMINI_", "GOOGLE_", "CLAUDE_", "CODEX_", "ZEMBRA_"))}
        self.env.update(ZEMBRA_TEST_HOME=self.home, HOME=self.home, XDG_RUNTIME_DIR=run, LANG="C",
                        XDG_CONFIG_HOME=os.path.join(self.home, ".config"), NO_PROXY="127.0.0.1,localhost")
        for name in ("HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "all_proxy"):
            self.env.pop(name, None)
        self.env.update(extra_env or {})
        self.log_path = os.path.join(self.home, ".velmora", "logs", "velmora.log")
        self.db_path = os.path.join(self.home, ".velmora", "velmora.db")
        self.stderr = open(os.path.join(root, "velmora.stderr"), "w")
        self.process = subprocess.Popen([velmora], env=self.env, stdin=subprocess.DEVNULL, stdout=self.stderr,
                                        stderr=self.stderr)
        deadline = time.monotonic() + 60
        while "serving commands on" not in self.log():
            if self.process.poll() is not None:
                raise VelmoraError("velmora ended at start (%s): %s" % (self.process.returncode, self.tail()))
            if time.monotonic() > deadline:
                self.stop()
                raise VelmoraError("velmora did not start: " + self.tail())
            time.sleep(0.05)

    def log(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def tail(self, lines=40):
        return "\n".join(self.log().splitlines()[-lines:])

    def invoke(self, command, args=None):
        """The command's answer as JSON; VelmoraError with its error text."""
        done = subprocess.run([self.velmora, "invoke", command, json.dumps(args or {})], env=self.env,
                              capture_output=True, text=True, timeout=120)
        if done.returncode != 0:
            raise VelmoraError("%s: %s" % (command, done.stderr.strip()))
        return json.loads(done.stdout) if done.stdout.strip() else None

    def sql(self, statement, params=()):
        """A statement on the program's database beside the running program
        (for settings that have no command yet)."""
        connection = sqlite3.connect(self.db_path, timeout=10)
        try:
            rows = connection.execute(statement, params).fetchall()
            connection.commit()
            return rows
        finally:
            connection.close()

    def start_proxy(self):
        """Starts the proxy on a port the system chooses; answers the port."""
        self.sql("UPDATE proxy_config SET listen_port = 0")
        info = self.invoke("start_proxy_server")
        return int(info["port"])

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.stderr.close()
