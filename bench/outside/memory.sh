#!/usr/bin/env bash
# The UI process's resident memory under floods of large engine events, measured from outside
# the program (memory.mjs): 100 events of 1 MiB (peak at most 150 MB above the start) and 20 of
# 10 MB (back within 50 MB of the start), in the release build under Xvfb and a private session
# bus, with a scratch home and the stand-in push engine. Not part of scripts/test.
#   cmake --preset release && cmake --build --preset release --target korvane
#   bench/outside/memory.sh
# KORVANE_BINARY picks another build; KORVANE_BENCH_SETTLE_SECONDS how long memory may take to
# come back after a flood (20).
exec "$(dirname "$0")/scene.sh" memory
