"""What the tests that run a real coding tool against our files share: the
skip note, the pinned install through npm_tool.py, the loopback fake
upstream (fake_upstream.py) and the checks of what reached it.

A test that cannot run here exits 77 (ctest's SKIP_RETURN_CODE) after
printing why and writing the reason to BUILD_DIR/test-skips/<test>.txt,
which `make test` prints.
"""

import json
import os
import shutil
import subprocess
import sys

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


class FakeUpstream:
    def __init__(self, dialect, scratch, reply=None):
        self.record = os.path.join(scratch, "requests-%s.jsonl" % dialect)
        command = [sys.executable, os.path.join(SERVERS, "fake_upstream.py"), "--dialect", dialect, "--record",
                   self.record, "--max-seconds", "600"]
        if reply:
            command += ["--reply", reply]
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
