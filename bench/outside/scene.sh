#!/usr/bin/env bash
# The scene of the outside benches: runs bench/outside/SCRIPT.mjs against the release build under
# Xvfb and a private session bus, driven through WebKitWebDriver (tests/e2e/harness.mjs), with a
# scratch home and the stand-in engine, whose brain is the file KORVANE_FAKE_BRAIN names (none until
# a script writes it). KORVANE_BINARY picks another build; every KORVANE_BENCH_* variable reaches
# the script. Not part of scripts/test.
#   scene.sh events|history|memory|brainlist|answer|dashboard|tour|repeat|soak
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
script="$here/bench/outside/${1:?usage: scene.sh events|history|memory|brainlist|answer|dashboard|tour|repeat|soak}.mjs"
binary=${KORVANE_BINARY:-$here/build/release/korvane}
if [ ! -x "$binary" ]; then
  echo "bench: $binary is missing; build it first" >&2
  exit 1
fi
if [ ! -d "$here/tests/e2e/node_modules/webdriverio" ]; then
  echo "bench: tests/e2e/node_modules is missing; run scripts/deps first" >&2
  exit 1
fi

tmp=$(mktemp -d)
# What the program started lives on in process groups of its own: end everything with this home.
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
mkdir -p "$tmp/home" "$tmp/config" "$tmp/data" "$tmp/cache" "$tmp/state" "$tmp/runtime" "$tmp/brain"
chmod 700 "$tmp/runtime"

bench_vars=()
# WebKit's and Mesa's drawing switches and glibc's allocator switches too, to compare them.
while IFS= read -r line; do bench_vars+=("$line"); done < <(env | grep -E '^(KORVANE_BENCH_|WEBKIT_|LIBGL_ALWAYS_SOFTWARE=|GALLIUM_DRIVER=|MALLOC_[A-Z_]+=|GLIBC_TUNABLES=)' || true)
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
# The stand-in engine reads its push options from push-mode at each start; a script may write it.
env -i PATH="$PATH" LANG=C.UTF-8 NO_AT_BRIDGE=1 GTK_USE_PORTAL=0 \
  HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data" \
  XDG_CACHE_HOME="$tmp/cache" XDG_STATE_HOME="$tmp/state" XDG_RUNTIME_DIR="$tmp/runtime" \
  KORVANE_BINARY="$binary" "${bench_vars[@]}" \
  VAVAZI_ZIRA_PYTHON=/usr/bin/python3 VAVAZI_ZIRA_SCRIPT="$here/tests/fixtures/engine/fake_engine.py" \
  KORVANE_FAKE_PUSH="@$tmp/push-mode" KORVANE_BENCH_PUSH_MODE="$tmp/push-mode" \
  KORVANE_FAKE_BRAIN="$tmp/brain/brain.json" \
  KORVANE_SPEECH_PORT="$(free_port)" KORVANE_EMBED_PORT="$(free_port)" KORVANE_RERANK_PORT="$(free_port)" \
  KORVANE_MCP_HTTP_ROUTE_PROBE=127.0.0.1 \
  xvfb-run -a -s "-screen 0 1920x1200x24" \
  dbus-run-session -- node "$script" \
  2> >(grep -v -E 'dbus-daemon|portal|pw\.conf|SpiRegistry|RealtimeKit|PipeWire|Notifications|updater_config_for|stop_stale_server|^$' >&2)
