#!/bin/sh
# pelorin-cli against a third-party ISP client (avrdude's ft232r programmer
# over libftdi1, with the board's wiring) on the same virtual USB bus, each
# operation of each in turn, in interleaved series; one line a run with the
# wall time of the whole process inside pelorin-usb-board (the bus's start
# and end are not counted).
#   bench/isp_client_compare.sh BUILD [SERIES]
set -eu
build=$(cd "$1" && pwd)
series=${2:-3}
cli="$build/cli/pelorin-cli"
bus="$build/usbbus/pelorin-usb-board"
work=$(mktemp -d /tmp/pelorin-isp-compare.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The board's wiring: MOSI D7, SCK D6, MISO D5, RESET D3.
cat >board.conf <<'EOF'
programmer parent "ft232r"
    id    = "pelorin-board";
    desc  = "FT232R with MOSI D7, SCK D6, MISO D5, RESET D3";
    reset = 3;
    sck   = 6;
    sdo   = 7;
    sdi   = 5;
;
EOF
avr="avrdude -C +$work/board.conf -c pelorin-board -p m1284p -q -q"

# A full image (word 0 "rjmp .-2", so the released board loops), 4 KiB of
# EEPROM, and the two-page echo program.
python3 - <<'EOF'
import random
random.seed(4711)
flash = bytearray(random.getrandbits(8) for _ in range(131072))
flash[0:2] = b"\xff\xcf"
open("full.bin", "wb").write(flash)
open("e.bin", "wb").write(bytes((i * 7 + 3) & 0xFF for i in range(4096)))
EOF
srec_cat full.bin -binary -o full.hex -intel -obs 16
srec_cat e.bin -binary -o e.hex -intel -obs 16
cp "$build/examples/echo.hex" echo.hex

# One run of `what` (a shell command line) on the board in DIR: its seconds.
run() {
  dir=$1
  shift
  "$bus" "$dir" -- /bin/sh -c "
    start=\$(date +%s.%N)
    $* >/dev/null 2>run.err || { cat run.err >&2; exit 1; }
    end=\$(date +%s.%N)
    echo \"\$end - \$start\" | bc" 2>&1
}

printf '%-34s %10s %10s\n' operation pelorin avrdude
for s in $(seq "$series"); do
  rm -rf p a
  # Each board starts with the image and the EEPROM in place for the reads.
  run p "$cli -q flash full.hex --fast && $cli -q eeprom write e.bin" >/dev/null
  run a "$cli -q flash full.hex --fast && $cli -q eeprom write e.bin" >/dev/null
  while IFS='|' read -r name ours theirs; do
    p=$(run p "$ours")
    a=$(run a "$theirs")
    printf '%-34s %10s %10s  (series %s)\n' "$name" "$p" "$a" "$s"
  done <<EOF
flash --fast 128 KiB, no read-back|$cli -q flash full.hex --fast --no-verify|$avr -D -e -V -U flash:w:full.hex:i
verify 128 KiB|$cli -q verify full.hex|$avr -U flash:v:full.hex:i
read 128 KiB|$cli -q read out.hex|$avr -U flash:r:out2.hex:i
eeprom write --verify 4 KiB|$cli -q eeprom write e.hex --verify|$avr -U eeprom:w:e.hex:i
eeprom read 4 KiB|$cli -q eeprom read back.hex|$avr -U eeprom:r:back2.hex:i
fuses set --low 0xEF --verify|$cli -q fuses set --low 0xEF --verify|$avr -U lfuse:w:0xEF:m
info|$cli -q info|$avr -U lfuse:r:-:h -U hfuse:r:-:h -U efuse:r:-:h -U lock:r:-:h
flash --fast --verify echo.hex|$cli -q flash echo.hex --fast --verify|$avr -U flash:w:echo.hex:i
EOF
done
