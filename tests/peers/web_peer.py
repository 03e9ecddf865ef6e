#!/usr/bin/python3
"""A scripted web server for tests (standard library only).

    /usr/bin/python3 web_peer.py DIR [--cert CERT.pem --key KEY.pem] [--body-log-limit N] [--files ROOT]

Listens on 127.0.0.1 with a free port and prints "PORT <n>" on stdout once it accepts.
Everything else goes through files in DIR, so that a test needs no network to steer it:

  DIR/queue/<seq>.json   a reply the test queued (write it elsewhere, then rename it here).
                         For each request the lowest <seq> whose "path" equals the request's
                         path (without the query) is used once and removed. Keys:
                           path      "/InteractData/x.aspx"
                           status    200            reason  "OK" (optional)
                           headers   [["Name", "value"], ...]  (Content-Length is added when
                                     missing; "Connection: close" always)
                           body_b64  the body, base64
                           delay     seconds to wait before answering (0)
                           drip      seconds between the reply's pieces, sent one at a time (0)
                           drip_bytes  bytes in each such piece (1)
                           close     true: close the connection without any reply
                           reset     true: the same, with a reset
                           raw_b64   when present, these bytes are the whole reply
                           keep      true: the reply stays queued and answers every request
                                     for its path (a standing page)
                         A request with no queued reply for its path gets 404 and an empty body,
                         unless --files ROOT is given and ROOT<path> is a file: then a GET or
                         HEAD gets that file, a "Range: bytes=a-b" request only those bytes (206).
  DIR/log/<seq>.json     one per request, written before the reply is sent:
                           method, target, path, query, headers [[name, value]...],
                           body_b64, body_size, body_md5 (hex), raw_b64 (head + body as received)
                         With --body-log-limit N, a body longer than N bytes is only counted and
                         hashed (body_b64 and the body part of raw_b64 stay empty).

With --cert/--key the server speaks TLS. Stop it with SIGTERM.
"""
import base64
import hashlib
import json
import os
import signal
import socket
import socketserver
import ssl
import struct
import sys
import threading
import time

DIR = None
FILES = None
CONTEXT = None
BODY_LOG_LIMIT = -1
LOCK = threading.Lock()
SEQ = [0]
REASONS = {200: "OK", 206: "Partial Content", 301: "Moved Permanently", 302: "Found",
           404: "Not Found", 405: "Method Not Allowed", 416: "Range Not Satisfiable",
           500: "Internal Server Error"}


def take_reply(path):
    qdir = os.path.join(DIR, "queue")
    with LOCK:
        names = sorted((n for n in os.listdir(qdir) if n.endswith(".json")),
                       key=lambda n: int(n.split(".")[0]))
        for name in names:
            full = os.path.join(qdir, name)
            with open(full, "rb") as f:
                reply = json.load(f)
            if reply.get("path") == path:
                if not reply.get("keep"):
                    os.remove(full)
                return reply
    return file_reply(path)


def file_reply(path):
    """The reply of a file under --files ROOT for a GET or HEAD, or 404."""
    if FILES is None:
        return {"status": 404}
    full = os.path.realpath(os.path.join(FILES, path.lstrip("/")))
    if not full.startswith(FILES + os.sep) or not os.path.isfile(full):
        return {"status": 404}
    with open(full, "rb") as f:
        data = f.read()
    return {"status": 200, "file": True, "body_b64": base64.b64encode(data).decode()}


def ranged(reply, range_header):
    """A file reply cut to "bytes=a-b" (206), or 416 for a range beyond the file."""
    data = base64.b64decode(reply["body_b64"])
    spec = range_header.strip()
    if not spec.startswith("bytes=") or "," in spec:
        return reply
    first, _, last = spec[6:].partition("-")
    try:
        if first == "":
            start, end = max(0, len(data) - int(last)), len(data) - 1
        else:
            start = int(first)
            end = min(int(last), len(data) - 1) if last else len(data) - 1
    except ValueError:
        return reply
    if start >= len(data) or end < start:
        return {"status": 416, "headers": [["Content-Range", "bytes */%d" % len(data)]]}
    return {"status": 206, "body_b64": base64.b64encode(data[start:end + 1]).decode(),
            "headers": [["Content-Range", "bytes %d-%d/%d" % (start, end, len(data))]]}


