#!/usr/bin/env bash
# scripts/link-handler, as scripts/run calls it: the entry it writes passes the desktop's
# validator, the desktop's launcher (GIO) hands the program exactly the words it was given, and
# xdg-open without a desktop environment starts it with the link.
# Usage: check_link_handler.sh SOURCE_DIR
set -euo pipefail
source=$(cd "$1" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

mkdir -p "$tmp/home" "$tmp/bin"
cat > "$tmp/bin/recorder" <<'SH'
#!/bin/sh
printf '%s\n' ${KORVANE_FAKE_BRAIN:+"$KORVANE_FAKE_BRAIN"} "$@" > "$RECORDER_LOG"
SH
chmod +x "$tmp/bin/recorder"
in_home() {
  env -i PATH=/usr/bin:/bin HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" \
    RECORDER_LOG="$tmp/log" DISPLAY=:0 "$@"
}
entry="$tmp/data/applications/de.talvik.korvane.desktop"

# Words with every kind of character the entry must quote or escape.
words=(env 'KORVANE_FAKE_BRAIN=/tmp/a b/brain.json' "$tmp/bin/recorder" '$HOME "quoted" `tick` back\slash 100%')
in_home "$source/scripts/link-handler" "${words[@]}"
desktop-file-validate "$entry" || fail "desktop-file-validate: $(grep '^Exec=' "$entry")"
rm -f "$tmp/log"
in_home gio launch "$entry" >/dev/null 2>&1 || fail "gio launch"
for _ in $(seq 3000); do [ -s "$tmp/log" ] && break; sleep 0.1; done
expected=$(printf '%s\n' '/tmp/a b/brain.json' '$HOME "quoted" `tick` back\slash 100%')
[ "$(cat "$tmp/log" 2>/dev/null)" = "$expected" ] ||
  fail "the launcher handed over: $(cat "$tmp/log" 2>/dev/null) (entry: $(grep '^Exec=' "$entry"))"

# The usual command line needs no quotes at all, which xdg-open's own reading of an entry needs.
in_home "$source/scripts/link-handler" env VAVAZI_ZIRA_PYTHON=python3 "$tmp/bin/recorder"
grep -qx "Exec=env VAVAZI_ZIRA_PYTHON=python3 $tmp/bin/recorder %u" "$entry" ||
  fail "quoted a plain command line: $(grep '^Exec=' "$entry")"
if command -v xdg-open >/dev/null 2>&1; then
  rm -f "$tmp/log"
  in_home xdg-open 'korvane://ask?q=test' || fail "xdg-open failed"
  for _ in $(seq 3000); do [ -s "$tmp/log" ] && break; sleep 0.1; done
  [ "$(cat "$tmp/log" 2>/dev/null)" = 'korvane://ask?q=test' ] ||
    fail "xdg-open handed over: $(cat "$tmp/log" 2>/dev/null)"
fi

[ "$failed" = 0 ] && echo "link handler: ok"
exit "$failed"
