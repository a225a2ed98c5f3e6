#!/usr/bin/env bash
# pelorin-cli.exe monitor under Wine, with COM3 on a Linux pseudo-terminal
# whose other side answers each byte b with b + 1 (serial/windows_com_test.py):
# standard input reaches the port, --until ends it with 0 once the answer is
# there and 1 after --timeout when it never is; --decimal shows the numbers.
#   windows_monitor_test.sh PELORIN_CLI_EXE PYTHON COM_SCRIPT
set -uo pipefail
cli=$1 python=$2 com=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
row() {  # EXPECTED_STATUS EXPECTED_OUTPUT ARGS...: one run
  local want=$1 shown=$2
  shift 2
  printf 'abc\n' | "$python" "$com" "$cli" monitor "$@" >"$work/out" 2>"$work/err"
  local status=$?
  if [ $status -ne "$want" ] || ! grep -qF -- "$shown" "$work/out"; then
    echo "FAILED: monitor $* gave status $status (expected $want) and:" >&2
    cat "$work/out" "$work/err" >&2
    failed=1
  fi
}
row 0 "bcd" --until bcd --timeout 5
row 0 "98 99 100 11 " --decimal --until $'\x0b' --timeout 5
row 1 "bcd" --until xyz --timeout 1
grep -q "'xyz' did not arrive within 1 s" "$work/err" || { cat "$work/err" >&2; failed=1; }
[ $failed -eq 0 ] && echo "windows_monitor_test: ok"
exit $failed
