#!/usr/bin/python3
"""A scripted FTP peer for exact piece boundaries: it plays one JSON script per connection.

  raw_ftp_peer.py --address 127.0.0.3 --script SCRIPT.json --log LOG

The script is a list of steps:
  ["send", TEXT]        send TEXT as one piece (GBK bytes)
  ["send", TEXT, N]     send TEXT N times over
  ["sleep", MS]         pause
  ["expect", PREFIX]    read one command line and log it (the prefix is informational)
  ["pasv"]              listen for a data connection and send the 227 reply that names it
  ["data_send", TEXT]   accept the data connection if needed, send TEXT on it
  ["data_send", TEXT, N] the same, TEXT N times over (in large pieces)
  ["data_close"]        end the data connection in order
  ["data_reset"]        end the data connection with a reset
  ["hold"]              say nothing until the client goes away
Each received line goes to LOG as it arrives. Prints "ready" once it listens; stop it by pid.
"""
import argparse
import json
import socket
import struct
import sys
import time


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--address", default="127.0.0.3")
    p.add_argument("--port", type=int, default=21)
    p.add_argument("--script", required=True)
    p.add_argument("--log", required=True)
    a = p.parse_args()
    with open(a.script, encoding="utf8") as f:
        script = json.load(f)
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind((a.address, a.port))
    srv.listen(4)
    log = open(a.log, "a", encoding="utf8", buffering=1)
    print("ready", flush=True)
    while True:
        conn, _ = srv.accept()
        try:
            play(conn, script, a.address, log)
        except OSError:
            pass
        finally:
            conn.close()


def play(conn, script, address, log):
    buf = b""
    listener = data = None
    for step in script:
        kind = step[0]
        if kind == "send":
            piece = step[1].encode("gbk")
            for _ in range(step[2] if len(step) > 2 else 1):
                conn.sendall(piece)
        elif kind == "sleep":
            time.sleep(step[1] / 1000.0)
        elif kind == "expect":
            while b"\r\n" not in buf:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                buf += chunk
            line, _, buf = buf.partition(b"\r\n")
            log.write(line.decode("gbk", "replace") + "\n")
        elif kind == "pasv":
            listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            listener.bind((address, 0))
            listener.listen(1)
            port = listener.getsockname()[1]
            conn.sendall(("227 Entering Passive Mode (%s,%d,%d)\r\n"
                          % (address.replace(".", ","), port // 256, port % 256)).encode())
        elif kind in ("data_send", "data_close", "data_reset"):
            if data is None:
                data, _ = listener.accept()
            if kind == "data_send":
                piece = step[1].encode("gbk")
                count = step[2] if len(step) > 2 else 1
                batch = max(1, min(count, (1 << 16) // max(1, len(piece))))
                while count > 0:
                    n = min(batch, count)
                    data.sendall(piece * n)
                    count -= n
            else:
                if kind == "data_reset":
                    data.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                data.close()
                data = None
        elif kind == "hold":
            while conn.recv(4096):
                pass
            return


if __name__ == "__main__":
    sys.exit(main())
