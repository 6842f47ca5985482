#!/usr/bin/env bash
# A 100 KB Markdown answer in the chat of the real program, measured from outside (answer.mjs):
# from the answer's arrival until it stands whole, the longest frame meanwhile, against the same
# text rendered plainly in the same page. Not part of scripts/test.
#   cmake --preset release && cmake --build --preset release --target korvane
#   bench/outside/answer.sh
# KORVANE_BINARY picks another build; KORVANE_BENCH_ANSWER_KB the answer's size (100),
# KORVANE_BENCH_ROUNDS the rounds of each (5).
exec "$(dirname "$0")/scene.sh" answer
