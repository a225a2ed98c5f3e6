#!/usr/bin/env bash
# pelorin-cli.exe under Wine with file names beyond the ANSI code page: for
# each name of a table (ö in the file and in the folder, CJK, an emoji) the
# commands that read or write a file (image, read, flash, eeprom read) reach
# exactly that file, and a name that cannot be written is an error (exit 2)
# that leaves no other file behind.
#   windows_names_test.sh CLI_EXE ADAPTER_DIR HEX_FILE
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
run() {  # BOARD ARGS...: the command on the test adapter's board BOARD, in $work/files
  local board=$1
  shift
  (cd "$adapter_dir" && PELORIN_TEST_ADAPTER="$(windows_path "$work/$board"),fast" \
    wine "$cli" -q "$@" >"$work/out" 2>"$work/err") && status=0 || status=$?

}
# Every file below $work/files, one a line.
files() { (cd "$work/files" && find . -type f | LC_ALL=C sort); }

names=("Ausgabe ö.bin" "Prüfung/flash.bin" "固件.bin" "Prüfung/固件 😀.bin" "😀.bin")
for name in "${names[@]}"; do
  rm -rf "$work/files" && mkdir -p "$work/files/Prüfung"
  cp "$hex" "$work/files/in.hex"
  out=$(windows_path "$work/files/$name")
  run board-image image "$(windows_path "$work/files/in.hex")" "$out"
  check "image '$name': exit 0" [ "$status" = 0 ]
  check "image '$name': that file, 131072 bytes" [ "$(stat -c %s "$work/files/$name" 2>/dev/null)" = 131072 ]
  check "image '$name': no other file" [ "$(files)" = "$(printf './%s\n./in.hex\n' "$name" | LC_ALL=C sort)" ]
  rm -f "$work/files/$name"

  # The HEX file under the name, flashed; the board's flash read back to it.
  hex_name=${name%.bin}.hex
  cp "$hex" "$work/files/$hex_name"
  run board-$RANDOM flash "$(windows_path "$work/files/$hex_name")"
  check "flash '$hex_name': exit 0" [ "$status" = 0 ]
  board=board-read-$RANDOM
  run "$board" flash "$(windows_path "$work/files/$hex_name")"
  run "$board" read "$out" --format bin
  check "read '$name': exit 0" [ "$status" = 0 ]
  check "read '$name': the board's flash" cmp -s "$work/files/$name" "$work/$board/flash.bin"
  rm -f "$work/files/$name"
  run "$board" eeprom read "$out"
  check "eeprom read '$name': exit 0" [ "$status" = 0 ]
  check "eeprom read '$name': the board's EEPROM" cmp -s "$work/files/$name" "$work/$board/eeprom.bin"
  check "all of them: no other file" [ "$(files)" = "$(printf './%s\n./%s\n./in.hex\n' "$name" "$hex_name" | LC_ALL=C sort)" ]
done

# A folder that does not exist: an error for each command, and no file.
rm -rf "$work/files" && mkdir -p "$work/files"
cp "$hex" "$work/files/in.hex"
missing=$(windows_path "$work/files/Nicht da ö/固件.bin")
for command in "image $(windows_path "$work/files/in.hex")" "read" "eeprom read"; do
  read -r -a words <<<"$command"
  # shellcheck disable=SC2206
  args=("${words[@]}")
  [ "${words[0]}" = image ] && args=(image "$(windows_path "$work/files/in.hex")")
  run board-missing "${args[@]}" "$missing"
  check "${words[0]} into a missing folder: exit 2" [ "$status" = 2 ]
  check "${words[0]} into a missing folder: the name in the message" grep -q "Nicht da ö" "$work/err"
  check "${words[0]} into a missing folder: no file" [ "$(files)" = "./in.hex" ]
done
[ "$failures" = 0 ] || { echo "$failures failed"; exit 1; }
