#!/usr/bin/env bash
# The dashboard settling over a push history of 100,000 entries in the real program, measured
# from outside (dashboard.mjs): at the start and when opened again, with the longest frame; then
# the figures' own time over such a list (bench/web/dashboard_figures.bench.ts) as the reference.
# Not part of scripts/test.
#   cmake --preset release && cmake --build --preset release --target korvane
#   bench/outside/dashboard.sh
# KORVANE_BINARY picks another build; KORVANE_BENCH_ENTRIES the length of the history (100000),
# KORVANE_BENCH_ROUNDS how often the dashboard is opened again (5).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
"$here/bench/outside/scene.sh" dashboard
echo "the reference, the figures alone over 100,000 entries (vitest bench, mean of each run):"
cd "$here/web" && npx vitest bench --run dashboard_figures 2>&1 | grep -E '· (all figures|one loop)' |
  awk '{ name = $0; sub(/^ *· /, "", name); sub(/ +[0-9].*$/, "", name); printf "  %s: %s ms\n", name, $(NF-6) }'
