#!/usr/bin/python3
"""A small SQL Server stand-in for login tests (TDS 7.4, no encryption).

  tds_peer.py --password PW [--mode login|silent]

Prints the port it listens on (127.0.0.1, port 0) as the first line of stdout, then serves until
killed. Mode "login": answers PRELOGIN, then LOGIN7 with a login acknowledgement when the sa
password equals PW, else with error 18456. Mode "silent": accepts and never answers.
"""
import argparse
import socket
import struct
import sys
import threading


def packet(ptype, payload):
    return struct.pack(">BBHHBB", ptype, 0x01, 8 + len(payload), 0, 1, 0) + payload


def read_message(conn):
    data = b""
    while True:
        head = b""
        while len(head) < 8:
            chunk = conn.recv(8 - len(head))
            if not chunk:
                return None, None
            head += chunk
        ptype, status, length = struct.unpack(">BBH", head[:4])
        body = b""
        while len(body) < length - 8:
            chunk = conn.recv(length - 8 - len(body))
            if not chunk:
                return None, None
            body += chunk
        data += body
        if status & 0x01:
            return ptype, data


def prelogin_reply():
    # VERSION, ENCRYPTION (not supported), INSTOPT, THREADID, MARS, terminator.
    opts = [(0x00, b"\x0f\x00\x07\xd0\x00\x00"), (0x01, b"\x02"), (0x02, b"\x00"),
            (0x03, b"\x00\x00\x00\x00"), (0x04, b"\x00")]
    offset = 5 * len(opts) + 1
    head, body = b"", b""
    for token, value in opts:
        head += struct.pack(">BHH", token, offset + len(body), len(value))
        body += value
    return head + b"\xff" + body


def login7_fields(data):
    def field(index):
        off, length = struct.unpack_from("<HH", data, 36 + 4 * index)
        return data[off:off + 2 * length]
    user = field(1).decode("utf-16-le")
    raw = field(2)
    pwd = bytes((((b ^ 0xA5) << 4) & 0xF0) | ((b ^ 0xA5) >> 4) for b in raw).decode("utf-16-le")
    database = field(8).decode("utf-16-le")
    return user, pwd, database


def bvarchar(text):
    enc = text.encode("utf-16-le")
    return struct.pack("<B", len(text)) + enc


def usvarchar(text):
    enc = text.encode("utf-16-le")
    return struct.pack("<H", len(text)) + enc


def done(status):
    return struct.pack("<BHHQ", 0xFD, status, 0, 0)


def login_ack():
    body = struct.pack("<B", 1) + struct.pack(">I", 0x74000004) + bvarchar("Stand-in") + b"\x0f\x00\x07\xd0"
    env = b"\x01" + bvarchar("master") + bvarchar("master")
    size = b"\x04" + bvarchar("4096") + bvarchar("4096")
    tokens = (b"\xe3" + struct.pack("<H", len(env)) + env +
              b"\xe3" + struct.pack("<H", len(size)) + size +
              b"\xad" + struct.pack("<H", len(body)) + body + done(0))
    return tokens


def login_error(user):
    text = "Login failed for user '%s'." % user
    body = (struct.pack("<IBB", 18456, 1, 14) + usvarchar(text) + bvarchar("stand-in") +
            bvarchar("") + struct.pack("<I", 1))
    return b"\xaa" + struct.pack("<H", len(body)) + body + done(2)


def serve(conn, password, mode):
    try:
        if mode == "silent":
            while conn.recv(4096):
                pass
            return
        while True:
            ptype, data = read_message(conn)
            if ptype is None:
                return
            if ptype == 0x12:
                conn.sendall(packet(0x04, prelogin_reply()))
            elif ptype == 0x10:
                user, pwd, _db = login7_fields(data)
                ok = user.lower() == "sa" and pwd == password
                conn.sendall(packet(0x04, login_ack() if ok else login_error(user)))
            else:
                conn.sendall(packet(0x04, done(0)))
    except OSError:
        pass
    finally:
        conn.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--password", default="")
    ap.add_argument("--mode", default="login", choices=["login", "silent"])
    args = ap.parse_args()
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(8)
    print(srv.getsockname()[1], flush=True)
    while True:
        conn, _ = srv.accept()
        threading.Thread(target=serve, args=(conn, args.password, args.mode), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
