#!/usr/bin/env bash
# A 200 000-record zone file imported into vesk-emulator (`dns zones import --force` into a new
# zone) against BIND's `named-compilezone -i local` of the same file, in one run, three times
# each; and the emulator's memory over those cycles (create, import, list, delete).
# Limits: the emulator's median CPU time for the import within 2 times BIND's (CPU, not wall:
# on a shared machine wall time measures the neighbours); the emulator's resident memory after
# the last delete within 64 MiB of what it was before the first import. The client's time,
# which mostly goes to the 200 000-row table it prints, is shown beside them.
# Usage: bench/dns-import.sh [path/to/vesk-emulator] [path/to/rizevev]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
emulator=${1:-$top/build/emulator/vesk-emulator}
bin=${2:-$top/build/rizevev}
# BIND's zone compiler, run only with -i local: its default checks look names up through the
# resolver.
compiler=$(command -v named-compilezone || echo /usr/sbin/named-compilezone) # -i local below
[ -x "$compiler" ] || { echo "BIND's zone compiler is missing (scripts/install-deps.sh)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (scripts/install-deps.sh)" >&2; exit 1; }

. "$top/scripts/harness.sh"
require_executables "$emulator" "$bin"
scratch_dir
dir=$work

zone=import200k.test
python3 - "$dir/zone" "$zone" <<'PY'
import sys
path, zone = sys.argv[1:]
with open(path, "w") as f:
    f.write(f"$ORIGIN {zone}.\n$TTL 300\n"
            f"@ IN SOA ns1.vesk.test. hostmaster.{zone}. 1 7200 3600 1209600 300\n"
            "@ IN NS ns1.vesk.test.\n@ IN NS ns2.vesk.test.\n")
    f.writelines(f"host-{i:06d} A 198.{18 + i // 62500}.{i // 250 % 250}.{i % 250 + 1}\n"
                 for i in range(200000))
PY

start_emulator "$emulator" "$dir" || { echo "the emulator did not start" >&2; exit 1; }
private_home "$dir"
export CI=true
"$bin" auth login >/dev/null 2>&1
echo 1 | "$bin" dns zones list >/dev/null 2>&1  # the one project becomes the default

rss() { awk '/^VmRSS/ { printf "%.1f", $2 / 1024 }' "/proc/$emulator_pid/status"; }
# The emulator's CPU seconds so far (user and system).
cpu() { awk -v hz="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15) / hz }' "/proc/$emulator_pid/stat"; }
# Runs a command under /usr/bin/time; prints "wall cpu" in seconds.
timed() {
  /usr/bin/time -f "%e %U %S" -o "$dir/time" "$@" >/dev/null 2>"$dir/err" || {
    echo "failed: $*" >&2
    tail -n 3 "$dir/err" >&2
    exit 1
  }
  awk '{ printf "%.2f %.2f", $1, $2 + $3 }' "$dir/time"
}

: >"$dir/measures"
echo "start $(rss)" >>"$dir/measures"
for cycle in 1 2 3; do
  bind=$(timed "$compiler" -i local -o /dev/null "$zone" "$dir/zone")
  echo "bind $bind" >>"$dir/measures"
  "$bin" dns zones create "$zone" --deletion-protection=false >/dev/null 2>&1
  before=$(cpu)
  imported=$(timed "$bin" dns zones import "$zone" -f "$dir/zone" --force)
  echo "import $imported $(cpu) $before" >>"$dir/measures"
  echo "imported $(rss)" >>"$dir/measures"
  rows=$("$bin" dns records list "$zone" | grep -c 'host-')
  [ "$rows" -eq 200000 ] || { echo "expected 200000 record sets, got $rows" >&2; exit 1; }
  echo "listed $(rss)" >>"$dir/measures"
  "$bin" dns zones delete "$zone" >/dev/null 2>&1
  echo "deleted $(rss)" >>"$dir/measures"
done

python3 - "$dir/measures" <<'PY'
import statistics, sys
bind, imports, rss = [], [], {}
for line in open(sys.argv[1]):
    kind, *values = line.split()
    if kind == "bind":
        bind.append([float(v) for v in values])
    elif kind == "import":
        wall, cpu, after, before = (float(v) for v in values)
        imports.append([wall, cpu, after - before])
    else:
        rss.setdefault(kind, []).append(float(values[0]))
median = statistics.median
bind_cpu = median(b[1] for b in bind)
emulator_cpu = median(i[2] for i in imports)
print(f"{'200 000 record sets':34} {'wall s':>7} {'CPU s':>7}   (median of {len(bind)})")
print(f"{'named-compilezone -i local':34} {median(b[0] for b in bind):7.2f} {bind_cpu:7.2f}")
print(f"{'dns zones import --force: client':34} {median(i[0] for i in imports):7.2f} "
      f"{median(i[1] for i in imports):7.2f}")
print(f"{'                          emulator':34} {'':7} {emulator_cpu:7.2f}")
ratio = emulator_cpu / bind_cpu
both = median(i[1] + i[2] for i in imports) / bind_cpu
print(f"emulator / named-compilezone -i local, CPU: {ratio:.2f} (limit 2)")
print(f"client and emulator / named-compilezone -i local, CPU: {both:.2f}")
print(f"\nemulator resident memory, MiB: start {rss['start'][0]:.1f}")
for n, (imported, listed, deleted) in enumerate(zip(rss["imported"], rss["listed"], rss["deleted"]), 1):
    print(f"  cycle {n}: imported {imported:7.1f}  listed {listed:7.1f}  zone deleted {deleted:7.1f}")
growth = rss["deleted"][-1] - rss["start"][0]
print(f"after the last delete: {growth:+.1f} MiB from the start (limit 64)")
ok = ratio <= 2 and growth <= 64
print("within limits" if ok else "OUTSIDE LIMITS")
sys.exit(0 if ok else 1)
PY
