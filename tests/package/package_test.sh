#!/usr/bin/env bash
# Makes the Debian packages from a built build directory and checks them as
# a user would meet them: the file list, Depends, lintian, then the programs
# unpacked into a scratch root, run from there against vesk-emulator (from its
# own package) on loopback.
# Usage: tests/package/package_test.sh [build-dir]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)

fail() {
  echo "package test: $*" >&2
  exit 1
}

. "$top/scripts/harness.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/rizevev-package.XXXXXX")
cleanup() {
  stop_emulator
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB) >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
debs=("$build"/rizevev_*.deb)
emulator_debs=("$build"/vesk-emulator_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no rizevev_<version>_<arch>.deb in $build"
[ ${#emulator_debs[@]} -eq 1 ] && [ -f "${emulator_debs[0]}" ] || fail "no vesk-emulator package in $build"
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg-deb -f "$deb" Architecture)
[ "$(basename "$deb")" = "rizevev_${version}_${arch}.deb" ] || fail "unexpected file name $(basename "$deb")"

# The file list: everything a user needs, nothing of the emulator or the build.
dpkg-deb -c "$deb" | awk '{ print $6 ($7 == "->" ? " -> " $8 : "") }' | sed 's|^\./|/|' >"$work/files"
for path in \
  /usr/bin/rizevev \
  "/usr/bin/veskctl -> rizevev" \
  /usr/libexec/rizevev/rizevev-full \
  /usr/libexec/rizevev/rizevev-session \
  /usr/libexec/rizevev/rizevev-http.so \
  /usr/share/bash-completion/completions/rizevev \
  /usr/share/zsh/vendor-completions/_rizevev \
  /usr/share/fish/vendor_completions.d/rizevev.fish \
  /usr/share/man/man1/rizevev.1.gz \
  /usr/share/man/man1/rizevev-dns-zones-import.1.gz \
  /usr/share/man/man1/rizevev-kubernetes-get-token.1.gz \
  "/usr/share/man/man1/veskctl.1.gz -> rizevev.1.gz" \
  /usr/share/doc/rizevev/copyright \
  /usr/share/doc/rizevev/changelog.gz \
  /usr/share/doc/rizevev/README.md; do
  grep -qxF "$path" "$work/files" || fail "the package lacks $path"
done
if grep -E 'emulator|gendocs|\.a$|/include/|/usr/share/man/man1/.*\.1$' "$work/files"; then
  fail "the package holds files it should not (above)"
fi
dpkg-deb -c "${emulator_debs[0]}" | awk '{ print $6 }' | sed 's|^\./|/|' >"$work/emulator-files"
for path in /usr/bin/vesk-emulator /usr/libexec/vesk-emulator/xdg-open \
  /usr/share/man/man1/vesk-emulator.1.gz /usr/share/doc/vesk-emulator/README.md \
  /usr/share/doc/vesk-emulator/copyright; do
  grep -qxF "$path" "$work/emulator-files" || fail "the vesk-emulator package lacks $path"
done

# Depends comes from the libraries the programs load; the RPC stack is linked in.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libcurl4 libpsl5 libssl3; do
  [[ $depends == *"$lib "* || $depends == *"$lib," || $depends == *"$lib" ]] || fail "Depends lacks $lib: $depends"
done
if grep -Eio 'grpc|protobuf|absl|re2|c-ares|yaml-cpp|libstdc' <<<"$depends"; then
  fail "Depends names a library that should be linked in: $depends"
fi

# bash loads vendor completions only through bash-completion.
[[ $(dpkg-deb -f "$deb" Recommends) == *bash-completion* ]] || fail "the package does not recommend bash-completion"

for package in "$deb" "${emulator_debs[0]}"; do
  lintian --fail-on error,warning "$package" >>"$work/lintian.log" 2>&1 ||
    { cat "$work/lintian.log" >&2; fail "lintian reports errors or warnings for $(basename "$package")"; }
done

# Installed into a scratch root, the programs find each other there.
root=$work/root
dpkg-deb -x "$deb" "$root"
dpkg-deb -x "${emulator_debs[0]}" "$root"
rizevev=$root/usr/bin/rizevev
if ldd "$root/usr/libexec/rizevev/rizevev-full" | grep -E 'libgrpc|libprotobuf|libabsl|libyaml'; then
  fail "the full program loads the RPC or YAML libraries (above)"
fi
# The C++ runtime is linked into each program and the module.
for file in usr/bin/rizevev usr/libexec/rizevev/rizevev-full usr/libexec/rizevev/rizevev-session \
  usr/libexec/rizevev/rizevev-http.so; do
  if ldd "$root/$file" | grep -E 'libstdc\+\+'; then fail "$file loads the shared C++ runtime"; fi
done

private_home "$work/home"
export RIZEVEV_NO_UPDATE_CHECK=1
# --version checks for a release whatever the setting; a closed loopback port answers.
export RIZEVEV_VERSION_MANIFEST_URL=http://127.0.0.1:9/version.json

"$rizevev" --help | grep -q '^  dns ' || fail "--help does not list dns"
"$root/usr/bin/veskctl" --version 2>/dev/null | grep -qF "$(dpkg-deb -f "$deb" Version | tr '~' '-')" ||
  fail "veskctl --version does not show the package's version"
"$rizevev" config set project proj-00000000000000000000000000 2>/dev/null
[ "$("$rizevev" config get project)" = proj-00000000000000000000000000 ] || fail "config get project"
"$rizevev" config unset project 2>/dev/null

# A page as man shows it, in $work/man.txt; man must not warn, and every heading must be there.
show_page() {
  local page=$1
  shift
  MANWIDTH=100 man -l "$page" 2>"$work/man.err" >"$work/man.txt"
  [ -s "$work/man.err" ] && { cat "$work/man.err" >&2; fail "man warns about $page"; }
  for heading in "$@"; do
    grep -qx "$heading" "$work/man.txt" || fail "$(basename "$page") lacks $heading"
  done
}
man1=$root/usr/share/man/man1
show_page "$man1/rizevev.1.gz" NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES "SEE ALSO"
grep -q '^ *KUBECONFIG$' "$work/man.txt" || fail "rizevev(1) does not describe KUBECONFIG"
page=$man1/rizevev-dns-zones-import.1.gz
show_page "$page" NAME SYNOPSIS DESCRIPTION OPTIONS "OPTIONS INHERITED FROM PARENT COMMANDS" \
  "IMPORT MODES" "EXIT STATUS" EXAMPLES "SEE ALSO"
grep -q -- '--mode=string' "$work/man.txt" || fail "the page lacks the --mode flag"
grep -qE '^ +prune( |$)' "$work/man.txt" || fail "the import page does not explain prune"
# Every command that runs (its synopsis has no "[command]") shows how.
for each in "$man1"/rizevev*.1.gz; do
  zcat "$each" | grep -q '^\\fB.*\[command\]$' && continue
  zcat "$each" | grep -qx '\.SH EXAMPLES' || fail "$(basename "$each") has no examples"
done
show_page "$man1/vesk-emulator.1.gz" NAME SYNOPSIS DESCRIPTION OPTIONS EXAMPLES
[ "$(lexgrog "$page")" = "$page: \"rizevev-dns-zones-import - Import a BIND zone file into a zone\"" ] ||
  fail "lexgrog: $(lexgrog "$page")"
bash -c "source '$root/usr/share/bash-completion/completions/rizevev' && complete -p rizevev" >/dev/null ||
  fail "the bash completion script does not load"

# An API command against the emulator, signed in through the stand-in browser it installs.
rm "$HOME/bin/xdg-open"
PATH=$root/usr/libexec/vesk-emulator:$PATH
start_emulator "$root/usr/bin/vesk-emulator" "$work" || fail "the emulator did not start"
"$rizevev" auth login >/dev/null 2>"$work/login.log" || { cat "$work/login.log" >&2; fail "auth login"; }
"$rizevev" projects list >"$work/projects.txt" 2>&1 || { cat "$work/projects.txt" >&2; fail "projects list"; }
grep -q "Demo Project" "$work/projects.txt" || { cat "$work/projects.txt" >&2; fail "projects list lacks the seeded project"; }
echo "package test: $(basename "$deb") and $(basename "${emulator_debs[0]}") passed ($(grep -c . "$work/lintian.log" || true) lintian notes)"
