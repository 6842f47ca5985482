#!/usr/bin/env bash
# The brain browser over a brain of 10,000 pages, measured from outside (brainlist.mjs): the list
# opened until its rows show, and typing in its filter, each against a plain reference of the same
# rows in the same run, with the longest frame and the page thread's CPU time; then the program's
# memory after three openings and for a minute after leaving the view. Not part of scripts/test.
#   cmake --preset release && cmake --build --preset release --target korvane
#   bench/outside/brainlist.sh
# KORVANE_BINARY picks another build; KORVANE_BENCH_PAGES the size of the brain (10000),
# KORVANE_BENCH_ROUNDS the rounds of each road (5), KORVANE_BENCH_OPENS the openings before memory is
# watched (3), KORVANE_BENCH_WATCH_SECONDS how long it is watched after leaving (60).
exec "$(dirname "$0")/scene.sh" brainlist
