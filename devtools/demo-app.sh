#!/usr/bin/env bash
# Builds the programs, makes a demo folder and starts the maintenance tool on it, with a scripted
# web server on 127.0.0.1 that answers every page the tool and the updater ask.
#
#   devtools/demo-app.sh [--platform] [--check | --updater] [FOLDER] [--with COMMAND ARGS...]
#
#   FOLDER       the demo folder (default: build/demo-app), made anew each run; it holds the
#                application folder app/, the answer folder CZKT/ and the web server's files
#   --platform   the platform layout (folder redu) instead of the item layout
#   --check      run the main road through the tool's feature functions, no windows (for CI)
#   --updater    start the updater Zadudido instead of the tool
#   --with ...   run this command instead of the tool, with the web server up (the
#                screenshots use it); the application folder is in $DEMO_APP
#
# The demo runs in a mount and PID namespace of its own: FOLDER is mounted onto itself, so the
# programs take it for their drive (the answer folder is FOLDER/CZKT, nothing is written into /),
# and the processes the tool closes after a hand-in, backup or workstation change are only the
# demo's own. The login password of the demo is printed; the database password is a demo value
# kept in the folder's settings.ini (mode 600).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
all_args=("$@")

layout=item
mode=tool
folder=
with=()
while [ $# -gt 0 ]; do
  case "$1" in
    --platform) layout=platform ;;
    --check) mode=check ;;
    --updater) mode=updater ;;
    --with) shift; with=("$@"); mode=with; break ;;
    -h|--help) sed -n '2,19p' "$0"; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) folder=$1 ;;
  esac
  shift
done
folder=${folder:-$repo/build/demo-app}
login_password=demo2026
database_password=demo-db-password
no_display="no display to show the windows on: run it in a desktop session, or under a virtual one (xvfb-run -a bash devtools/demo.sh), or check the demo without windows (bash devtools/demo.sh --check)"

