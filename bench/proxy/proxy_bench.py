#!/usr/bin/env python3
"""What the proxy costs its users: the real `velmora` on a scratch home,
serving the Messages route with an Anthropic -> Chat Completions provider and
usage logging on, beside nginx as a plain reverse proxy to the same upstream,
measured with wrk in the same run, and the program's memory: idle, with open
streams, and after the load. The requests look like Claude Code's: one session header for the
run, and a model the default price list knows, so that each request-log row is
priced as a user's would be.

    bench/proxy/proxy_bench.py BUILD_DIR [--route /v1/messages]

Environment (all optional):
  CONNECTIONS   wrk connection counts, default "16 256"
  DURATION      seconds per wrk run, default 10
  WORKERS       nginx workers (the proxy's share of cores), default 2
  SERVER_CPUS   taskset list for velmora and the nginx proxy, default 0-1
  CLIENT_CPUS   taskset list for wrk, default 2-3
  UPSTREAM_CPUS taskset list for the upstream nginx, default 4-5
  STREAMS       open streams for the memory figure, default 1000

Beside requests/s, each proxy run gives the CPU time its server spent per
request (every thread of velmora, the request log's included; the nginx
proxy's workers), read from /proc: what a request cost the server's own
cores, apart from time spent waiting for them. Each velmora run also gives
the rows its request log held as the run began: a row costs more as the log
grows (its random request ids spread each batch's index writes over more
pages). So that no connection count is measured on the log that an earlier
one grew, the log is emptied before each count's runs: every count starts on
an empty log, as the first did.

The upstream is an nginx answering every POST with one fixed Chat
Completions reply (so it is never the limit). Direct requests to it give the
latency floor: "added p50" is a proxy's p50 minus the direct one. For the
memory figure, before any load, the provider points at a loopback upstream
that sends the head and first event of a stream and then holds it open;
STREAMS streamed Messages requests are opened through velmora and its
resident set is read from /proc once each has its first bytes. Everything listens on loopback and
every run is bounded in time; every process started here is stopped by its
id at the end.
"""

import argparse
import asyncio
import json
import os
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "servers"))
from velmora_host import VelmoraHost  # noqa: E402

# A model of the default price list: an unknown one would add a warning line
# per request to the log.
BENCH_MODEL = "gpt-5.6-luna"
# Claude Code sends its session id in this header on every request.
SESSION_ID = "3f0c2a4e-8d1b-4c55-9a7e-5b2d6f1e9c80"

CHAT_REPLY = json.dumps({
    "id": "chatcmpl-bench", "object": "chat.completion", "created": 1700000000, "model": BENCH_MODEL,
    "choices": [{"index": 0, "message": {"role": "assistant", "content": "pong"}, "finish_reason": "stop"}],
    "usage": {"prompt_tokens": 12, "completion_tokens": 2, "total_tokens": 14}}, separators=(",", ":"))

REQUEST = json.dumps({
    "model": "claude-bench", "max_tokens": 256,
    "messages": [{"role": "user", "content": "ping " + "x" * 400}]}, separators=(",", ":"))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, deadline=15):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.05)
    sys.exit("nothing listens on port %d" % port)


def cpu_ticks(pids):
    """User and system clock ticks of every thread of the processes."""
    total = 0
    for pid in pids:
        try:
            tasks = os.listdir("/proc/%d/task" % pid)
        except FileNotFoundError:
            continue
        for task in tasks:
            try:
                with open("/proc/%d/task/%s/stat" % (pid, task)) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except FileNotFoundError:
                continue
            total += int(fields[11]) + int(fields[12])
    return total


def children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(x) for x in f.read().split()]
    except FileNotFoundError:
        return []


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class Processes:
    def __init__(self):
        self.started = []

    def start(self, argv, **kw):
        p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, **kw)
        self.started.append(p)
        return p

    def stop_all(self):
        for p in reversed(self.started):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


def nginx_conf(work, name, workers, port, location_body):
    folder = os.path.join(work, name)
    os.makedirs(folder)
    path = os.path.join(folder, "nginx.conf")
    with open(path, "w") as f:
        f.write("""worker_processes %d;
pid %s/nginx.pid;
error_log %s/error.log crit;
daemon off;
events { worker_connections 8192; }
http {
  access_log off;
  client_body_temp_path %s;
  proxy_temp_path %s;
  fastcgi_temp_path %s;
  uwsgi_temp_path %s;
  scgi_temp_path %s;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:%d backlog=4096;
    location / {
%s
    }
  }
}
""" % (workers, folder, folder, folder, folder, folder, folder, folder, port, location_body))
    return folder, path


