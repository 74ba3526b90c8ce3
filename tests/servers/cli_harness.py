"""What the tests that run a real coding tool against our files share: the
skip note, the pinned install through npm_tool.py, the loopback fake
upstream (fake_upstream.py) and the checks of what reached it.

A test that cannot run here exits 77 (ctest's SKIP_RETURN_CODE) after
printing why and writing the reason to BUILD_DIR/test-skips/<test>.txt,
which `make test` prints.
"""

import json
import os
import platform
import shutil
import socket
import subprocess
import sys

from velmora_host import VelmoraError, VelmoraHost

SKIP = 77
SERVERS = os.path.dirname(os.path.abspath(__file__))


class SkipNote:
    def __init__(self, build, test_name, what):
        self.path = os.path.join(build, "test-skips", test_name + ".txt")
        self.test_name = test_name
        self.what = what
        if os.path.exists(self.path):
            os.remove(self.path)

    def skip(self, reason):
        text = "the real %s test did not run: %s" % (self.what, reason)
        print("SKIPPED: " + text)
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        with open(self.path, "w") as f:
            f.write(self.test_name + ": " + text + "\n")
        sys.exit(SKIP)


def check(condition, what, detail=""):
    if not condition:
        sys.exit("FAILED: %s\n%s" % (what, detail))


def install(spec, executable, cache, note):
    """The path of the package's executable, installed once into the cache."""
    done = subprocess.run([sys.executable, os.path.join(SERVERS, "npm_tool.py"), "--cache", cache, spec, executable],
                          capture_output=True, text=True)
    if done.returncode == 3:
        note.skip(done.stderr.strip())
    if done.returncode != 0:
        sys.exit("npm_tool failed: " + done.stderr)
    return done.stdout.strip()


def install_tool(build, test_name, what, spec, executable):
    """The skip note of the test and the path of the pinned tool, installed
    into BUILD_DIR/npm-cache (or the shared cache VELMORA_NPM_CACHE names);
    skips when node or npm is missing."""
    note = SkipNote(build, test_name, what)
    if not shutil.which("node") or not shutil.which("npm"):
        note.skip("node and npm are not installed (scripts/install-deps installs them)")
    cache = os.environ.get("VELMORA_NPM_CACHE") or os.path.join(build, "npm-cache")
    return note, install(spec, executable, cache, note)


def native_claude(launcher, note):
    """The package's launcher is replaced by the native program only by its
    install script, which npm_tool does not run; the program itself comes in
    the platform package beside it."""
    modules = os.path.dirname(os.path.dirname(launcher))
    arch = {"x86_64": "x64", "aarch64": "arm64", "arm64": "arm64"}.get(platform.machine())
    native = os.path.join(modules, "@anthropic-ai", "claude-code-linux-%s" % arch, "claude")
    if not arch or not os.access(native, os.X_OK):
        note.skip("no native Claude Code program for linux-%s in %s" % (platform.machine(), modules))
    return native


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Program(VelmoraHost):
    """The real program on a scratch home, driven through `velmora invoke`;
    HOME is ROOT/home with the runtime folder ROOT/run beside it, and a
    failed start or command ends the test."""

    def __init__(self, velmora, home, run_dir, extra_env=None):
        root = os.path.dirname(home)
        check(home == os.path.join(root, "home") and run_dir == os.path.join(root, "run"),
              "the scratch layout ROOT/home and ROOT/run", home + " " + run_dir)
        try:
            super().__init__(velmora, root, extra_env)
        except VelmoraError as error:
            sys.exit("FAILED: " + str(error))

    def invoke(self, command, args=None):
        try:
            return super().invoke(command, args)
        except VelmoraError as error:
            check(False, "velmora invoke %s" % command, str(error))


class FakeUpstream:
    def __init__(self, dialect, scratch, reply=None):
        """`reply`: the REPLY.json script of fake_upstream.py, when given."""
        self.record = os.path.join(scratch, "requests-%s.jsonl" % dialect)
        command = [sys.executable, os.path.join(SERVERS, "fake_upstream.py"), "--dialect", dialect, "--record",
                   self.record, "--max-seconds", "600"]
        if reply is not None:
            script = os.path.join(scratch, "reply-%s.json" % dialect)
            with open(script, "w") as f:
                json.dump(reply, f)
            command += ["--reply", script]
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
        self.port = int(self.process.stdout.readline())

    def requests(self):
        with open(self.record) as f:
            return [json.loads(line) for line in f if line.strip()]

    def stop(self):
        self.process.kill()
        self.process.wait()


def header(request, name):
    for key, value in request["headers"]:
        if key.lower() == name:
            return value
    return None
