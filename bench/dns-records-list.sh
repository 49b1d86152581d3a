#!/usr/bin/env bash
# Whole-process time and peak memory of `rizevev dns records list` against vesk-emulator
# seeded with one zone of 10 000 record sets and one of 20 000. Listing must scale
# linearly (20 000 at most 2.2 times 10 000) and stay under 100 MiB at 20 000.
# Usage: bench/dns-records-list.sh [path/to/vesk-emulator] [path/to/rizevev]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
emulator=${1:-$top/build/emulator/vesk-emulator}
bin=${2:-$top/build/rizevev}
for b in "$emulator" "$bin"; do
  [ -x "$b" ] || { echo "no executable at $b (build first)" >&2; exit 1; }
done
command -v hyperfine >/dev/null || { echo "hyperfine is missing (scripts/install-deps.sh)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (scripts/install-deps.sh)" >&2; exit 1; }

dir=$(mktemp -d)
emulator_pid=
cleanup() {
  if [ -n "$emulator_pid" ]; then kill "$emulator_pid" 2>/dev/null || true; wait "$emulator_pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT INT TERM

python3 - "$dir/seed.json" <<'PY'
import json, sys
def zone(name, count):
    return {"name": name, "record_sets": [
        {"name": f"host-{i:05d}", "type": "A", "ttl": 300,
         "records": [f"198.51.{i // 250 % 250}.{i % 250 + 1}"]} for i in range(count)]}
seed = {"organizations": [{"name": "Bench", "projects": [{
    "name": "Bench Project", "members": ["demo@example.test"],
    "zones": [zone("bench10k.test", 10000), zone("bench20k.test", 20000)]}]}]}
json.dump(seed, open(sys.argv[1], "w"))
PY

"$emulator" --api-port 0 --idp-port 0 --seed "$dir/seed.json" --env-file "$dir/env" >/dev/null 2>"$dir/emulator.log" &
emulator_pid=$!
for _ in $(seq 600); do
  [ -s "$dir/env" ] && break
  kill -0 "$emulator_pid" 2>/dev/null || { cat "$dir/emulator.log" >&2; exit 1; }
  sleep 0.1
done
[ -s "$dir/env" ] || { echo "the emulator did not start in time" >&2; exit 1; }
. "$dir/env"

mkdir -p "$dir/bin"
ln -s "$top/scripts/fake-browser" "$dir/bin/xdg-open"
export PATH="$dir/bin:$PATH" HOME=$dir RIZEVEV_CONFIG_DIR=$dir/config RIZEVEV_CACHE_DIR=$dir/cache CI=true
RIZEVEV_OIDC_PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
export RIZEVEV_OIDC_PORT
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

python3 - "$dir/result.json" "$peak10" "$peak20" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
t10, t20 = results[0]["median"] * 1000, results[1]["median"] * 1000
p10, p20 = int(sys.argv[2]) / 1024, int(sys.argv[3]) / 1024
print(f"dns records list, 10 000 record sets: {t10:8.1f} ms (median)  peak {p10:6.1f} MiB")
print(f"dns records list, 20 000 record sets: {t20:8.1f} ms (median)  peak {p20:6.1f} MiB")
ratio = t20 / t10
print(f"time ratio 20 000 / 10 000:           {ratio:8.2f}   (limit 2.2)")
ok = ratio <= 2.2 and p20 < 100
print("within limits" if ok else "OUTSIDE LIMITS")
sys.exit(0 if ok else 1)
PY
