#!/usr/bin/env bash
# The floor check itself, on a small tree with one include up a floor and a cycle of three
# folders: it must fail and name exactly those includes.
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
tree="$here/tests/fixtures/floors"
out=$("$here/scripts/check-floors" "$tree")
rc=$?
if [ "$rc" -ne 1 ]; then
  echo "expected exit code 1, got $rc"
  exit 1
fi
diff <(printf '%s\n' "$out") "$tree/expected.txt"
