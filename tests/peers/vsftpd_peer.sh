#!/usr/bin/env bash
# Runs vsftpd in the foreground on 127.0.0.1:21 with a throw-away configuration under WORK:
# a local user USER (made when missing, password set on every start) chrooted into WORK/home,
# anonymous uploads into WORK/anon/incoming, passive ports 30000-30049. The caller stops it by
# its pid (exec keeps this script's pid).
#   vsftpd_peer.sh WORK USER PASSWORD
set -euo pipefail
work=$1 user=$2 password=$3
mkdir -p "$work/home" "$work/anon/incoming" "$work/empty"
if ! id "$user" >/dev/null 2>&1; then
  useradd --no-create-home --home-dir "$work/home" --shell /bin/sh "$user"
fi
usermod --home "$work/home" "$user"
echo "$user:$password" | chpasswd
chown "$user" "$work/home"
chown root:root "$work/anon" "$work/empty"
chmod 755 "$work/anon" "$work/empty"
chown ftp "$work/anon/incoming"
cat >"$work/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=21
background=NO
run_as_launching_user=NO
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
local_enable=YES
write_enable=YES
local_umask=022
chroot_local_user=YES
allow_writeable_chroot=YES
local_root=$work/home
anonymous_enable=YES
anon_root=$work/anon
anon_upload_enable=YES
anon_mkdir_write_enable=YES
anon_umask=022
no_anon_password=NO
secure_chroot_dir=$work/empty
pasv_enable=YES
pasv_address=127.0.0.1
pasv_min_port=30000
pasv_max_port=30049
port_enable=YES
connect_from_port_20=NO
pam_service_name=vsftpd
userlist_enable=NO
tcp_wrappers=NO
xferlog_enable=NO
vsftpd_log_file=$work/vsftpd.log
dual_log_enable=NO
use_localtime=NO
CONF
exec /usr/sbin/vsftpd "$work/vsftpd.conf"