def wrk(client_cpus, connections, duration, port, route, work):
    script = os.path.join(work, "post.lua")
    with open(script, "w") as f:
        f.write('wrk.method = "POST"\nwrk.body = %s\n' % json.dumps(REQUEST))
        f.write('wrk.headers["Content-Type"] = "application/json"\n')
        f.write('wrk.headers["anthropic-version"] = "2023-06-01"\n')
        f.write('wrk.headers["x-api-key"] = "sk-client-placeholder"\n')
        f.write('wrk.headers["x-claude-code-session-id"] = "%s"\n' % SESSION_ID)
    threads = max(1, min(connections, 2))
    done = subprocess.run(["taskset", "-c", client_cpus, "wrk", "-t", str(threads), "-c", str(connections),
                           "-d", "%ds" % duration, "--timeout", "10s", "--latency", "-s", script,
                           "http://127.0.0.1:%d%s" % (port, route)], capture_output=True, text=True,
                          timeout=duration + 60)
    out = done.stdout
    rps = errors = 0.0
    p50 = p99 = None
    non2xx = 0
    for line in out.splitlines():
        parts = line.split()
        if line.startswith("Requests/sec:"):
            rps = float(parts[1])
        elif parts[:1] == ["50%"]:
            p50 = parts[1]
        elif parts[:1] == ["99%"]:
            p99 = parts[1]
        elif "Non-2xx or 3xx responses:" in line:
            non2xx = int(parts[-1])
        elif line.strip().startswith("Socket errors:"):
            errors = sum(int(x.strip(",")) for x in parts if x.strip(",").isdigit())
    return {"rps": rps, "p50": p50, "p99": p99, "non2xx": non2xx, "errors": errors, "raw": out}


def millis(text):
    if text is None:
        return None
    for unit, factor in (("us", 0.001), ("ms", 1.0), ("s", 1000.0)):
        if text.endswith(unit):
            return float(text[:-len(unit)]) * factor
    return None


# ---------------------------------------------------------------- streams

HOLD_EVENT = json.dumps({"id": "chatcmpl-hold", "object": "chat.completion.chunk", "created": 1, "model": "gpt-hold",
                         "choices": [{"index": 0, "delta": {"role": "assistant", "content": "p"},
                                      "finish_reason": None}]})


async def hold_upstream(port_box, ready, stop):
    """Answers each POST with an event-stream head and one chunk, then holds
    the connection until the peer closes it or the run ends."""
    async def serve(reader, writer):
        try:
            head = await reader.readuntil(b"\r\n\r\n")
            length = 0
            for line in head.split(b"\r\n"):
                if line.lower().startswith(b"content-length:"):
                    length = int(line.split(b":")[1])
            if length:
                await reader.readexactly(length)
            writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                         b"Transfer-Encoding: chunked\r\n\r\n")
            frame = ("data: %s\n\n" % HOLD_EVENT).encode()
            writer.write(b"%x\r\n%s\r\n" % (len(frame), frame))
            await writer.drain()
            await reader.read()  # until the proxy closes it
        except (asyncio.IncompleteReadError, ConnectionError):
            pass
        finally:
            writer.close()

    server = await asyncio.start_server(serve, "127.0.0.1", 0, backlog=4096)
    port_box.append(server.sockets[0].getsockname()[1])
    ready.set()
    async with server:
        await stop.wait()


async def open_streams(port, route, count, seconds):
    body = json.dumps({"model": "claude-hold", "max_tokens": 16, "stream": True,
                       "messages": [{"role": "user", "content": "hold"}]}).encode()
    head = ("POST %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: application/json\r\n"
            "anthropic-version: 2023-06-01\r\nx-api-key: sk-client-placeholder\r\nContent-Length: %d\r\n\r\n"
            % (route, port, len(body))).encode()
    streams = []
    first_bytes = 0

    async def one():
        nonlocal first_bytes
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
        writer.write(head + body)
        await writer.drain()
        data = await asyncio.wait_for(reader.read(4096), seconds)
        if data.startswith(b"HTTP/1.1 200"):
            first_bytes += 1
        streams.append(writer)

    sem = asyncio.Semaphore(100)

    async def limited():
        async with sem:
            try:
                await one()
            except (OSError, asyncio.TimeoutError):
                pass

    await asyncio.gather(*(limited() for _ in range(count)))
    return streams, first_bytes


