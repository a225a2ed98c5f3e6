#!/usr/bin/env bash
# Times `pelorin-cli image` against `objcopy -I ihex -O binary` on the same
# full 128 KiB HEX file (8,192 data records of 16 bytes, CR LF, a segment
# record at 64 KiB), each as a whole process, alternating, and prints both
# medians and their ratio.
#   bench/image_vs_objcopy.sh [BUILD_DIR] [RUNS]      (OBJCOPY=... to choose the objcopy)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${2:-51}
cli=$build/cli/pelorin-cli
objcopy=${OBJCOPY:-objcopy}
[ -x "$cli" ] || { echo "no $cli: build first (ninja -C $build pelorin-cli)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 131072 /dev/urandom >"$work/flash.bin"
"$objcopy" -I binary -O ihex "$work/flash.bin" "$work/flash.hex"
records=$(grep -c '^:10' "$work/flash.hex")
[ "$records" -eq 8192 ] || { echo "expected 8192 records of 16 bytes, got $records" >&2; exit 1; }

# Both must give the same image before their times mean anything.
"$cli" image "$work/flash.hex" "$work/ours.bin" >/dev/null
"$objcopy" -I ihex -O binary "$work/flash.hex" "$work/theirs.bin"
cmp -s "$work/ours.bin" "$work/flash.bin" && cmp -s "$work/theirs.bin" "$work/flash.bin" ||
  { echo "the two images differ" >&2; exit 1; }

now_ns() { date +%s%N; }
: >"$work/ours.txt"
: >"$work/theirs.txt"
for ((i = 0; i < runs; i++)); do
  t0=$(now_ns)
  "$cli" image "$work/flash.hex" "$work/ours.bin" >/dev/null
  t1=$(now_ns)
  "$objcopy" -I ihex -O binary "$work/flash.hex" "$work/theirs.bin"
  t2=$(now_ns)
  echo $((t1 - t0)) >>"$work/ours.txt"
  echo $((t2 - t1)) >>"$work/theirs.txt"
done

median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ours=$(median "$work/ours.txt")
theirs=$(median "$work/theirs.txt")
awk -v o="$ours" -v t="$theirs" -v n="$runs" -v oc="$objcopy" 'BEGIN {
  printf "runs: %d each, file: 8192 records of 16 bytes\n", n
  printf "pelorin-cli image:            median %.2f ms\n", o / 1e6
  printf "%s -I ihex -O binary: median %.2f ms\n", oc, t / 1e6
  printf "ratio (pelorin-cli / objcopy): %.2f\n", o / t
}'
