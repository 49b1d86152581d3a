# shellcheck shell=bash
# Sourced by the bash scripts that run rizevev against vesk-emulator on loopback: the demo,
# the package test and the benchmarks.
#
#   private_home DIR          makes DIR rizevev's home (configuration and cache under it), puts
#                             the stand-in browser first on PATH as xdg-open and picks a free
#                             port for the sign-in callback
#   start_emulator EXE DIR [ARG ...]
#                             starts EXE on free ports and reads the settings it writes to
#                             DIR/env into the environment; on failure prints its log and
#                             returns 1
#   stop_emulator             stops it again (for the caller's exit trap)
#   require_executables FILE ...
#                             ends the script unless every FILE is an executable (not built yet)
#   scratch_dir [NAME]        makes a temporary folder, $work, which goes at exit with the
#                             emulator stopped

harness_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
emulator_pid=

private_home() {
  mkdir -p "$1/bin" "$1/config" "$1/cache"
  ln -sf "$harness_dir/fake-browser" "$1/bin/xdg-open"
  PATH="$1/bin:$PATH" HOME=$1 RIZEVEV_CONFIG_DIR=$1/config RIZEVEV_CACHE_DIR=$1/cache
  RIZEVEV_OIDC_PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  export PATH HOME RIZEVEV_CONFIG_DIR RIZEVEV_CACHE_DIR RIZEVEV_OIDC_PORT
}

start_emulator() {
  harness_exe=$1 harness_env=$2/env harness_log=$2/emulator.log
  shift 2
  "$harness_exe" --api-port 0 --idp-port 0 --env-file "$harness_env" "$@" >/dev/null 2>"$harness_log" &
  emulator_pid=$!
  # A large seed takes a while to load; a failed start ends the wait at once.
  harness_tries=0
  while [ ! -s "$harness_env" ]; do
    if ! kill -0 "$emulator_pid" 2>/dev/null || [ "$harness_tries" -ge 1200 ]; then
      cat "$harness_log" >&2
      return 1
    fi
    harness_tries=$((harness_tries + 1))
    sleep 0.1
  done
  # shellcheck source=/dev/null
  . "$harness_env"
}

stop_emulator() {
  [ -n "$emulator_pid" ] || return 0
  kill "$emulator_pid" 2>/dev/null || true
  wait "$emulator_pid" 2>/dev/null || true
}

require_executables() {
  for harness_file in "$@"; do
    [ -x "$harness_file" ] || { echo "no executable at $harness_file (build first: make)" >&2; exit 1; }
  done
}

scratch_dir() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/${1:-rizevev}.XXXXXX")
  trap 'stop_emulator; rm -rf "$work"' EXIT INT TERM
}
