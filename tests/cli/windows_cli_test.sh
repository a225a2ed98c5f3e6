#!/usr/bin/env bash
# pelorin-cli.exe under Wine against the test adapter (ftd2xx.dll of the
# virtual board), each command beside the Linux build's pelorin-cli on the
# virtual board: equal output (line ends aside), equal flash.bin and
# fuses.txt, equal adapter calls; and the failure rows.
#   windows_cli_test.sh CLI_EXE ADAPTER_DIR LINUX_CLI
# Exits 77 (skipped) without a Linux build to compare with.
set -euo pipefail
win_cli=$1
adapter_dir=$2
linux_cli=${3:-}
[ -x "$linux_cli" ] || { echo "no Linux pelorin-cli to compare with"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
export WINEDEBUG=-all  # Wine's own messages would mix with the programs'

windows_path() { local p=${1//\//\\}; echo "Z:$p"; }
# One command on each build, on boards of their own: NAME OPTIONS ARGS...
# (quiet: the progress lines carry times, which differ from run to run).
both() {
  local name=$1 options=$2
  shift 2
  local args=(-q "$@") win_args=()
  for a in "${args[@]}"; do
    if [[ $a == /* ]]; then win_args+=("$(windows_path "$a")"); else win_args+=("$a"); fi
  done
  set +e
  PELORIN_BOARD="virtual:$work/linux/$name$options" PELORIN_ADAPTER_TRACE="$work/$name.linux.trace" \
    "$linux_cli" "${args[@]}" >"$work/$name.linux.out" 2>"$work/$name.linux.err"
  echo "exit $?" >>"$work/$name.linux.out"
  (cd "$adapter_dir" && PELORIN_TEST_ADAPTER="$(windows_path "$work/windows/$name")$options" \
    PELORIN_ADAPTER_TRACE="$(windows_path "$work/$name.windows.trace")" \
    wine "$win_cli" "${win_args[@]}" >"$work/$name.windows.out" 2>"$work/$name.windows.err")
  echo "exit $?" >>"$work/$name.windows.out"
  set -e
  same "$name: standard output" "$work/$name.linux.out" "$work/$name.windows.out" text
  same "$name: standard error" "$work/$name.linux.err" "$work/$name.windows.err" text
  if [ -e "$work/$name.linux.trace" ] || [ -e "$work/$name.windows.trace" ]; then
    same "$name: adapter calls" "$work/$name.linux.trace" "$work/$name.windows.trace"
  fi
}
same() {  # WHAT A B [text]: equal files (text: CR LF read as LF)
  local a=$2 b=$3
  if [ "${4:-}" = text ]; then
    tr -d '\r' <"$2" >"$2.lf" 2>/dev/null || : >"$2.lf"
    tr -d '\r' <"$3" >"$3.lf" 2>/dev/null || : >"$3.lf"
    a=$2.lf b=$3.lf
  fi
  if cmp -s "$a" "$b"; then
    echo "ok: $1"
  else
    echo "FAILED: $1"
    diff "$a" "$b" | head -5 || true
    failures=$((failures + 1))
  fi
}
same_board() {  # NAME: the two boards' files
  same "$1: flash.bin" "$work/linux/$1/flash.bin" "$work/windows/$1/flash.bin"
  same "$1: eeprom.bin" "$work/linux/$1/eeprom.bin" "$work/windows/$1/eeprom.bin"
  same "$1: fuses.txt" "$work/linux/$1/fuses.txt" "$work/windows/$1/fuses.txt"
}
copy_board() {  # FROM TO, on both sides
  for side in linux windows; do
    cp -r "$work/$side/$1" "$work/$side/$2"
    rm -f "$work/$side/$2/board.lock"
  done
}

# An avr-gcc program above 64 KiB.
printf '%s\n' '__attribute__((section(".fartable"), used)) const char far[300] = {1, 2, 3, [299] = 9};' \
  'int main(void) { for (;;) {} }' >"$work/far.c"
avr-gcc -mmcu=atmega1284p -Os -Wl,--section-start=.fartable=0x18010 "$work/far.c" -o "$work/far.elf"
avr-objcopy -O ihex -j .text -j .data -j .fartable "$work/far.elf" "$work/far.hex"
mkdir -p "$work/linux" "$work/windows"

both fuses ,fast fuses bootloader16
same_board fuses
copy_board fuses flash
both flash ,fast flash "$work/far.hex" --verify
same_board flash
copy_board flash info
both info ,fast info
copy_board flash verify
both verify ,fast verify "$work/far.hex"
both fast ,fast flash "$work/far.hex" --fast
same_board fast

# The chip's EEPROM, from an Intel HEX file and back, and the lock bits.
printf ':10000000000102030405060708090A0B0C0D0E0F78\r\n:00000001FF\r\n' >"$work/eeprom.hex"
copy_board flash eeprom
both eeprom ,fast eeprom write "$work/eeprom.hex" --verify
same_board eeprom
copy_board eeprom lock
both lock ,fast lock 2
same_board lock

# The failure rows: no adapter (beside the Linux build's real adapter path
# on an empty virtual USB bus, whose hint line it shares), the adapter
# pulled after a few opens.
usb_board=$(dirname "$linux_cli")/../usbbus/pelorin-usb-board
set +e
"$usb_board" "$work/linux/no-adapter,unplugged" -- "$linux_cli" fuses bootloader16 \
  >"$work/no-adapter.linux.out" 2>"$work/no-adapter.linux.err"
echo "exit $?" >>"$work/no-adapter.linux.out"
(cd "$adapter_dir" && PELORIN_TEST_ADAPTER="$(windows_path "$work/windows/no-adapter"),unplugged" \
  wine "$win_cli" fuses bootloader16 >"$work/no-adapter.windows.out" 2>"$work/no-adapter.windows.err")
echo "exit $?" >>"$work/no-adapter.windows.out"
set -e
same "no adapter: standard output" "$work/no-adapter.linux.out" "$work/no-adapter.windows.out" text
# The same lines, save the hint: on Windows it speaks of Windows
# (windows_texts_test.sh reads it).
head -n 1 "$work/no-adapter.linux.err" >"$work/no-adapter.linux.box"
head -n 1 "$work/no-adapter.windows.err" >"$work/no-adapter.windows.box"
same "no adapter: the box" "$work/no-adapter.linux.box" "$work/no-adapter.windows.box" text
same "no adapter: as many lines" <(wc -l <"$work/no-adapter.linux.err") \
  <(wc -l <"$work/no-adapter.windows.err")
both unplugged-mid-way ,fast,unplug-after=12 fuses bootloader16
same_board unplugged-mid-way
both unplugged-mid-flash ,fast,unplug-after=40 flash "$work/far.hex"
same_board unplugged-mid-flash

# Without the DLL: one line names the missing driver, then the adapter's box.
set +e
(cd "$work" && wine "$win_cli" fuses bootloader16 >"$work/no-dll.out" 2>"$work/no-dll.err")
status=$?
set -e
printf 'Fehler\r\nexit 1\n' >"$work/no-dll.expected.out"
echo "exit $status" >>"$work/no-dll.out"
same "no ftd2xx.dll: standard output" "$work/no-dll.expected.out" "$work/no-dll.out"
printf '%s\n' "ftd2xx.dll could not be loaded: the FTDI driver (D2XX) is not installed" \
  "FT_Open - Device not found..." \
  "pelorin-cli: the adapter call FT_Open failed (Device not found); the board was not touched, its fuses are unchanged; check that the board's USB cable is plugged in and that no other program holds the adapter" \
  >"$work/no-dll.expected.err"
same "no ftd2xx.dll: standard error" "$work/no-dll.expected.err" "$work/no-dll.err" text

# PELORIN_ADAPTER=serial:XXXX opens the adapter by its serial number
# (FT_OpenEx); another number finds no adapter.
for row in "PLR00001 0" "OTHER001 1"; do
  set -- $row
  set +e
  (cd "$adapter_dir" && PELORIN_ADAPTER="serial:$1" \
    PELORIN_TEST_ADAPTER="$(windows_path "$work/windows/by-serial"),fast" \
    wine "$win_cli" fuses bootloader16 >/dev/null 2>&1)
  status=$?
  set -e
  if [ "$status" -eq "$2" ]; then echo "ok: serial:$1 exits $2"; else
    echo "FAILED: serial:$1 exits $status, not $2"; failures=$((failures + 1)); fi
done

# The driver's device list: the test adapter, and none when it is unplugged.
for row in ",fast 0 serial:PLR00001" ",unplugged 1 no FTDI adapter"; do
  set -- $row
  set +e
  listed=$(cd "$adapter_dir" && PELORIN_TEST_ADAPTER="$(windows_path "$work/windows/list")$1" \
    wine "$win_cli" adapters 2>&1)
  status=$?
  set -e
  if [ "$status" -eq "$2" ] && [[ $listed == *"${*:3}"* ]]; then echo "ok: adapters$1"; else
    echo "FAILED: adapters$1 exits $status: $listed"; failures=$((failures + 1)); fi
done

# The commands without a board.
both listing "" listing "$work/far.hex"
both image "" image "$work/far.hex" "$work/far.bin"
"$linux_cli" image "$work/far.hex" "$work/far.linux.bin" >/dev/null
(cd "$adapter_dir" && wine "$win_cli" image "$(windows_path "$work/far.hex")" \
  "$(windows_path "$work/far.windows.bin")" >/dev/null)
same "image: the image file" "$work/far.linux.bin" "$work/far.windows.bin"

[ "$failures" -eq 0 ] && echo "every command as on Linux"
exit $(( failures > 0 ))
