#!/usr/bin/env bash
# Runs vsftpd in the foreground on 127.0.0.1:21 with a throw-away configuration under WORK:
# a local user USER chrooted into WORK/home, anonymous uploads into WORK/anon/incoming, passive
# ports 30000-30049. The caller stops it by its pid (exec keeps this script's pid).
#   vsftpd_peer.sh WORK USER PASSWORD_FILE
# The account is the machine's, shared by runs in other network namespaces: its random password
# is made once and kept in PASSWORD_FILE (mode 600), and its home is one folder beside it that no
# run removes, so that no run changes either under another. The server roots each session at
# this run's WORK/home (local_root).
set -euo pipefail
work=$1 user=$2 password_file=$3
state=$(dirname "$password_file")
account_home=$state/$user.home
mkdir -p "$work/home" "$work/anon/incoming" "$work/empty" "$state"
exec 9>"$password_file.lock"
flock 9
mkdir -p "$account_home"
chmod 755 "$state" "$account_home"
if ! id "$user" >/dev/null 2>&1; then
  useradd --no-create-home --home-dir "$account_home" --shell /bin/sh "$user"
elif [ "$(getent passwd "$user" | cut -d: -f6)" != "$account_home" ]; then
  usermod --home "$account_home" "$user"
fi
if [ ! -s "$password_file" ]; then
  (umask 077 && openssl rand -hex 16 >"$password_file.new")
  mv "$password_file.new" "$password_file"
fi
# Set again at every start, in case something else changed it; other runs set the same one.
echo "$user:$(cat "$password_file")" | chpasswd
exec 9>&-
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
