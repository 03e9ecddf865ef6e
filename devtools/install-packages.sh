#!/usr/bin/env bash
# Installs every Debian package the project needs (devtools/packages.txt), enabling the
# non-free component first: the RAR extraction library lives there.
#
#   devtools/install-packages.sh                         as root: the sources entry, then the packages
#   devtools/install-packages.sh --non-free-entry [DIR]  prints the entry it would write for the apt
#                                                     configuration in DIR (default /etc/apt)
#
# The entry is derived from the machine's own Debian sources, one-line (sources.list, *.list) or
# deb822 (*.sources): the same URIs and suites of the release (its -updates and -security too)
# with the component non-free, so a machine that uses its own mirror keeps using it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

# One line per Debian source of the release that has main or non-free:
# URI(S) <tab> SUITE <tab> SIGNED-BY <tab> has main (1/0) <tab> has non-free (1/0).
debian_sources() {  # apt-dir codename
  local apt=$1 code=$2 f
  local lists=() deb822=()
  [ -f "$apt/sources.list" ] && lists+=("$apt/sources.list")
  for f in "$apt"/sources.list.d/*.list; do [ -f "$f" ] && lists+=("$f"); done
  # The entry this script writes is made anew from the others.
  for f in "$apt"/sources.list.d/*.sources; do
    [ -f "$f" ] && [ "${f##*/}" != debian-non-free.sources ] && deb822+=("$f")
  done
  if [ ${#lists[@]} -gt 0 ]; then
    awk -v code="$code" '
      function release(s) { return s == code || s == code "-updates" || s == code "-security" }
      { sub(/#.*/, "") }
      $1 == "deb" {
        i = 2; signed = ""
        if ($i ~ /^\[/) {
          opts = ""
          for (; i <= NF; i++) { opts = opts " " $i; if ($i ~ /\]$/) { i++; break } }
          if (match(opts, /signed-by=[^] ]+/)) signed = substr(opts, RSTART + 10, RLENGTH - 10)
        }
        main = 0; nonfree = 0
        for (j = i + 2; j <= NF; j++) { if ($j == "main") main = 1; if ($j == "non-free") nonfree = 1 }
        if ((main || nonfree) && release($(i + 1))) print $i "\t" $(i + 1) "\t" signed "\t" main "\t" nonfree
      }' "${lists[@]}"
  fi
  if [ ${#deb822[@]} -gt 0 ]; then
    awk -v code="$code" '
      function release(s) { return s == code || s == code "-updates" || s == code "-security" }
      function flush(   n, s, k, main, nonfree, comps) {
        if (types ~ /(^| )deb( |$)/ && tolower(enabled) != "no") {
          main = 0; nonfree = 0
          n = split(components, comps, " ")
          for (k = 1; k <= n; k++) { if (comps[k] == "main") main = 1; if (comps[k] == "non-free") nonfree = 1 }
          n = split(suites, s, " ")
          for (k = 1; k <= n; k++)
            if ((main || nonfree) && release(s[k])) print uris "\t" s[k] "\t" signed "\t" main "\t" nonfree
        }
        types = uris = suites = components = signed = enabled = ""
      }
      FNR == 1 { flush() }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      /^[ \t]/ { next }  # a continuation line (an inline key): not copied
      {
        field = tolower(substr($0, 1, index($0, ":") - 1)); value = substr($0, index($0, ":") + 1)
        gsub(/^[ \t]+|[ \t]+$/, "", value); gsub(/[ \t]+/, " ", value)
        if (field == "types") types = value
        else if (field == "uris") uris = value
        else if (field == "suites") suites = value
        else if (field == "components") components = value
        else if (field == "signed-by") signed = value
        else if (field == "enabled") enabled = value
      }
      END { flush() }' "${deb822[@]}"
  fi
}

# The deb822 entry that adds non-free to each Debian source of the release that lacks it;
# nothing when none lacks it. Fails when the configuration names no Debian source of the release.
non_free_entry() {  # apt-dir codename
  local found
  found=$(debian_sources "$1" "$2")
  if ! printf '%s\n' "$found" | awk -F '\t' '$4 == 1 { ok = 1 } END { exit !ok }'; then
    echo "no Debian source of ${2:-this release} with the component main in $1: enable non-free yourself" >&2
    return 1
  fi
  printf '%s\n' "$found" | awk -F '\t' '
    { key = $1 "\t" $2 }
    $5 == 1 { has[key] = 1 }
    $4 == 1 && !(key in first) { first[key] = NR; order[++n] = key; signed[key] = $3 }
    END {
      for (i = 1; i <= n; i++) {
        key = order[i]
        if (key in has) continue
        split(key, part, "\t")
        if (out++) print ""
        print "Types: deb"; print "URIs: " part[1]; print "Suites: " part[2]; print "Components: non-free"
        if (signed[key] != "") print "Signed-By: " signed[key]
      }
    }'
}

codename() { (. /etc/os-release && echo "${VERSION_CODENAME:-}"); }

if [ "${1:-}" = "--non-free-entry" ]; then
  non_free_entry "${2:-/etc/apt}" "${EW_CODENAME:-$(codename)}"
  exit
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "run as root (apt-get install)" >&2
  exit 1
fi
entry=$(non_free_entry /etc/apt "$(codename)")
if [ -n "$entry" ]; then
  printf '%s\n' "$entry" > /etc/apt/sources.list.d/debian-non-free.sources
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# Services must not start on their own: the tests start their own peers on loopback.
printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d
chmod +x /usr/sbin/policy-rc.d
grep -vE '^\s*(#|$)' "$here/packages.txt" | xargs apt-get install -y -qq --no-install-recommends
rm -f /usr/sbin/policy-rc.d
