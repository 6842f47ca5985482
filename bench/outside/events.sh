#!/usr/bin/env bash
# Engine events into a listening page, measured from outside the program (events.mjs): the
# release build under Xvfb and a private session bus, driven through WebKitWebDriver, with a
# scratch home and the stand-in push engine. Not part of scripts/test.
#   cmake --preset release && cmake --build --preset release --target korvane
#   bench/outside/events.sh
# KORVANE_BINARY picks another build; KORVANE_BENCH_SECONDS the length of each paced flood (5);
# KORVANE_BENCH_RATES the offered rates, e.g. "40000" ("20000,40000,60000,0"; 0: unpaced).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
binary=${KORVANE_BINARY:-$here/build/release/korvane}
if [ ! -x "$binary" ]; then
  echo "events: $binary is missing; build it first" >&2
  exit 1
fi
if [ ! -d "$here/tests/e2e/node_modules/webdriverio" ]; then
  echo "events: tests/e2e/node_modules is missing; run scripts/deps first" >&2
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
mkdir -p "$tmp/home" "$tmp/config" "$tmp/data" "$tmp/cache" "$tmp/state" "$tmp/runtime"
chmod 700 "$tmp/runtime"

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
# The stand-in engine reads its push options from push-mode at each start; events.mjs writes it.
env -i PATH="$PATH" LANG=C.UTF-8 NO_AT_BRIDGE=1 GTK_USE_PORTAL=0 \
  HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data" \
  XDG_CACHE_HOME="$tmp/cache" XDG_STATE_HOME="$tmp/state" XDG_RUNTIME_DIR="$tmp/runtime" \
  KORVANE_BINARY="$binary" KORVANE_BENCH_SECONDS="${KORVANE_BENCH_SECONDS:-5}" KORVANE_BENCH_RATES="${KORVANE_BENCH_RATES:-}" \
  VAVAZI_ZIRA_PYTHON=/usr/bin/python3 VAVAZI_ZIRA_SCRIPT="$here/tests/fixtures/engine/fake_engine.py" \
  KORVANE_FAKE_PUSH="@$tmp/push-mode" KORVANE_BENCH_PUSH_MODE="$tmp/push-mode" \
  KORVANE_SPEECH_PORT="$(free_port)" KORVANE_EMBED_PORT="$(free_port)" KORVANE_RERANK_PORT="$(free_port)" \
  xvfb-run -a -s "-screen 0 1920x1200x24" \
  dbus-run-session -- node "$here/bench/outside/events.mjs" \
  2> >(grep -v -E 'dbus-daemon|portal|pw\.conf|SpiRegistry|RealtimeKit|PipeWire|Notifications|updater_config_for|stop_stale_server|^$' >&2)
