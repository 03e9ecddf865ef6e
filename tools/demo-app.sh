#!/usr/bin/env bash
# Builds the programs, makes a demo application folder and starts the maintenance tool on it,
# with a scripted web server on 127.0.0.1 that answers the pages the tool asks.
#
#   tools/demo-app.sh [--platform] [--check] [FOLDER] [--with COMMAND ARGS...]
#
#   FOLDER       the demo application folder (default: build/demo-app); made anew each run
#   --platform   the platform layout (folder redu) instead of the item layout
#   --check      build the folder and check it, start nothing (for CI)
#   --with ...   run this command instead of the tool, with the web server up (the
#                screenshots use it); the folder is in $DEMO_APP
#
# The login password of the demo is printed; the database password is a demo value kept in the
# folder's settings.ini (mode 600).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

layout=item
check=0
app=
with=()
while [ $# -gt 0 ]; do
  case "$1" in
    --platform) layout=platform ;;
    --check) check=1 ;;
    --with) shift; with=("$@"); break ;;
    -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) app=$1 ;;
  esac
  shift
done
app=${app:-$repo/build/demo-app}
login_password=demo2026
database_password=demo-db-password

cmake -S . -B build -G Ninja -DEW_WERROR=ON >/dev/null
cmake --build build -j "$(nproc)" --target Voziviz voziviz-demo-data rar_exe voderav ew-regcomp

rm -rf "$app"
mkdir -p "$app"
app=$(cd "$app" && pwd)
cp build/stage/Voziviz "$app/"
# The settings first: the databases are made with its password.
umask 077
# The demo keeps its system folder (component registry, machine key) inside the demo folder.
printf '[settings]\r\nDatabasePassword=%s\r\nSystemFolder=%s\r\n' "$database_password" "$app/system32" > "$app/settings.ini"
chmod 600 "$app/settings.ini"
printf '%s\n' "$login_password" | "$app/Voziviz" --set-login-password
build/tool/app/voziviz-demo-data "$app" "$layout"
# The archiver (and the layout's copy the hand-in writers run), the judge stand-in registered
# by its own DllRegisterServer, and the SQL Server judging settings the installation provides.
if [ "$layout" = platform ]; then layout_folder=redu; else layout_folder=DAVU; fi
cp build/stage/rar.exe "$app/rar.exe"
cp build/stage/rar.exe "$app/$layout_folder/rar.exe"
cp build/stage/voderav.dll "$app/voderav.dll"
build/tools/regcomp/ew-regcomp --app "$app" "$app/voderav.dll" >/dev/null
printf '[SQLSERVER]\r\nSERVERNAME=\r\nSERVERUSER=SA\r\nSERVERPWD=\r\nCHECKED=0\r\n' > "$app/SQLSERVERJUDGE.INI"

if [ "$check" -eq 1 ]; then
  grep -q '^LoginPasswordHash=pbkdf2-sha256\$' "$app/settings.ini"
  [ "$(stat -c %a "$app/settings.ini")" = 600 ]
  test -x "$app/Voziviz" -a -f "$app/client.ini" -a -f "$app/project.mdb"
  test -x "$app/rar.exe" -a -x "$app/$layout_folder/rar.exe" -a -f "$app/SQLSERVERJUDGE.INI"
  test -f "$app/system32/components/voderav.judge"
  if [ "$layout" = platform ]; then test -f "$app/redu/test1/question.mdb"; else test -f "$app/DAVU/test2/question.mdb"; fi
  echo "demo folder ready and checked: $app ($layout layout)"
  exit 0
fi

# The scripted web server: replies queued for every page the tool asks, many times over.
peer_dir=$(mktemp -d)
coproc PEER { exec /usr/bin/python3 "$repo/tests/peers/web_peer.py" "$peer_dir"; }
peer_pid=$PEER_PID
trap 'kill "$peer_pid" 2>/dev/null || true; rm -rf "$peer_dir"' EXIT
read -r word port <&"${PEER[0]}"
[ "$word" = PORT ]
queue() {  # path body count
  local body64 i
  body64=$(printf '%s' "$2" | base64 -w0)
  for ((i = 0; i < $3; i++)); do
    printf '{"path": "%s", "status": 200, "headers": [["Content-Type", "text/xml; charset=utf-8"]], "body_b64": "%s"}' \
      "$1" "$body64" > "$peer_dir/q.tmp"
    mv "$peer_dir/q.tmp" "$peer_dir/queue/$seq.json"
    seq=$((seq + 1))
  done
}
seq=1
queue /InteractData/XmlGetAllWsNo.aspx "<?xml version='1.0' encoding='utf-8'?><root><allwsno>12|15|21</allwsno></root>" 100
queue /InteractData/XmlGetExamSeting.aspx "<?xml version='1.0' encoding='utf-8'?><root><showScore>1</showScore></root>" 200
# The hand-in: the web server names itself as the HTTP hand-in server and accepts every file
# and report.
queue /InteractData/XmlGetLocalServerInfo.aspx "<?xml version='1.0' encoding='utf-8'?><root><error></error><testroomno>101</testroomno><testclsno>1</testclsno><serverUrl>http://127.0.0.1:$port/handin</serverUrl><serverUser></serverUser><serverPwd></serverPwd></root>" 50
queue /handin/recfile.ashx "yes" 50
queue /InteractData/XmlResultByHard.aspx "<?xml version='1.0' encoding='utf-8'?><root><error></error></root>" 50
queue /InteractData/Xmlresult2.aspx "<?xml version='1.0' encoding='utf-8'?><root><error></error></root>" 50
sed -i "s#^server=.*#server=http://127.0.0.1:$port\r#" "$app/client.ini"

if [ ${#with[@]} -gt 0 ]; then
  DEMO_APP=$app "${with[@]}"
  exit
fi
echo "Voziviz demo ($layout layout) in $app"
echo "login password: $login_password"
"$app/Voziviz"
