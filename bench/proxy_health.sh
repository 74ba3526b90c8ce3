#!/usr/bin/env bash
# Requests per second and latency of the proxy's /health over keep-alive
# connections, beside nginx answering a fixed body, in the same run and on
# the same cores. Loopback only; every run is bounded in time.
#
#   bench/proxy_health.sh [BUILD_DIR]
# Environment: THREADS (server threads and nginx workers, default 2),
# CONNECTIONS (default 64), DURATION (seconds, default 10),
# SERVER_CPUS / CLIENT_CPUS (taskset lists, default 0-1 and 2-3).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-$root/build}
threads=${THREADS:-2}
connections=${CONNECTIONS:-64}
duration=${DURATION:-10}
server_cpus=${SERVER_CPUS:-0-1}
client_cpus=${CLIENT_CPUS:-2-3}

"$root/scripts/install-deps" --bench
cmake --build "$build" --target velmora_proxy_health_server -j3 >/dev/null

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# nginx with the same number of workers, a fixed JSON answer, no logging.
nginx_port=$(free_port)
mkdir -p "$work/nginx"
cat > "$work/nginx.conf" <<CONF
worker_processes $threads;
pid $work/nginx.pid;
error_log $work/nginx/error.log crit;
daemon off;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$nginx_port;
    location = /health {
      default_type application/json;
      return 200 '{"status":"healthy","timestamp":"2026-01-01T00:00:00.000000000Z"}';
    }
  }
}
CONF
taskset -c "$server_cpus" nginx -c "$work/nginx.conf" -p "$work" &
pids+=($!)

proxy_port=$(free_port)
mkfifo "$work/stdin"
taskset -c "$server_cpus" "$build/bench/velmora_proxy_health_server" "$proxy_port" "$threads" < "$work/stdin" > "$work/proxy.out" &
pids+=($!)
exec 3> "$work/stdin"

for _ in $(seq 50); do
  if curl -fsS "http://127.0.0.1:$nginx_port/health" >/dev/null 2>&1 && curl -fsS "http://127.0.0.1:$proxy_port/health" >/dev/null 2>&1; then break; fi
  sleep 0.1
done

run() {
  taskset -c "$client_cpus" wrk -t 2 -c "$connections" -d "${duration}s" --latency "http://127.0.0.1:$1/health" > "$work/$2.wrk"
  local rps p50 p99
  rps=$(awk '/^Requests\/sec:/ {print $2}' "$work/$2.wrk")
  p50=$(awk '$1 == "50%" {print $2}' "$work/$2.wrk")
  p99=$(awk '$1 == "99%" {print $2}' "$work/$2.wrk")
  printf '%-8s %12s req/s   p50 %8s   p99 %8s\n' "$2" "$rps" "$p50" "$p99"
  echo "$rps" > "$work/$2.rps"
}

echo "threads=$threads connections=$connections duration=${duration}s server cpus=$server_cpus client cpus=$client_cpus"
run "$nginx_port" nginx
run "$proxy_port" velmora
run "$nginx_port" nginx2
run "$proxy_port" velmora2
python3 - "$work" <<'PY'
import sys
w = sys.argv[1]
read = lambda n: float(open(f"{w}/{n}.rps").read())
nginx = (read("nginx") + read("nginx2")) / 2
velmora = (read("velmora") + read("velmora2")) / 2
print(f"velmora / nginx: {velmora / nginx:.2f}x (mean of two rounds each)")
PY
exec 3>&-
