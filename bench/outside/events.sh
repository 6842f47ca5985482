#!/usr/bin/env bash
# Engine events into a listening page, measured from outside the program (events.mjs): the
# release build under Xvfb and a private session bus, driven through WebKitWebDriver, with a
# scratch home and the stand-in push engine. Not part of scripts/test.
#   cmake --preset release && cmake --build --preset release --target korvane
#   bench/outside/events.sh
# KORVANE_BINARY picks another build; KORVANE_BENCH_SECONDS the length of each paced flood (5);
# KORVANE_BENCH_RATES the offered rates, e.g. "40000" ("20000,40000,60000,0"; 0: unpaced).
exec "$(dirname "$0")/scene.sh" events
