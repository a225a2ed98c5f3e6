#!/usr/bin/env bash
# Compares the command line's own cost with objcopy's, side by side in one
# run, as whole processes: the CPU time each process used (user + sys, from
# wait4) and its page faults, for
#   - `pelorin-cli image` against `objcopy -I ihex -O binary` on a full
#     128 KiB HEX file (8,192 data records of 16 bytes, CR LF, a segment
#     record at 64 KiB),
#   - the same two on a 1 KiB HEX file (64 records),
#   - `pelorin-cli --help` against `objcopy --help`.
# The pairs run alternately; it prints each side's median, their ratio and the
# median page faults.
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
for size in 131072 1024; do
  head -c $size /dev/urandom >"$work/$size.bin"
  "$objcopy" -I binary -O ihex "$work/$size.bin" "$work/$size.hex"
  records=$(grep -c '^:10' "$work/$size.hex")
  [ "$records" -eq $((size / 16)) ] ||
    { echo "expected $((size / 16)) records of 16 bytes, got $records" >&2; exit 1; }
  # Both must give the same image before their times mean anything.
  "$cli" image "$work/$size.hex" "$work/ours.bin" >/dev/null
  "$objcopy" -I ihex -O binary "$work/$size.hex" "$work/theirs.bin"
  cmp -s <(head -c $size "$work/ours.bin") "$work/$size.bin" &&
    cmp -s "$work/theirs.bin" "$work/$size.bin" || { echo "the two images differ" >&2; exit 1; }
done

python3 - "$runs" "$work" "$cli" "$objcopy" <<'PY'
import os, shutil, statistics, sys

runs, work, cli = int(sys.argv[1]), sys.argv[2], sys.argv[3]
objcopy = shutil.which(sys.argv[4]) or sys.argv[4]
pairs = [
    ("image 128 KiB", [cli, "image", f"{work}/131072.hex", f"{work}/ours.bin"],
     [objcopy, "-I", "ihex", "-O", "binary", f"{work}/131072.hex", f"{work}/theirs.bin"]),
    ("image 1 KiB", [cli, "image", f"{work}/1024.hex", f"{work}/ours.bin"],
     [objcopy, "-I", "ihex", "-O", "binary", f"{work}/1024.hex", f"{work}/theirs.bin"]),
    ("--help", [cli, "--help"], [objcopy, "--help"]),
]

def run(argv):
    """CPU seconds (user + sys) and page faults of one whole process."""
    # posix_spawn starts the child without copying this interpreter's memory,
    # so the child's times are the program's own.
    pid = os.posix_spawn(argv[0], argv, os.environ,
                         file_actions=[(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)])
    _, status, usage = os.wait4(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{argv[0]} failed")
    return usage.ru_utime + usage.ru_stime, usage.ru_minflt + usage.ru_majflt

samples = {name: ([], []) for name, _, _ in pairs}
for _ in range(runs):
    for name, ours, theirs in pairs:
        samples[name][0].append(run(ours))
        samples[name][1].append(run(theirs))

print(f"runs: {runs} of each, alternating; CPU time = user + sys of the whole process")
print(f"{'':15} {'pelorin-cli':>12} {'objcopy':>12} {'ratio':>6} {'faults':>7} {'objcopy':>8}")
for name, _, _ in pairs:
    ours, theirs = samples[name]
    cpu_ours = statistics.median(s[0] for s in ours)
    cpu_theirs = statistics.median(s[0] for s in theirs)
    faults_ours = statistics.median(s[1] for s in ours)
    faults_theirs = statistics.median(s[1] for s in theirs)
    print(f"{name:15} {cpu_ours * 1e3:9.3f} ms {cpu_theirs * 1e3:9.3f} ms {cpu_ours / cpu_theirs:6.2f}"
          f" {faults_ours:7.0f} {faults_theirs:8.0f}")
PY