if [ -z "${EW_DEMO_INSIDE:-}" ]; then
  if { [ "$mode" = tool ] || [ "$mode" = updater ]; } && [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "$no_display" >&2
    exit 1
  fi
  cmake -S . -B build -G Ninja >/dev/null
  cmake --build build -j "$(nproc)" --target Voziviz Zadudido rar_exe voderav ew-regcomp ew-mkdb \
    voziviz-demo-data voziviz-demo-check
  # The folder is made anew; an existing one is removed only when it is an earlier demo folder.
  if [ -e "$folder" ]; then
    if [ ! -f "$folder/.voziviz-demo" ] && [ -n "$(ls -A "$folder")" ]; then
      echo "$folder exists and is no demo folder: remove it or give another one" >&2
      exit 2
    fi
    rm -rf "$folder"
  fi
  mkdir -p "$folder"
  touch "$folder/.voziviz-demo"
  ns=(unshare --mount --propagation private --pid --fork --mount-proc)
  # Another user gets a user namespace of its own, where the kernel allows one.
  [ "$(id -u)" -eq 0 ] || ns+=(--map-root-user)
  if ! "${ns[@]}" true 2>/dev/null; then
    echo "cannot make a mount and PID namespace for the demo (unshare): run it as root" >&2
    exit 1
  fi
  EW_DEMO_INSIDE=1 exec "${ns[@]}" bash "$0" "${all_args[@]}"
fi

# Inside the namespaces: the folder on a mount of its own is the demo's drive.
folder=$(cd "$folder" && pwd)
mount --bind "$folder" "$folder"
app=$folder/app
mkdir -p "$app"
if [ "$layout" = platform ]; then mkdir -p "$app/redu"; layout_folder=redu; else layout_folder=DAVU; fi
# The programs go in as onto a workstation: Voziviz, Zadudido, rar.exe with the layout's copy,
# voderav.dll, ew-regcomp, ew-mkdb.
cmake --install build --prefix "$app" >/dev/null
# The settings first: the databases are made with its password.
umask 077
# The demo keeps its system folder (component registry, machine key) inside the application folder.
printf '[settings]\r\nDatabasePassword=%s\r\nSystemFolder=%s\r\n' "$database_password" "$app/system32" > "$app/settings.ini"
chmod 600 "$app/settings.ini"
printf '%s\n' "$login_password" | "$app/Voziviz" --set-login-password
build/devtools/demo/voziviz-demo-data "$app" "$layout"
# The judge stand-in registered by its own DllRegisterServer, and the SQL Server judging settings
# the installation provides.
"$app/ew-regcomp" --app "$app" "$app/voderav.dll" >/dev/null
printf '[SQLSERVER]\r\nSERVERNAME=\r\nSERVERUSER=SA\r\nSERVERPWD=\r\nCHECKED=0\r\n' > "$app/SQLSERVERJUDGE.INI"
# A stand-in of the exam client Zadudido.dll, which the updater starts: it only notes its start.
exam_client() {  # version
  printf '#!/bin/sh\n# Stand-in of the exam client (demo): notes that it was started.\necho "$(date "+%%F %%T") exam client %s started" >> "%s/exam-client.log"\n' \
    "$1" "$folder"
}
exam_client 2026.1 > "$app/Zadudido.dll"
chmod 755 "$app/Zadudido.dll"

# The web server. Zadudido asks below the item code of client.ini, the tool at the root.
web=$folder/web
updater_base=; [ "$layout" = item ] && updater_base=/DAVU
package=$web/package
mkdir -p "$package/system32" "$web/files$updater_base/uploads/soft"
exam_client 2026.2 > "$package/Zadudido.dll"
chmod 755 "$package/Zadudido.dll"
cp build/stage/voderav.dll "$package/system32/voderav.dll"
(cd "$package" && "$app/rar.exe" a -r "$web/files$updater_base/uploads/soft/setup.rar" Zadudido.dll system32 >/dev/null)
test -s "$web/files$updater_base/uploads/soft/setup.rar"

coproc PEER { exec /usr/bin/python3 "$repo/tests/peers/web_peer.py" "$web" --files "$web/files" --body-log-limit 4096; }
peer_pid=$PEER_PID
trap 'kill "$peer_pid" 2>/dev/null || true' EXIT
read -r word port <&"${PEER[0]}"
[ "$word" = PORT ]
seq=1
page() {  # path content-type body: a standing reply for every request of that path
  local body64
  body64=$(printf '%s' "$3" | base64 -w0)
  printf '{"path": "%s", "keep": true, "status": 200, "headers": [["Content-Type", "%s"]], "body_b64": "%s"}' \
    "$1" "$2" "$body64" > "$web/q.tmp"
  mv "$web/q.tmp" "$web/queue/$seq.json"
  seq=$((seq + 1))
}
xml() { page "$1" "text/xml; charset=utf-8" "<?xml version='1.0' encoding='utf-8'?><root>$2</root>"; }
text() { page "$1" "text/plain; charset=utf-8" "$2"; }
# The tool: workstation list and change, score display, the hand-in server (the web server itself
# over HTTP), the result reports, the move archive and the problem data.
xml /InteractData/XmlGetAllWsNo.aspx "<allwsno>12|15|21</allwsno>"
xml /InteractData/XmlChangeWsNo.aspx "<error>换机成功</error>"
xml /InteractData/XmlGetExamSeting.aspx "<showScore>1</showScore>"
xml /InteractData/XmlGetLocalServerInfo.aspx "<error></error><testroomno>101</testroomno><testclsno>1</testclsno><serverUrl>http://127.0.0.1:$port/handin</serverUrl><serverUser></serverUser><serverPwd></serverPwd>"
text /handin/recfile.ashx yes
xml /InteractData/XmlResultByHard.aspx "<error></error>"
xml /InteractData/Xmlresult2.aspx "<error></error>"
text /InteractData/upfile.aspx yes
text /recfile2.ashx yes
# The updater: the probes and the version check; setup.rar comes from the files folder.
xml "$updater_base/xmlRequest/XmlCheckServerStatus.aspx" "<status>ok</status>"
xml "$updater_base/InteractData/Xmlsendservername.aspx" "<status>ok</status>"
xml "$updater_base/xmlRequest/Xmlclientversion.aspx" "<update_time>2026/12/26 08:00:00</update_time><version_no>2026.2</version_no><soft_cmt>演示升级包</soft_cmt>"
sed -i "s#^server=.*#server=http://127.0.0.1:$port\r#" "$app/client.ini"

case "$mode" in
  check)
    grep -q '^LoginPasswordHash=pbkdf2-sha256\$' "$app/settings.ini"
    [ "$(stat -c %a "$app/settings.ini")" = 600 ]
    test -x "$app/Voziviz" -a -x "$app/Zadudido" -a -f "$app/client.ini" -a -f "$app/project.mdb"
    test -x "$app/rar.exe" -a -x "$app/$layout_folder/rar.exe" -a -f "$app/SQLSERVERJUDGE.INI"
    test -f "$app/system32/components/voderav.judge" -a -f "$app/initdb/question.mdb"
    if [ "$layout" = platform ]; then test -f "$app/redu/test1/question.mdb"; else test -f "$app/DAVU/test2/question.mdb"; fi
    build/devtools/demo/voziviz-demo-check "$app"
    echo "demo folder ready and checked: $app ($layout layout)"
    ;;
  with)
    DEMO_APP=$app "${with[@]}"
    ;;
  updater)
    echo "Zadudido demo ($layout layout) in $app: it finds version 2026.2 on the demo server, installs it and starts the exam client stand-in"
    rc=0
    "$app/Zadudido" || rc=$?
    if [ "$rc" -eq 134 ]; then echo "$no_display" >&2; exit 1; fi
    echo "Zadudido ended ($rc). exam-client.log:"
    cat "$folder/exam-client.log" 2>/dev/null || echo "(the exam client was not started)"
    exit "$rc"
    ;;
  tool)
    echo "Voziviz demo ($layout layout) in $app"
    echo "login password: $login_password"
    rc=0
    "$app/Voziviz" || rc=$?
    if [ "$rc" -eq 134 ]; then echo "$no_display" >&2; exit 1; fi
    exit "$rc"
    ;;
esac
