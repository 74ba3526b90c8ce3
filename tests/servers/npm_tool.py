#!/usr/bin/env python3
"""Installs a pinned npm package once into a cache folder and prints the path
of one of its executables.

    npm_tool.py --cache BUILD/npm-cache PACKAGE@VERSION EXECUTABLE

EXECUTABLE "-" is for a library without one (an SDK a test script
requires): the path of the package's own folder is printed instead.

The package goes into CACHE/<name> (the name with "/" and "@" made safe) with
`npm install --prefix`, lifecycle scripts off unless --scripts is given. A
marker file records the installed spec, so later calls (and later test runs)
only print the path; a different version reinstalls. Parallel callers wait on
a lock file beside the folder, so one installs and the others reuse it.

Exit codes, so that a test can tell a failure from a machine without the tool:
  0  the executable's (or the library's) absolute path is printed on
     standard output
  3  the tool cannot be had here (no npm, registry unreachable, install
     failed): the reason is printed on standard error as "unavailable: ..."
  2  wrong usage
"""

import argparse
import fcntl
import os
import re
import shutil
import subprocess
import sys

INSTALL_TIMEOUT = 600  # seconds for one `npm install`


def unavailable(reason):
    print("unavailable: " + reason, file=sys.stderr)
    sys.exit(3)


def folder_name(spec_name):
    return re.sub(r"[^A-Za-z0-9._-]", "_", spec_name.lstrip("@"))


def split_spec(spec):
    # "@scope/name@1.2.3" -> ("@scope/name", "1.2.3")
    at = spec.rfind("@")
    if at <= 0:
        print("npm_tool: the package must be pinned as NAME@VERSION", file=sys.stderr)
        sys.exit(2)
    return spec[:at], spec[at + 1:]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cache", default=os.environ.get("VELMORA_NPM_CACHE", "build/npm-cache"))
    parser.add_argument("--scripts", action="store_true", help="let the package's install scripts run")
    parser.add_argument("spec")
    parser.add_argument("executable")
    args = parser.parse_args()

    name, version = split_spec(args.spec)
    npm = shutil.which("npm")
    if not npm or not shutil.which("node"):
        unavailable("node and npm are not installed")

    cache = os.path.abspath(args.cache)
    os.makedirs(cache, exist_ok=True)
    prefix = os.path.join(cache, folder_name(name))
    marker = os.path.join(prefix, ".velmora-installed")
    if args.executable == "-":
        binary = os.path.join(prefix, "node_modules", *name.split("/"))
    else:
        binary = os.path.join(prefix, "node_modules", ".bin", args.executable)

    with open(prefix + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        installed = None
        if os.path.exists(marker):
            with open(marker) as f:
                installed = f.read().strip()
        if installed != args.spec or not os.path.exists(binary):
            shutil.rmtree(prefix, ignore_errors=True)
            os.makedirs(prefix)
            # A package.json of its own keeps npm from walking up into the
            # project's folders.
            with open(os.path.join(prefix, "package.json"), "w") as f:
                f.write('{"private": true}\n')
            command = [npm, "install", "--prefix", prefix, "--no-audit", "--no-fund", "--no-save",
                       "--loglevel=error", args.spec]
            if not args.scripts:
                command.insert(2, "--ignore-scripts")
            env = dict(os.environ, npm_config_update_notifier="false")
            try:
                done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=INSTALL_TIMEOUT)
            except subprocess.TimeoutExpired:
                shutil.rmtree(prefix, ignore_errors=True)
                unavailable("npm install %s timed out (registry unreachable?)" % args.spec)
            if done.returncode != 0:
                shutil.rmtree(prefix, ignore_errors=True)
                lines = (done.stderr or done.stdout).strip().splitlines()
                unavailable("npm install %s failed: %s" % (args.spec, " | ".join(lines[-3:])))
            if not os.path.exists(binary):
                unavailable("%s has no executable %s" % (args.spec, args.executable))
            with open(marker, "w") as f:
                f.write(args.spec + "\n")
    print(binary)


if __name__ == "__main__":
    main()
