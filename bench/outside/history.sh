#!/usr/bin/env bash
# A long push history in the real program, measured from outside (history.mjs): the release
# build under Xvfb and a private session bus, driven through WebKitWebDriver, with a scratch
# home. Not part of scripts/test.
#   cmake --preset release && cmake --build --preset release --target korvane
#   bench/outside/history.sh
# KORVANE_BINARY picks another build; KORVANE_BENCH_ENTRIES the length of the history (100000).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
binary=${KORVANE_BINARY:-$here/build/release/korvane}
if [ ! -x "$binary" ]; then
  echo "history: $binary is missing; build it first" >&2
  exit 1
fi
if [ ! -d "$here/tests/e2e/node_modules/webdriverio" ]; then
  echo "history: tests/e2e/node_modules is missing; run scripts/deps first" >&2
  exit 1
fi

tmp=$(mktemp -d)
cleanup() {
  local environ pid
  for environ in /proc/[0-9]*/environ; do
    if grep -qzx "HOME=$tmp/home" "$environ" 2>/dev/null; then
      pid=${environ#/proc/}
      kill -9 "${pid%/environ}" 2>/dev/null || true
    fi
  done
  rm -rf "$tmp"
}
trap cleanup EXIT
mkdir -p "$tmp/home" "$tmp/config" "$tmp/data" "$tmp/cache" "$tmp/state" "$tmp/runtime"
chmod 700 "$tmp/runtime"

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
env -i PATH="$PATH" LANG=C.UTF-8 NO_AT_BRIDGE=1 GTK_USE_PORTAL=0 \
  HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data" \
  XDG_CACHE_HOME="$tmp/cache" XDG_STATE_HOME="$tmp/state" XDG_RUNTIME_DIR="$tmp/runtime" \
  KORVANE_BINARY="$binary" KORVANE_BENCH_ENTRIES="${KORVANE_BENCH_ENTRIES:-100000}" KORVANE_BENCH_ROUNDS="${KORVANE_BENCH_ROUNDS:-7}" \
  VAVAZI_ZIRA_PYTHON=/usr/bin/python3 VAVAZI_ZIRA_SCRIPT="$here/tests/fixtures/engine/fake_engine.py" \
  KORVANE_SPEECH_PORT="$(free_port)" KORVANE_EMBED_PORT="$(free_port)" KORVANE_RERANK_PORT="$(free_port)" \
  KORVANE_MCP_HTTP_ROUTE_PROBE=127.0.0.1 \
  xvfb-run -a -s "-screen 0 1920x1200x24" \
  dbus-run-session -- node "$here/bench/outside/history.mjs" \
  2> >(grep -v -E 'dbus-daemon|portal|pw\.conf|SpiRegistry|RealtimeKit|PipeWire|Notifications|updater_config_for|stop_stale_server|^$' >&2)
