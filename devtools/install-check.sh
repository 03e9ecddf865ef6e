#!/usr/bin/env bash
# Installs the build into scratch application folders of both layouts that hold their own
# settings files and databases, the way staff install onto a workstation, and checks that
# those stayed byte for byte, that every program is in its place and that the programs run.
#   devtools/install-check.sh [BUILD]      default build
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "install-check: $*" >&2; exit 1; }

for layout in item platform; do
  app=$scratch/$layout/app
  mkdir -p "$app"
  # What the exam client's folder holds already.
  printf '[settings]\r\nDatabasePassword=scratch-password\r\nSystemFolder=%s\r\n' "$app/system32" > "$app/settings.ini"
  chmod 600 "$app/settings.ini"
  if [ "$layout" = platform ]; then
    mkdir -p "$app/redu/test1"
    printf '[initInfo]\r\nitem_id=\r\n' > "$app/client.ini"
    db=redu/test1/question.mdb layout_folder=redu
  else
    printf '[initInfo]\r\nitem_id=ITEM7\r\n' > "$app/client.ini"
    mkdir -p "$app/ITEM7/test2"
    db=ITEM7/test2/question.mdb layout_folder=ITEM7
  fi
  printf 'the exam client database\n' > "$app/project.mdb"
  printf 'the candidate database\n' > "$app/$db"
  kept=(settings.ini client.ini project.mdb "$db")
  before=$(cd "$app" && sha256sum "${kept[@]}")

  cmake --install "$build" --prefix "$app" >/dev/null
  # A second install (an upgrade) keeps the judge component it finds.
  printf 'the exam client judge\n' > "$app/voderav.dll"
  cmake --install "$build" --prefix "$app" | grep -q "Kept: $app/voderav.dll" || fail "voderav.dll replaced"
  [ "$(cat "$app/voderav.dll")" = "the exam client judge" ] || fail "voderav.dll replaced"
  rm "$app/voderav.dll"
  cmake --install "$build" --prefix "$app" >/dev/null

  after=$(cd "$app" && sha256sum "${kept[@]}")
  [ "$before" = "$after" ] || fail "$layout: the install changed the folder's settings or databases"
  [ "$(stat -c %a "$app/settings.ini")" = 600 ] || fail "$layout: settings.ini lost its mode"
  for program in Voziviz Zadudido rar.exe "$layout_folder/rar.exe" ew-regcomp ew-mkdb; do
    [ -x "$app/$program" ] || fail "$layout: $program missing"
  done
  [ -f "$app/voderav.dll" ] || fail "$layout: voderav.dll missing"
  if [ "$layout" = platform ]; then [ ! -e "$app/DAVU" ] || fail "platform: an item folder was made"; fi

  # The programs run from there: the tool refuses an empty password without touching the
  # settings, the archiver packs and unpacks, the judge stand-in registers itself, a database
  # is made with the folder's password, and the updater finds every library it needs.
  status=0
  "$app/Voziviz" --set-login-password < /dev/null 2>/dev/null || status=$?
  [ "$status" = 2 ] || fail "$layout: Voziviz --set-login-password gave $status"
  mkdir -p "$scratch/pack/in" "$scratch/pack/out"
  printf 'answer\n' > "$scratch/pack/in/a.txt"
  (cd "$scratch/pack" && "$app/rar.exe" a -r t.rar in >/dev/null && "$app/rar.exe" x t.rar out/ >/dev/null)
  cmp -s "$scratch/pack/in/a.txt" "$scratch/pack/out/in/a.txt" || fail "$layout: rar.exe round trip"
  rm -rf "$scratch/pack"
  "$app/ew-regcomp" --app "$app" "$app/voderav.dll" >/dev/null || fail "$layout: voderav.dll does not register"
  [ -f "$app/system32/components/voderav.judge" ] || fail "$layout: no registry entry"
  "$app/ew-mkdb" --app "$app" question "$app/initdb/question.mdb" || fail "$layout: ew-mkdb"
  if ldd "$app/Zadudido" "$app/Voziviz" | grep -q 'not found'; then fail "$layout: a library is missing"; fi
  # The clients loaded on first use are not in ldd's list: look them up as the loader would.
  for lib in libcurl.so.4 libsybdb.so.5 libsmbclient.so.0; do
    ldconfig -p | grep -q "^[[:space:]]*$lib " || fail "$layout: $lib is missing"
  done
  echo "install-check: $layout layout installed into $app, its settings and databases untouched"
done
