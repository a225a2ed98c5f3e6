#!/usr/bin/env bash
# pelorin-cli.exe's texts under Wine speak of Windows: every failure row's
# output is free of Linux tools, paths and names (lsusb, /dev/, the virtual
# board's variable, signal names, man page sections); the no-adapter hint
# names Device Manager and FTDI's driver; adapters lists serial number, COM
# port and description; "/?" gives the help; a choice
# usb:BBB/DDD is refused with the reason Windows has.
#   windows_texts_test.sh CLI_EXE ADAPTER_DIR HEX_FILE
set -euo pipefail
cli=$1
adapter_dir=$2
hex=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WINEDEBUG=-all
failures=0
windows_path() { local p=${1//\//\\}; echo "Z:$p"; }
check() {  # WHAT CONDITION...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
# NAME BOARD_OPTIONS (or "-" for none) ARGS...: the row's output in $work/NAME.
row() {
  local name=$1 board=$2
  shift 2
  set +e
  if [ "$board" = - ]; then
    (cd "$adapter_dir" && env -u PELORIN_TEST_ADAPTER wine "$cli" "$@" >"$work/$name" 2>&1)
  else
    (cd "$adapter_dir" && PELORIN_TEST_ADAPTER="$(windows_path "$work/board-$name")$board" \
      wine "$cli" "$@" >"$work/$name" 2>&1)
  fi
  echo "exit $?" >>"$work/$name"
  set -e
  for word in lsusb /dev/ PELORIN_BOARD=virtual SIGINT SIGTERM SIGHUP "(1)" udev "install the package"; do
    check "$name: no '$word'" bash -c '! grep -qF -- "$1" "$2"' _ "$word" "$work/$name"
  done
}
cp "$hex" "$work/in.hex"
in=$(windows_path "$work/in.hex")
row no-adapter-fuses - fuses bootloader16
check "no adapter: Device Manager named" grep -q "Device Manager" "$work/no-adapter-fuses"
check "no adapter: FTDI's driver named" grep -q "FTDI's D2XX driver" "$work/no-adapter-fuses"
row no-adapter-flash - flash "$in"
row no-adapter-info - info
row no-adapter-read - read "$(windows_path "$work/out.hex")"
row no-adapter-adapters - adapters
row unplugged-fuses ,fast,unplugged fuses bootloader16
row unplug-mid-flash ,fast,unplug-after=40 flash "$in"
row missing-file ,fast flash "$(windows_path "$work/missing.hex")"
row adapters ,fast adapters
check "adapters: serial number, COM port and description" \
  grep -q "^serial:PLR00001 0403:6001 COM3 FTDI FT232R USB UART" "$work/adapters"
row help - --help
row slash-help - /?
check "/? gives the help" grep -q "^usage: pelorin-cli COMMAND" "$work/slash-help"
check "/? exits 0" grep -qx "exit 0" "$work/slash-help"
row flash-slash-help - flash /?
check "flash /? gives its help" grep -q "^usage: pelorin-cli flash" "$work/flash-slash-help"
row help-flash - help flash
row unknown - frobnicate
set +e
(cd "$adapter_dir" && PELORIN_ADAPTER=usb:001/002 PELORIN_TEST_ADAPTER="$(windows_path "$work/b"),fast" \
  wine "$cli" info >"$work/usb-choice" 2>&1)
echo "exit $?" >>"$work/usb-choice"
set -e
check "usb: refused, exit 2" grep -qx "exit 2" "$work/usb-choice"
check "usb: refused with Windows's reason" grep -q "names no USB bus or address" "$work/usb-choice"
[ "$failures" = 0 ] || { echo "$failures failed"; exit 1; }
