#!/usr/bin/python3
"""An FTP server on 127.0.0.2:21 (pyftpdlib) that can misbehave on purpose.

  ftp_misbehaving.py --root DIR [--address A] [--split] [--multiline] [--silent CMD]
                     [--reply CMD=TEXT ...] [--dos-list] [--abort-store-after N]
                     [--abort-store-reply TEXT] [--stall-store-after N] [--wait-client-close]

User "cand" with password "pw", and anonymous, both with full rights in DIR.
--split        every reply goes out in two pieces (its first three characters, then the rest)
--multiline    the 230 and 226 replies come as multi-line replies
--silent CMD   CMD gets no reply at all
--reply C=T    C is answered with the line T (no other action)
--dos-list     LIST sends a DOS-style listing
--abort-store-after N   an upload is cut with 426 once N bytes have arrived
--abort-store-reply T   the reply after that cut instead of the 426 ("" for none at all)
--stall-store-after N   once N bytes of an upload have arrived, the server reads no more and
                        says nothing
--wait-client-close     after a listing or download the server ends its side of the data
                        connection and sends its final reply only once the client has closed
                        the connection too
The script prints "ready" once it listens; stop it by its pid.
"""
import argparse
import asynchat
import os
import socket
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer

opts = None


class Dtp(DTPHandler):
    _lingering = False

    def handle_close(self):
        if (opts.wait_client_close and not self.receive and not self._closed and not self._lingering
                and not self.producer_fifo):
            # All data has gone: half-close and read until the client closes (EOF comes back
            # here through recv()).
            self._lingering = True
            try:
                self.socket.shutdown(socket.SHUT_WR)
            except OSError:
                pass
            self.modify_ioloop_events(self.ioloop.READ)
            return
        super().handle_close()

    def readable(self):
        return self._lingering or super().readable()

    def handle_read(self):
        if self._lingering:
            try:
                self.recv(self.ac_in_buffer_size)
            except OSError:
                super().handle_close()
            return
        super().handle_read()
        limit = opts.abort_store_after
        if limit is not None and self.receive and not self._closed and self.tot_bytes_received >= limit:
            self._resp = None
            cmd = self.cmd_channel
            self.close()
            if opts.abort_store_reply:
                cmd.respond(opts.abort_store_reply)
        stall = opts.stall_store_after
        if stall is not None and self.receive and not self._closed and self.tot_bytes_received >= stall:
            # Off the loop but open: the client's data waits in the socket for ever.
            self.del_channel()

    handle_read_event = handle_read


class Handler(FTPHandler):
    dtp_handler = Dtp
    banner = "misbehaving test server ready"

    def push(self, s):
        data = s.encode("utf8")
        if not opts.split:
            return asynchat.async_chat.push(self, data)
        self._pieces = getattr(self, "_pieces", [])
        self._pieces += [data[:3], data[3:]]
        if not getattr(self, "_draining", False):
            self._drain()

    def close_when_done(self):
        # The connection ends only after the last piece has gone.
        if getattr(self, "_draining", False):
            self._close_after = True
            return
        super().close_when_done()

    def _drain(self):
        if not self._pieces or not self.connected:
            self._draining = False
            if getattr(self, "_close_after", False) and self.connected:
                super().close_when_done()
            return
        self._draining = True
        asynchat.async_chat.push(self, self._pieces.pop(0))
        self.ioloop.call_later(0.05, self._drain)

    def respond(self, resp, logfun=None):
        if opts.multiline and resp.startswith("226 "):
            self.push("226-Transfer statistics follow\r\n226-all bytes accounted for\r\n")
        if logfun is None:
            return super().respond(resp)
        return super().respond(resp, logfun)

    def pre_process_command(self, line, cmd, arg):
        if cmd == opts.silent:
            return
        for r in opts.reply:
            c, _, text = r.partition("=")
            if cmd == c.upper():
                return self.respond(text)
        return super().pre_process_command(line, cmd, arg)

    def ftp_LIST(self, path):
        if not opts.dos_list:
            return super().ftp_LIST(path)
        lines = []
        for name in sorted(os.listdir(path)):
            full = os.path.join(path, name)
            stamp = time.strftime("%m-%d-%y  %I:%M%p", time.gmtime(os.path.getmtime(full)))
            kind = "<DIR>" if os.path.isdir(full) else str(os.path.getsize(full))
            lines.append("%s       %s %s\r\n" % (stamp, kind.rjust(14) if kind != "<DIR>" else kind.ljust(14), name))
        self.push_dtp_data("".join(lines).encode("utf8"), isproducer=False, cmd="LIST")
        return path


def main():
    global opts
    p = argparse.ArgumentParser()
    p.add_argument("--root", required=True)
    p.add_argument("--address", default="127.0.0.2")
    p.add_argument("--split", action="store_true")
    p.add_argument("--multiline", action="store_true")
    p.add_argument("--silent", default=None)
    p.add_argument("--reply", action="append", default=[])
    p.add_argument("--dos-list", action="store_true")
    p.add_argument("--abort-store-after", type=int, default=None)
    p.add_argument("--abort-store-reply", default="426 Connection closed; transfer aborted.")
    p.add_argument("--stall-store-after", type=int, default=None)
    p.add_argument("--wait-client-close", action="store_true")
    opts = p.parse_args()
    if opts.silent:
        opts.silent = opts.silent.upper()
    auth = DummyAuthorizer()
    login = "Login successful." if not opts.multiline else (
        "Welcome to the hand-in server of the exam room; this greeting is long on purpose.")
    auth.add_user("cand", "pw", opts.root, perm="elradfmwMT", msg_login=login)
    auth.add_anonymous(opts.root, perm="elradfmwMT", msg_login=login)
    Handler.authorizer = auth
    Handler.passive_ports = range(30100, 30150)
    server = FTPServer((opts.address, 21), Handler)
    print("ready", flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    sys.exit(main())
