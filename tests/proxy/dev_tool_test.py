"""velmora-dev http: both clients against a loopback server that echoes
the request head it received, and the proxy URL mask."""

import http.server
import subprocess
import sys
import threading


class Echo(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def _answer(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        head = self.requestline + "\n" + "".join(f"{k}: {v}\n" for k, v in self.headers.items())
        out = (head + "\n").encode() + body
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(out)))
        self.end_headers()
        self.wfile.write(out)

    do_GET = _answer
    do_POST = _answer

    def log_message(self, *args):
        pass


def run(tool, *args):
    return subprocess.run([tool, *args], capture_output=True, text=True, timeout=60)


def main():
    tool = sys.argv[1]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Echo)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_address[1]}/v1/messages?beta=true"
    failures = []

    raw = run(tool, "http", "post", url, "--raw", "--header", "X-Api-Key: k", "--header", "anthropic-version: 1",
              "--data", "{}")
    expected = "POST /v1/messages?beta=true HTTP/1.1\nX-Api-Key: k\nanthropic-version: 1\nContent-Length: 2\n\n{}"
    if raw.returncode != 0 or expected not in raw.stdout:
        failures.append(f"raw: {raw.returncode} {raw.stdout!r} {raw.stderr!r}")

    pooled = run(tool, "http", "get", url, "--header", "x-test: 1")
    if pooled.returncode != 0 or not pooled.stdout.startswith("HTTP/1.1 200\n") or "x-test: 1" not in pooled.stdout:
        failures.append(f"pooled: {pooled.returncode} {pooled.stdout!r} {pooled.stderr!r}")

    masked = run(tool, "http", "mask", "socks5://user:secret@127.0.0.1:1080/x")
    if masked.stdout != "socks5://127.0.0.1:1080\n":
        failures.append(f"mask: {masked.stdout!r}")

    refused = run(tool, "http", "get", url, "--proxy", "ftp://127.0.0.1:21")
    if refused.returncode != 1 or "Invalid proxy scheme 'ftp'" not in refused.stderr:
        failures.append(f"ftp proxy: {refused.returncode} {refused.stderr!r}")

    server.shutdown()
    for f in failures:
        print("FAIL", f)
    print(f"{4 - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
