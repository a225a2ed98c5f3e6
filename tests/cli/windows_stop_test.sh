#!/usr/bin/env bash
# Ctrl+C during a flash: SIGINT to the Wine process reaches pelorin-cli.exe's
# console handler, the command stops at its next burst, releases the board
# (events.log ends with "release") and the program exits with 130, as the
# Linux build does.
#   windows_stop_test.sh CLI_EXE ADAPTER_DIR
set -euo pipefail
win_cli=$1
adapter_dir=$2
export WINEDEBUG=-all
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
windows_path() { local p=${1//\//\\}; echo "Z:$p"; }

# One byte in each of 24 pages: long enough on a board that keeps the
# adapter's pace.
for page in $(seq 0 23); do
  printf ':01%04X0000%02X\r\n' $((page * 256 & 0xFFFF)) $(((0x100 - 1 - page) & 0xFF))
done >"$work/pages.hex"
printf ':00000001FF\r\n' >>"$work/pages.hex"

cd "$adapter_dir"
PELORIN_TEST_ADAPTER="$(windows_path "$work/board")" \
  wine "$win_cli" flash "$(windows_path "$work/pages.hex")" >"$work/out" 2>"$work/err" &
program=$!
for _ in $(seq 600); do
  grep -q '^page 0x0000$' "$work/board/events.log" 2>/dev/null && break
  sleep 0.05
done
kill -INT "$program"
set +e
wait "$program"
status=$?
set -e

failures=0
check() {  # WHAT CONDITION...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
check "exit status 130 (got $status)" test "$status" -eq 130
check "the result field's texts" test "$(tr -d '\r' <"$work/out")" = "$(printf ' ........\n Fehler')"
check "events.log ends with the release" test "$(tail -n 1 "$work/board/events.log")" = release
check "stopped before the last page" bash -c "! grep -q '^page 0x1700$' '$work/board/events.log'"
[ "$failures" -eq 0 ] || { cat "$work/err" "$work/board/events.log"; exit 1; }
