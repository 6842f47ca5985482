#!/usr/bin/env bash
# Launch and idle figures of korvane beside the floor program (see launch_idle.py), under an X
# server and a session bus of their own. Builds nothing. Example, after a release build:
#   bench/outside/launch_idle.sh build/release/korvane build/release/bench/floor/korvane_floor
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec xvfb-run -a -s "-screen 0 1920x1200x24" \
  dbus-run-session -- python3 "$here/launch_idle.py" "$@"
