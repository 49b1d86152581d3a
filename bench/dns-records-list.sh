#!/usr/bin/env bash
# Whole-process time, CPU and peak memory of the DNS commands against vesk-emulator on zones of
# 10 000 to 200 000 record sets: `dns records list` (table and -o json), `dns zones export`,
# and `dns zones import` (--dry-run, and --force into an empty zone).
# Limits: listing scales linearly (20 000 at most 2.2 times 10 000 in time; 200 000 at most
# 2.5 times 80 000 in client CPU) and stays under 100 MiB at 20 000 and 400 MiB at 200 000;
# every command succeeds and holds every record; the 100 000-record import applies in 10 s;
# -o json of 200 000 record sets takes at most 1.5 times the client CPU of the table.
# Usage: bench/dns-records-list.sh [path/to/vesk-emulator] [path/to/rizevev]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
emulator=${1:-$top/build/emulator/vesk-emulator}
bin=${2:-$top/build/rizevev}
command -v hyperfine >/dev/null || { echo "hyperfine is missing (scripts/install-deps.sh)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (scripts/install-deps.sh)" >&2; exit 1; }

. "$top/scripts/harness.sh"
require_executables "$emulator" "$bin"
scratch_dir
dir=$work

sizes=(80000 100000 200000)
python3 - "$dir" "${sizes[@]}" <<'PY'
import json, sys
out, sizes = sys.argv[1], [int(n) for n in sys.argv[2:]]
def address(i):
    return f"198.{18 + i // 62500}.{i // 250 % 250}.{i % 250 + 1}"
def zone(name, count):
    return {"name": name, "record_sets": [
        {"name": f"host-{i:06d}", "type": "A", "ttl": 300, "records": [address(i)]}
        for i in range(count)]}
zones = [zone("bench10k.test", 10000), zone("bench20k.test", 20000)]
zones += [zone(f"bench{n // 1000}k.test", n) for n in sizes]
zones += [{"name": f"import{n // 1000}k.test"} for n in sizes]
seed = {"organizations": [{"name": "Bench", "projects": [{
    "name": "Bench Project", "members": ["demo@example.test"], "zones": zones}]}]}
json.dump(seed, open(f"{out}/seed.json", "w"))
for n in sizes:
    with open(f"{out}/import{n // 1000}k.zone", "w") as f:
        f.write(f"$ORIGIN import{n // 1000}k.test.\n$TTL 300\n")
        f.writelines(f"host-{i:06d} A {address(i)}\n" for i in range(n))
PY

start_emulator "$emulator" "$dir" --seed "$dir/seed.json" || { echo "the emulator did not start" >&2; exit 1; }
private_home "$dir"
export CI=true
"$bin" auth login >/dev/null 2>&1
echo 1 | "$bin" dns zones list >/dev/null 2>&1  # the one project becomes the default

# Check the listing works before timing it.
rows=$("$bin" dns records list bench20k.test | grep -c 'host-')
[ "$rows" -eq 20000 ] || { echo "expected 20000 rows, got $rows" >&2; exit 1; }

hyperfine -N --warmup 2 --runs 10 --export-json "$dir/result.json" \
  "$bin dns records list bench10k.test" "$bin dns records list bench20k.test" >/dev/null

peak() {
  /usr/bin/time -v "$bin" dns records list "$1" 2>&1 >/dev/null |
    awk -F': ' '/Maximum resident set size/ { print $2 }'
}
peak10=$(peak bench10k.test)
peak20=$(peak bench20k.test)

# One run of a command under /usr/bin/time -v: a line "label status wall cpu peak records"
# (seconds, seconds, KiB) in measures, where records counts the `pattern` lines of its output.
measure() {
  local label=$1 pattern=$2
  shift 2
  local status=0
  /usr/bin/time -v -o "$dir/time" "$@" >"$dir/out" 2>"$dir/err" || status=$?
  awk -v label="$label" -v status="$status" -v records="$(grep -c -- "$pattern" "$dir/out" || true)" -F': ' '
    /Elapsed \(wall clock\)/ { n = split($2, t, ":"); wall = 0; for (i = 1; i <= n; i++) wall = wall * 60 + t[i] }
    /User time/ { cpu += $2 } /System time/ { cpu += $2 }
    /Maximum resident set size/ { peak = $2 }
    END { printf "%s %d %.2f %.2f %d %d\n", label, status, wall, cpu, peak, records }' "$dir/time" >>"$dir/measures"
  if [ "$status" -ne 0 ]; then echo "$label failed:" >&2; tail -n 3 "$dir/err" >&2; fi
}

