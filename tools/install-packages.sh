#!/usr/bin/env bash
# Installs every Debian package the project needs (tools/packages.txt), enabling the
# non-free component first: the RAR extraction library lives there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "run as root (apt-get install)" >&2
  exit 1
fi
if ! grep -rqs 'non-free' /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null; then
  cat > /etc/apt/sources.list.d/debian-non-free.sources <<'SRC'
Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: non-free
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# Services must not start on their own: the tests start their own peers on loopback.
printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d
chmod +x /usr/sbin/policy-rc.d
grep -vE '^\s*(#|$)' "$here/packages.txt" | xargs apt-get install -y -qq --no-install-recommends
rm -f /usr/sbin/policy-rc.d