def measure_streams(pid, port, route, count):
    async def run():
        streams, ok = await open_streams(port, route, count, 30)
        await asyncio.sleep(1.0)
        rss = rss_kb(pid)
        for w in streams:
            w.close()
        return ok, rss
    return asyncio.run(run())


# ---------------------------------------------------------------- main

def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--route", default="/v1/messages")
    args = parser.parse_args()
    for tool in ("wrk", "nginx", "taskset"):
        if not shutil.which(tool):
            sys.exit("%s is not installed (scripts/install-deps --bench installs it)" % tool)
    velmora = os.path.join(os.path.abspath(args.build), "velmora")
    connections = [int(c) for c in os.environ.get("CONNECTIONS", "16 256").split()]
    duration = int(os.environ.get("DURATION", "10"))
    workers = int(os.environ.get("WORKERS", "2"))
    server_cpus = os.environ.get("SERVER_CPUS", "0-1")
    client_cpus = os.environ.get("CLIENT_CPUS", "2-3")
    upstream_cpus = os.environ.get("UPSTREAM_CPUS", "4-5")
    stream_count = int(os.environ.get("STREAMS", "1000"))
    # Both ends of every stream are sockets of this process or the program.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    work = tempfile.mkdtemp(prefix="velmora-proxy-bench.")
    procs = Processes()
    host = None
    stop_hold = None
    try:
        upstream_port = free_port()
        # Each answer with an id of its own, as a real upstream's: the request
        # log keys its rows by it.
        reply = CHAT_REPLY.replace('"chatcmpl-bench"', '"chatcmpl-$request_id"')
        folder, conf = nginx_conf(work, "upstream", 2, upstream_port,
                                  "      default_type application/json;\n      return 200 '%s';" % reply)
        procs.start(["taskset", "-c", upstream_cpus, "nginx", "-c", conf, "-p", folder])
        nginx_port = free_port()
        folder, conf = nginx_conf(work, "proxy", workers, nginx_port,
                                  "      proxy_pass http://127.0.0.1:%d;" % upstream_port)
        nginx_proxy = procs.start(["taskset", "-c", server_cpus, "nginx", "-c", conf, "-p", folder])
        wait_port(upstream_port)
        wait_port(nginx_port)

        # The hold upstream for the streams, on a thread of its own.
        port_box, ready = [], threading.Event()
        loop = asyncio.new_event_loop()
        stop_hold = asyncio.Event()

        def hold_thread():
            asyncio.set_event_loop(loop)
            loop.run_until_complete(hold_upstream(port_box, ready, stop_hold))
        holder = threading.Thread(target=hold_thread, daemon=True)
        holder.start()
        ready.wait(10)
        hold_port = port_box[0]

        # The provider commands add managed providers only: the gateway
        # address is the upstream's.
        gateway = "http://127.0.0.1:%d" % upstream_port
        host = VelmoraHost(velmora, os.path.join(work, "velmora"), {"VELMORA_GATEWAY_URL": gateway})
        # Pinned beside the nginx proxy: the same cores for both.
        subprocess.run(["taskset", "-a", "-p", "-c", server_cpus, str(host.process.pid)], check=True,
                       capture_output=True)
        provider = {"id": "velmora-claude-bench", "name": "bench", "meta": {
            "apiFormat": "openai_chat",
            "velmora": {"userId": "u", "workspaceId": "w", "workspaceType": "personal", "apiKeyId": "bench"}},
            "settingsConfig": {"env": {"ANTHROPIC_BASE_URL": gateway, "ANTHROPIC_AUTH_TOKEN": "sk-bench",
                                       "ANTHROPIC_MODEL": BENCH_MODEL}}}
        host.invoke("add_provider", {"app": "claude", "provider": provider, "addToLive": False})
        host.invoke("switch_provider", {"app": "claude", "id": provider["id"]})
        enabled = host.sql("SELECT enable_logging FROM proxy_config WHERE app_type = 'claude'")
        proxy_port = host.start_proxy()
        time.sleep(1.0)
        idle = rss_kb(host.process.pid)

        # Sanity: one request each way gives a 200 before any load.
        for port, name in ((upstream_port, "upstream"), (nginx_port, "nginx"), (proxy_port, "velmora")):
            check = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-X", "POST",
                                    "-H", "content-type: application/json", "-H", "anthropic-version: 2023-06-01",
                                    "--data", REQUEST, "http://127.0.0.1:%d%s" % (port, args.route)],
                                   capture_output=True, text=True, timeout=30)
            if check.stdout != "200":
                sys.exit("%s answered %s on %s\n%s" % (name, check.stdout, args.route, host.tail()))

        # The streams come first, on the program as it starts: after the load
        # runs, the heap they grew would hold them unseen. The provider points
        # at the holding upstream meanwhile (beside the program: the commands
        # keep a managed provider at the gateway); the program notices a
        # commit of another connection within a tenth of a second, and the
        # waits leave it ample time.
        def point_provider_at(url):
            settings = json.loads(json.dumps(provider["settingsConfig"]).replace(gateway, url))
            host.sql("UPDATE providers SET settings_config = ? WHERE id = ? AND app_type = 'claude'",
                     (json.dumps(settings), provider["id"]))
            time.sleep(0.5)
        point_provider_at("http://127.0.0.1:%d" % hold_port)
        before = rss_kb(host.process.pid)
        ok, with_streams = measure_streams(host.process.pid, proxy_port, args.route, stream_count)
        point_provider_at(gateway)
        time.sleep(1.0)

        print("route %s, provider Anthropic -> Chat Completions, usage logging %s; %d s per run; "
              "server cpus %s (nginx %d workers), wrk cpus %s, upstream cpus %s"
              % (args.route, "on" if enabled and enabled[0][0] else "off", duration, server_cpus, workers,
                 client_cpus, upstream_cpus))
        def log_rows():
            return host.sql("SELECT COUNT(*) FROM proxy_request_logs")[0][0]
        written = 0
        results = {}
        # The processes whose threads serve each proxy's runs.
        servers = {"nginx": children(nginx_proxy.pid), "velmora": [host.process.pid]}
        for c in connections:
            # An empty log for each count (see above); the program's own
            # sums notice the other connection's commit and follow it.
            host.sql("DELETE FROM proxy_request_logs")
            time.sleep(0.5)
            for name, port in (("direct", upstream_port), ("nginx", nginx_port), ("velmora", proxy_port),
                               ("nginx2", nginx_port), ("velmora2", proxy_port)):
                server = servers.get(name.rstrip("2"))
                logged = ""
                if name.startswith("velmora"):
                    logged = "  log %dk rows" % (log_rows() // 1000)
                ticks = cpu_ticks(server) if server else 0
                r = wrk(client_cpus, c, duration, port, args.route, work)
                cpu = ""
                if server:
                    if name.startswith("velmora"):
                        # The request log's last batch of the run lands
                        # within its collecting interval.
                        time.sleep(0.3)
                    served = r["rps"] * duration
                    r["cpu_us"] = (cpu_ticks(server) - ticks) * 1e6 / os.sysconf("SC_CLK_TCK") / max(served, 1)
                    cpu = "  cpu %.0f us/req" % r["cpu_us"]
                if name == "velmora2":
                    written += log_rows()
                results[(c, name)] = r
                print("  c=%-4d %-9s %10.0f req/s  p50 %-9s p99 %-9s non-2xx %d  socket errors %d%s%s"
                      % (c, name, r["rps"], r["p50"], r["p99"], r["non2xx"], r["errors"], cpu, logged), flush=True)
            def mean(name, key, read=lambda v: v):
                # Each proxy's two runs of this connection count.
                return (read(results[(c, name)][key]) + read(results[(c, name + "2")][key])) / 2
            nginx, vel = mean("nginx", "rps"), mean("velmora", "rps")
            direct = millis(results[(c, "direct")]["p50"])
            cpu_nginx, cpu_vel = mean("nginx", "cpu_us"), mean("velmora", "cpu_us")
            print("  c=%-4d velmora/nginx %.2fx; added p50 over direct: velmora %.2f ms, nginx %.2f ms; "
                  "CPU per request nginx/velmora %.2fx"
                  % (c, vel / nginx if nginx else 0, mean("velmora", "p50", millis) - direct,
                     mean("nginx", "p50", millis) - direct, cpu_nginx / cpu_vel if cpu_vel else 0))
        print("request-log rows written during the runs: %d" % written)
        loaded = rss_kb(host.process.pid)
        print("RSS: idle %.1f MB after start; %d of %d streams open: %.1f MB, %.1f KB per stream; "
              "%.1f MB after the load runs" % (idle / 1024, ok, stream_count, with_streams / 1024,
                                               (with_streams - before) / max(ok, 1), loaded / 1024))
    finally:
        if host:
            host.stop()
        if stop_hold:
            try:
                loop.call_soon_threadsafe(stop_hold.set)
            except RuntimeError:
                pass
        procs.stop_all()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