def write_log(entry):
    with LOCK:
        SEQ[0] += 1
        seq = SEQ[0]
    final = os.path.join(DIR, "log", "%d.json" % seq)
    tmp = final + ".tmp"
    with open(tmp, "w") as f:
        json.dump(entry, f)
    os.rename(tmp, final)


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        sock = self.request
        try:
            if CONTEXT is not None:
                sock = CONTEXT.wrap_socket(sock, server_side=True)
            self.serve(sock)
        except (OSError, ValueError):
            pass
        finally:
            try:
                sock.close()
            except OSError:
                pass

    def serve(self, sock):
        buf = b""
        while b"\r\n\r\n" not in buf:
            data = sock.recv(65536)
            if not data:
                return
            buf += data
            if len(buf) > 1 << 20:
                return
        head, rest = buf.split(b"\r\n\r\n", 1)
        head += b"\r\n\r\n"
        lines = head[:-4].split(b"\r\n")
        method, target, _ = (lines[0].decode("latin-1").split(" ", 2) + ["", ""])[:3]
        headers = []
        for line in lines[1:]:
            name, _, value = line.decode("latin-1").partition(":")
            headers.append([name.strip(), value.strip()])
        lower = {n.lower(): v for n, v in headers}
        if lower.get("expect", "").lower() == "100-continue":
            sock.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")

        keep = BODY_LOG_LIMIT < 0
        digest = hashlib.md5()
        body = bytearray()
        size = 0

        def take(data):
            nonlocal size, keep
            size += len(data)
            digest.update(data)
            if keep or len(body) + len(data) <= BODY_LOG_LIMIT:
                body.extend(data)
            else:
                keep = False

        reader = Reader(sock, rest)
        if "chunked" in lower.get("transfer-encoding", "").lower():
            while True:
                n = int(reader.line().split(b";")[0], 16)
                if n == 0:
                    reader.line()
                    break
                reader.exact(n, take)
                reader.line()
        else:
            reader.exact(int(lower.get("content-length", "0") or 0), take)
        if BODY_LOG_LIMIT >= 0 and size > BODY_LOG_LIMIT:
            body = bytearray()

        path, _, query = target.partition("?")
        write_log({"method": method, "target": target, "path": path, "query": query,
                   "headers": headers, "body_b64": base64.b64encode(body).decode(),
                   "body_size": size, "body_md5": digest.hexdigest(),
                   "raw_b64": base64.b64encode(head + bytes(body)).decode()})

        reply = take_reply(path)
        if reply.get("file"):
            if method not in ("GET", "HEAD"):
                reply = {"status": 405}
            elif "range" in lower:
                reply = ranged(reply, lower["range"])
        if reply.get("delay"):
            time.sleep(float(reply["delay"]))
        if reply.get("reset"):
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            return
        if reply.get("close"):
            return
        if "raw_b64" in reply:
            send(sock, base64.b64decode(reply["raw_b64"]), reply)
            return
        status = int(reply.get("status", 200))
        rbody = base64.b64decode(reply.get("body_b64", ""))
        out = ["HTTP/1.1 %d %s" % (status, reply.get("reason", REASONS.get(status, "Status")))]
        rheaders = reply.get("headers", [])
        for name, value in rheaders:
            out.append("%s: %s" % (name, value))
        if not any(n.lower() == "content-length" for n, _ in rheaders):
            out.append("Content-Length: %d" % len(rbody))
        out.append("Connection: close")
        data = ("\r\n".join(out) + "\r\n\r\n").encode("utf-8")
        if method != "HEAD":
            data += rbody
        send(sock, data, reply)


def send(sock, data, reply):
    drip = float(reply.get("drip", 0))
    if not drip:
        sock.sendall(data)
        return
    step = max(1, int(reply.get("drip_bytes", 1)))
    for i in range(0, len(data), step):
        sock.sendall(data[i:i + step])
        time.sleep(drip)


class Reader:
    def __init__(self, sock, pending):
        self.sock = sock
        self.pending = pending

    def more(self):
        data = self.sock.recv(1 << 20)
        if not data:
            raise ValueError("connection closed")
        self.pending += data

    def line(self):
        while b"\r\n" not in self.pending:
            self.more()
        line, self.pending = self.pending.split(b"\r\n", 1)
        return line

    def exact(self, n, sink):
        while n > 0:
            if not self.pending:
                self.more()
            part, self.pending = self.pending[:n], self.pending[n:]
            sink(part)
            n -= len(part)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main(argv):
    global DIR, FILES, CONTEXT, BODY_LOG_LIMIT
    args = argv[1:]
    DIR = args.pop(0)
    cert = key = None
    while args:
        opt = args.pop(0)
        if opt == "--cert":
            cert = args.pop(0)
        elif opt == "--key":
            key = args.pop(0)
        elif opt == "--body-log-limit":
            BODY_LOG_LIMIT = int(args.pop(0))
        elif opt == "--files":
            FILES = os.path.realpath(args.pop(0))
        else:
            sys.exit("unknown option " + opt)
    for sub in ("queue", "log"):
        os.makedirs(os.path.join(DIR, sub), exist_ok=True)
    if cert:
        CONTEXT = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        CONTEXT.load_cert_chain(cert, key)
    server = Server(("127.0.0.1", 0), Handler)
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main(sys.argv)
