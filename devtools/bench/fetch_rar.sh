#!/usr/bin/env bash
# Fetches the genuine command-line archiver (Debian's non-free package "rar") and unpacks it
# under DEST/root: nothing is installed, and it stays off the machine's PATH, where it would
# change how the tests find an archiver.
#   fetch_rar.sh DEST     prints the archiver's path
# Needs the package lists and the network unless DEST holds a working archiver already.
set -euo pipefail
dest=$(realpath -m "$1")
rar=$dest/root/usr/bin/rar
runs() { [ -x "$rar" ] && "$rar" >/dev/null 2>&1; }
if ! runs; then
  rm -rf "$dest"
  mkdir -p "$dest/debs"
  (cd "$dest/debs" && apt-get -q -o APT::Sandbox::User=root download rar >&2)
  for deb in "$dest"/debs/*.deb; do
    dpkg-deb -x "$deb" "$dest/root"
  done
  if ! runs; then
    echo "fetch_rar.sh: the unpacked archiver does not run" >&2
    exit 1
  fi
fi
echo "$rar"
