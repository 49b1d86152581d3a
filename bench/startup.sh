#!/usr/bin/env bash
# Whole-process start-up time of the commands that must start near the cost of
# an empty process (kubectl's credential call, shell completion, help, the
# configuration commands, auth status, the release notice from the record) and of two
# network commands (`dns zones list`, an API call with a valid token, and
# get-token renewing its token) against vesk-emulator, measured in one
# hyperfine run beside /bin/true; prints each median and its ratio to /bin/true.
# Usage: bench/startup.sh [build-dir]   (default: build; it needs rizevev,
#        rizevev-release and emulator/vesk-emulator)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
bin=$build/rizevev release=$build/rizevev-release emulator=$build/emulator/vesk-emulator
command -v hyperfine >/dev/null || { echo "hyperfine is missing (scripts/install-deps.sh)" >&2; exit 1; }

. "$here/../scripts/harness.sh"
require_executables "$bin" "$release" "$emulator"
scratch_dir
dir=$work

start_emulator "$emulator" "$dir" || { echo "the emulator did not start" >&2; exit 1; }
idp=$RIZEVEV_OIDC_ISSUER
private_home "$dir"
# The release build checks for releases (hyperfine's /dev/null is a character
# device); a check made just now means no fetch, and none could reach anything.
unset CI RIZEVEV_NO_UPDATE_CHECK
export RIZEVEV_VERSION_MANIFEST_URL=http://127.0.0.1:9/version.json

# alice (the default account) has a valid token; demo, the seeded projects'
# member, lists zones; bob's tokens are born expired, so each of his get-token
# runs renews at the identity provider.
admin() { curl -fsS -d "" "$idp/admin/$1" >/dev/null; }
admin "user?email=alice@example.com"
"$bin" auth login >/dev/null 2>&1
admin "user?email=demo@example.test"
"$bin" auth login >/dev/null 2>&1
project=$("$bin" --account demo@example.test projects list -o json |
  python3 -c 'import json, sys; print(json.load(sys.stdin)[0]["id"])')
"$bin" --account demo@example.test --project-id "$project" dns zones create bench.example >/dev/null 2>&1
admin "user?email=bob@example.com"
admin "access-token-ttl?seconds=-60"
"$bin" auth login >/dev/null 2>&1
"$bin" config set project proj-bench >/dev/null 2>&1
printf '{"last_check":%d,"latest_version":"2026.01.1"}' "$(date +%s)" >"$RIZEVEV_CACHE_DIR/update-check.json"

names=(
  "/bin/true"
  "kubernetes get-token"
  "auth get-token"
  "config get project"
  "config set project"
  "config unset project"
  "auth status"
  "--help"
  "completion bash"
  "__complete (commands)"
  "__complete (flags)"
  "release notice (record)"
  "dns zones list (network)"
  "get-token renewing (network)"
)
hyperfine -N --warmup 10 --runs "${RUNS:-200}" --export-json "$dir/result.json" \
  /bin/true \
  "$bin kubernetes get-token" \
  "$bin auth get-token" \
  "$bin config get project" \
  "$bin config set project proj-bench" \
  "$bin config unset project" \
  "$bin auth status" \
  "$bin --help" \
  "$bin completion bash" \
  "$bin __complete dns zo" \
  "$bin __complete config --" \
  "$release config get project" \
  "$bin --account demo@example.test --project-id $project dns zones list" \
  "$bin --account bob@example.com auth get-token" >/dev/null

python3 - "$dir/result.json" "${names[@]}" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
names = sys.argv[2:]
base = results[0]["median"]
for name, r in zip(names, results):
    print(f"{name:32} {r['median'] * 1000:8.2f} ms  {r['median'] / base:5.1f}x")
PY
