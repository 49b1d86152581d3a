#!/usr/bin/env bash
# The main job in a few commands: starts vesk-emulator on free ports, points rizevev at it and
# takes a short tour, then stops the emulator.
#   scripts/demo.sh [path/to/vesk-emulator] [path/to/rizevev]
set -eu

here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
emulator=${1:-$top/build/emulator/vesk-emulator}
rizevev=${2:-$top/build/rizevev}

. "$here/harness.sh"
require_executables "$emulator" "$rizevev"
scratch_dir rizevev-demo

start_emulator "$emulator" "$work" || { echo "demo: the emulator did not start (its log is above)" >&2; exit 1; }
# A private home for rizevev, with the stand-in browser as xdg-open.
private_home "$work"
export RIZEVEV_NO_UPDATE_CHECK=1

step() {
  printf '\n\033[1m$ rizevev %s\033[0m\n' "$*"
  "$rizevev" "$@"
}
echo "vesk-emulator is running:"
sed 's/^/  /' "$work/env"

step --help
step auth login
step auth get-token
step organizations list
step projects list
# The identifier of the seeded "Demo Project", read from the table's ID column.
project=$("$rizevev" projects list | awk -F'│' '$5 ~ / Demo Project / { gsub(/ /, "", $3); print $3 }')

# The first project command asks for the project once and keeps the choice as the
# default; without a terminal (setsid) the chooser reads its number from standard input.
printf '\n\033[1m$ echo 1 | rizevev kubernetes list\033[0m\n'
echo 1 | setsid -w "$rizevev" kubernetes list
step kubernetes describe demo-cluster

# Merge the cluster's kubeconfig into a private file; the empty answer accepts.
export KUBECONFIG="$work/kube/config"
echo | step kubernetes kubeconfig demo-cluster
if command -v kubectl >/dev/null 2>&1; then
  printf '\n\033[1m$ kubectl config current-context\033[0m\n'
  kubectl config current-context
fi

step storage buckets create demo-assets
step storage buckets list
step storage users create demo-backup | tee "$work/user.txt"
user_id=$(grep -o 's3user-[0-9a-z]\{26\}' "$work/user.txt" | head -n 1)
step storage users list
step storage keys create --user-id "$user_id"
step storage keys list --user-id "$user_id"

# DNS: a zone, record sets, a previewed zone-file import, a refused wrong one, and the export.
step dns zones create demo.example
step dns records create www.demo.example A 192.0.2.10 192.0.2.11 --ttl 300
step dns records create demo.example txt "v=spf1 -all"
step dns records list demo.example
cat >"$work/demo.zone" <<'ZONE'
$ORIGIN demo.example.
$TTL 600
api   IN A   192.0.2.20
mail  IN MX  10 mx1.demo.example.
www   IN A   192.0.2.12
ZONE
echo
echo "A zone file to import:"
sed 's/^/  /' "$work/demo.zone"
step dns zones import demo.example --file "$work/demo.zone" --dry-run
printf '\n(answering y to the confirmation)'
echo y | step dns zones import demo.example --file "$work/demo.zone"
# The wrong file with --mode prune would empty the zone: said before the question.
cat >"$work/other.zone" <<'ZONE'
$ORIGIN other.example.
www   IN A   192.0.2.30
ZONE
printf '\n(the file of another zone; answering n to the confirmation)'
echo n | step dns zones import demo.example --file "$work/other.zone" --mode prune
step dns records list demo.example
# For scripts: -o json writes one JSON document, and nothing else, on standard output.
printf '\n\033[1m$ rizevev dns records list demo.example -o json | python3 -m json.tool\033[0m\n'
"$rizevev" dns records list demo.example -o json | python3 -m json.tool
step dns zones export demo.example
step config set project "$project"
step config get project
step projects list
step projects members list
step auth status
step auth logout

# Unattended, as a CI job signs in: the emulator registers a service account and writes
# its key file (mode 0600); the sign-in needs no browser and no terminal.
idp=${RIZEVEV_OIDC_ISSUER%/}
python3 - "$idp/admin/service-account?client_id=demo-ci&alg=ES256&path=$work/ci-key.json" <<'PY'
import sys, urllib.request
urllib.request.urlopen(urllib.request.Request(sys.argv[1], method="POST")).read()
PY
printf '\n\033[1m$ rizevev auth login --key-file ci-key.json </dev/null\033[0m\n'
"$rizevev" auth login --key-file "$work/ci-key.json" </dev/null
step auth status
step projects list
step auth logout

# Per run: the key file in the environment is the credential of each command, and nothing
# is stored; --no-input turns any question into an error that names its flag.
export RIZEVEV_KEY_FILE="$work/ci-key.json"
printf '\n(RIZEVEV_KEY_FILE=ci-key.json: no account stored)'
step auth status --no-input
step projects list --no-input
printf '\n\033[1m$ rizevev auth token --no-input | cut -c1-24\033[0m\n'
"$rizevev" auth token --no-input | cut -c1-24
step projects select --no-input || true
unset RIZEVEV_KEY_FILE

echo
echo "Tour finished."
