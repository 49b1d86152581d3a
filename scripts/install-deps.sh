#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking need, and the
# npm packages of the OpenID provider that the end-to-end tests sign in against.
# Safe to run again: packages already present are skipped.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler
  libcurl4-openssl-dev libcpp-httplib-dev nlohmann-json3-dev libyaml-cpp-dev
  libpsl-dev libssl-dev openssl
  libgtest-dev libgmock-dev googletest
  clang-format hyperfine time python3 curl ccache bind9-utils
  zsh fish
  dpkg-dev file lintian man-db
)

# kubectl reads the merged kubeconfig in the end-to-end tests and the demo. A kubectl
# that is already installed (from another package) is used as it is.
if ! command -v kubectl >/dev/null 2>&1; then
  packages+=(kubernetes-client)
fi

# Node.js runs that provider (tests/oidc-peer). One that is already installed (from
# another package) is used as it is.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The versions of package-lock.json, exactly; again only when they changed.
peer="$(dirname "$0")/../tests/oidc-peer"
if ! cmp -s "$peer/package-lock.json" "$peer/node_modules/.installed-lock.json" 2>/dev/null; then
  (cd "$peer" && npm ci --no-audit --no-fund --loglevel=error &&
    cp package-lock.json node_modules/.installed-lock.json)
fi
