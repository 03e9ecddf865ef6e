#!/usr/bin/env bash
# Fetches proftpd, which conflicts with vsftpd as a package, with the libraries it needs that
# the machine lacks, and unpacks them under DEST/root: nothing is installed, no service set up.
#   proftpd_fetch.sh DEST
# Needs the package lists and the network unless DEST holds a working server already; ends
# with a non-zero status unless DEST/root/usr/sbin/proftpd runs.
set -euo pipefail
dest=$(realpath -m "$1")
root=$dest/root
server=$root/usr/sbin/proftpd

libpath() {
  local dirs=() d
  for d in "$root"/lib/*-linux-gnu "$root"/usr/lib/*-linux-gnu; do
    [ -d "$d" ] && dirs+=("$d")
  done
  local IFS=:
  echo "${dirs[*]}"
}
runs() { [ -x "$server" ] && LD_LIBRARY_PATH=$(libpath) "$server" -v >/dev/null 2>&1; }

runs && exit 0
rm -rf "$dest"
mkdir -p "$dest/debs"
# The libraries proftpd needs that are not installed here, and theirs in turn.
libdeps() { apt-cache depends --important "$1" | awk '$1 ~ /Depends:/ && $2 ~ /^lib/ {print $2}'; }
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
needed=(proftpd-core)
queue=($(libdeps proftpd-core))
while [ ${#queue[@]} -gt 0 ]; do
  pkg=${queue[0]}
  queue=("${queue[@]:1}")
  if installed "$pkg" || [[ " ${needed[*]} " == *" $pkg "* ]]; then continue; fi
  needed+=("$pkg")
  queue+=($(libdeps "$pkg"))
done
cd "$dest/debs"
apt-get -q -o APT::Sandbox::User=root download "${needed[@]}"
for deb in ./*.deb; do
  dpkg-deb -x "$deb" "$root"
done
if ! runs; then
  echo "proftpd_fetch.sh: the unpacked proftpd does not run:" >&2
  LD_LIBRARY_PATH=$(libpath) ldd "$server" >&2 || true
  exit 1
fi