for n in "${sizes[@]}"; do
  k=$((n / 1000))k
  measure "list-$k" 'host-' "$bin" dns records list "bench$k.test"
  measure "json-$k" '"name"' "$bin" dns records list "bench$k.test" -o json
  measure "export-$k" ' IN A ' "$bin" dns zones export "bench$k.test"
  measure "dry-run-$k" 'host-' "$bin" dns zones import "import$k.test" -f "$dir/import$k.zone" --dry-run
  measure "force-$k" 'host-' "$bin" dns zones import "import$k.test" -f "$dir/import$k.zone" --force
  measure "imported-$k" 'host-' "$bin" dns records list "import$k.test"
done

python3 - "$dir/result.json" "$peak10" "$peak20" "$dir/measures" "${sizes[@]}" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
t10, t20 = results[0]["median"] * 1000, results[1]["median"] * 1000
p10, p20 = int(sys.argv[2]) / 1024, int(sys.argv[3]) / 1024
print(f"dns records list, 10 000 record sets: {t10:8.1f} ms (median)  peak {p10:6.1f} MiB")
print(f"dns records list, 20 000 record sets: {t20:8.1f} ms (median)  peak {p20:6.1f} MiB")
ratio = t20 / t10
print(f"time ratio 20 000 / 10 000:           {ratio:8.2f}   (limit 2.2)")
ok = ratio <= 2.2 and p20 < 100

m = {}
for line in open(sys.argv[4]):
    label, status, wall, cpu, peak, records = line.split()
    m[label] = dict(status=int(status), wall=float(wall), cpu=float(cpu), peak=int(peak) / 1024,
                    records=int(records))
sizes = [int(n) for n in sys.argv[5:]]
names = {"list": "records list", "json": "records list -o json", "export": "zones export",
         "dry-run": "zones import --dry-run", "force": "zones import --force",
         "imported": "records list (imported)"}
print(f"\n{'command':27} {'sets':>7} {'wall s':>7} {'CPU s':>7} {'peak MiB':>9} {'records':>8}")
for n in sizes:
    for step, name in names.items():
        r = m[f"{step}-{n // 1000}k"]
        print(f"{name:27} {n:7d} {r['wall']:7.2f} {r['cpu']:7.2f} {r['peak']:9.1f} "
              f"{r['records']:8d}" + ("" if r["status"] == 0 else "  FAILED"))
        if r["status"] != 0 or r["records"] != n:
            ok = False
for step in ("list", "json", "export", "dry-run"):
    growth = m[f"{step}-200k"]["cpu"] / max(m[f"{step}-80k"]["cpu"], 0.01)
    limit = " (limit 2.5)" if step == "list" else ""
    print(f"client CPU 200 000 / 80 000, {names[step]:22}: {growth:5.2f}{limit}")
    if step == "list" and growth > 2.5:
        ok = False
json_ratio = m["json-200k"]["cpu"] / max(m["list-200k"]["cpu"], 0.01)
print(f"client CPU -o json / table at 200 000: {json_ratio:5.2f} (limit 1.5; wall "
      f"{m['json-200k']['wall'] / max(m['list-200k']['wall'], 0.01):.2f})")
if json_ratio > 1.5:
    ok = False
if m["list-200k"]["peak"] >= 400 or m["force-100k"]["wall"] >= 10:
    ok = False
print(f"peak of the 200 000 list: {m['list-200k']['peak']:.1f} MiB (limit 400); "
      f"100 000-record import applied in {m['force-100k']['wall']:.2f} s (limit 10)")
print("within limits" if ok else "OUTSIDE LIMITS")
sys.exit(0 if ok else 1)
PY
