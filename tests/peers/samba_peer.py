#!/usr/bin/python3
"""A throw-away SMB server for share tests (needs root).

  samba_peer.py --root DIR --port PORT --user USER --password PW

Makes DIR/share (read-write for USER; new files belong to their folder's owner), DIR/readonly (read-only), a private configuration, state
and user database under DIR, then becomes smbd in the foreground on 127.0.0.1:PORT. Stop it by
its pid.
"""
import argparse
import os
import pwd
import subprocess
import sys


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--user", required=True)
    ap.add_argument("--password", required=True)
    a = ap.parse_args()
    root = os.path.abspath(a.root)
    for sub in ("share", "readonly", "private", "lock", "state", "cache", "pid", "log", "ncalrpc"):
        os.makedirs(os.path.join(root, sub), exist_ok=True)
    try:
        pwd.getpwnam(a.user)
    except KeyError:
        # Another test's server may be making the same user right now.
        made = subprocess.run(["useradd", "-M", "-s", "/usr/sbin/nologin", a.user])
        if made.returncode != 0:
            pwd.getpwnam(a.user)
    user = pwd.getpwnam(a.user)
    os.chown(os.path.join(root, "share"), user.pw_uid, user.pw_gid)
    os.chmod(root, 0o755)
    conf = os.path.join(root, "smb.conf")
    with open(conf, "w") as f:
        f.write(f"""[global]
  workgroup = WORKGROUP
  server role = standalone server
  interfaces = 127.0.0.1
  bind interfaces only = yes
  smb ports = {a.port}
  disable netbios = yes
  private dir = {root}/private
  lock directory = {root}/lock
  state directory = {root}/state
  cache directory = {root}/cache
  pid directory = {root}/pid
  ncalrpc dir = {root}/ncalrpc
  log file = {root}/log/log.%m
  passdb backend = tdbsam:{root}/private/passdb.tdb
  load printers = no
  printing = bsd
  printcap name = /dev/null
  disable spoolss = yes
  server min protocol = SMB2
[handin]
  path = {root}/share
  read only = no
  valid users = {a.user}
  inherit owner = unix only
[readonly]
  path = {root}/readonly
  read only = yes
  valid users = {a.user}
""")
    subprocess.run(["smbpasswd", "-c", conf, "-a", "-s", a.user],
                   input=f"{a.password}\n{a.password}\n", text=True, check=True,
                   stdout=subprocess.DEVNULL)
    sys.stdout.flush()
    os.execvp("smbd", ["smbd", "--foreground", "--no-process-group", f"--configfile={conf}"])


if __name__ == "__main__":
    main()
