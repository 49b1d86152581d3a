#!/usr/bin/env bash
# Whole-process start-up time of `rizevev config get project` (the path every
# kubectl credential call pays for) beside /bin/true, as medians over many runs.
# Usage: bench/startup.sh [path/to/rizevev]
set -euo pipefail
bin=${1:-build/rizevev}
[ -x "$bin" ] || { echo "no executable at $bin (build first)" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is missing (scripts/install-deps.sh)" >&2; exit 1; }

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export HOME=$dir RIZEVEV_CONFIG_DIR=$dir/config RIZEVEV_CACHE_DIR=$dir/cache CI=true
"$bin" config set project proj-bench >/dev/null 2>&1

hyperfine -N --warmup 20 --runs 300 --export-json "$dir/result.json" \
  "$bin config get project" /bin/true >/dev/null

python3 - "$dir/result.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
ours, base = results[0]["median"] * 1000, results[1]["median"] * 1000
print(f"rizevev config get project: {ours:.2f} ms (median)")
print(f"/bin/true:                  {base:.2f} ms (median)")
print(f"ratio:                      {ours / base:.1f}x")
PY
