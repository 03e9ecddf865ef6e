#!/usr/bin/env bash
# Runs the proftpd that proftpd_fetch.sh unpacked under ROOT in the foreground on 127.0.0.4:21,
# with a throw-away configuration under WORK: a user USER of its own user file (no system
# account), chrooted into WORK/home, passive ports 30200-30249. The caller stops it by its pid
# (exec keeps this script's pid).
#   proftpd_peer.sh ROOT WORK USER PASSWORD
set -euo pipefail
root=$1 work=$2 user=$3 password=$4
libs=()
for d in "$root"/lib/*-linux-gnu "$root"/usr/lib/*-linux-gnu; do
  [ -d "$d" ] && libs+=("$d")
done
mkdir -p "$work/home"
chmod 755 "$work"
chown nobody:nogroup "$work/home"
uid=$(id -u nobody) gid=$(getent group nogroup | cut -d: -f3)
umask 077
echo "$user:$(openssl passwd -6 "$password"):$uid:$gid::$work/home:/bin/false" >"$work/passwd"
echo "nogroup:x:$gid:" >"$work/group"
cat >"$work/proftpd.conf" <<CONF
ServerType standalone
ServerName "hand-in test server"
DefaultAddress 127.0.0.4
SocketBindTight on
Port 21
UseIPv6 off
User nobody
Group nogroup
PidFile $work/proftpd.pid
ScoreboardFile $work/proftpd.scoreboard
WtmpLog off
UseReverseDNS off
DelayEngine off
AuthPAM off
AuthOrder mod_auth_file.c
AuthUserFile $work/passwd
AuthGroupFile $work/group
RequireValidShell off
UseFtpUsers off
DefaultRoot ~
PassivePorts 30200 30249
AllowOverwrite on
Umask 022
SystemLog $work/proftpd.log
TransferLog none
MaxInstances 30
CONF
IFS=:
export LD_LIBRARY_PATH="${libs[*]}"
unset IFS
exec "$root/usr/sbin/proftpd" --nodaemon --config "$work/proftpd.conf"
