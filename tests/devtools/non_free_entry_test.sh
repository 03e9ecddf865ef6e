#!/usr/bin/env bash
# devtools/install-packages.sh --non-free-entry on apt configurations of each case: the entry it
# prints (the same URIs and suites with non-free), or its failure.
#   non_free_entry_test.sh INSTALL-PACKAGES.SH
set -uo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# case NAME EXPECTED-STATUS EXPECTED-OUTPUT FILE=CONTENT...
case_() {
  local name=$1 status=$2 expected=$3 spec out rc
  shift 3
  rm -rf "$work/apt" && mkdir -p "$work/apt/sources.list.d"
  for spec in "$@"; do printf '%s\n' "${spec#*=}" > "$work/apt/${spec%%=*}"; done
  out=$(EW_CODENAME=bookworm bash "$script" --non-free-entry "$work/apt" 2>/dev/null)
  rc=$?
  if [ "$rc" != "$status" ] || [ "$out" != "$expected" ]; then
    printf 'FAIL %s: status %s (expected %s)\n--- got\n%s\n--- expected\n%s\n' "$name" "$rc" "$status" "$out" "$expected"
    failed=1
  else
    echo "ok $name"
  fi
}

nl=$'\n'
stanza() {  # uri suite [signed-by]
  printf 'Types: deb\nURIs: %s\nSuites: %s\nComponents: non-free' "$1" "$2"
  [ -n "${3:-}" ] && printf '\nSigned-By: %s' "$3"
  return 0
}
key=/usr/share/keyrings/debian-archive-keyring.gpg

case_ "one-line sources.list on a mirror" 0 \
  "$(stanza http://mirror.example.net/debian bookworm)$nl$nl$(stanza http://mirror.example.net/debian-security bookworm-security)" \
  "sources.list=deb http://mirror.example.net/debian bookworm main
# deb http://deb.debian.org/debian bookworm main
deb-src http://mirror.example.net/debian bookworm main
deb http://mirror.example.net/debian-security bookworm-security main contrib
deb http://mirror.example.net/debian bookworm-backports main"

case_ "one-line options keep the key" 0 \
  "$(stanza http://m.example.org/debian bookworm-updates /etc/apt/keyrings/m.gpg)" \
  "sources.list.d/m.list=deb [arch=amd64 signed-by=/etc/apt/keyrings/m.gpg] http://m.example.org/debian bookworm-updates main"

# The image's own layout: comment lines inside the stanza, and non-free-firmware only.
case_ "deb822 of a fresh Debian 12 with non-free-firmware" 0 \
  "$(stanza http://deb.debian.org/debian bookworm $key)$nl$nl$(stanza http://deb.debian.org/debian bookworm-updates $key)" \
  "sources.list.d/debian.sources=Types: deb
# http://snapshot.debian.org/archive/debian/20250520T000000Z
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main non-free-firmware
Signed-By: $key

Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Enabled: no"

case_ "non-free there already" 0 "" \
  "sources.list.d/debian.sources=Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: $key" \
  "sources.list=deb http://deb.debian.org/debian bookworm non-free"

case_ "the installer's own entry is made anew" 0 "$(stanza http://deb.debian.org/debian bookworm)" \
  "sources.list=deb http://deb.debian.org/debian bookworm main" \
  "sources.list.d/debian-non-free.sources=Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: non-free"

case_ "no Debian source of the release" 1 "" \
  "sources.list.d/node.sources=Types: deb
URIs: https://deb.example.com/node_20.x
Suites: nodistro
Components: main" \
  "sources.list=deb http://deb.debian.org/debian bullseye main"

exit $failed
