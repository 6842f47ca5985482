#!/usr/bin/env bash
# A long push history in the real program, measured from outside (history.mjs): 100,000 entries
# with their text, the dashboard figures over them, `get_history` against the page's own parse of
# its answer (its time in the page, and the CPU time of all the program's processes for a first
# and a repeated call), the history view opened and scrolled. Not part of scripts/test.
#   cmake --preset release && cmake --build --preset release --target korvane
#   bench/outside/history.sh
# KORVANE_BINARY picks another build; KORVANE_BENCH_ENTRIES the length of the history (100000),
# KORVANE_BENCH_ROUNDS the repeated calls (7), KORVANE_BENCH_CPU_ROUNDS the calls of each kind whose
# CPU time is taken (5), KORVANE_BENCH_PERF_DIR a folder for perf recordings of one call more of
# each kind, KORVANE_BENCH_FAILED_EVERY every how many-th push failed (10).
exec "$(dirname "$0")/scene.sh" history
