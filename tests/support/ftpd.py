#!/usr/bin/python3
"""Loopback FTP/FTPS server for the tests, on pyftpdlib.

Run by Debian's own /usr/bin/python3 (it has python3-pyftpdlib and python3-openssl).
Every command line the server receives is appended to --log (flushed at once), so a
test can check exactly what a client sent.  Faults can be injected:

  --stor-reply "552 Quota exceeded."  final reply of every STOR after its data arrived
  --drop-after N                      close the data connection after N bytes (both ways)
  --list-style dos                    LIST answers in the DOS/IIS format
  --reply CMD=TEXT                    answer the command CMD with TEXT instead of running it
  --tls explicit|implicit             AUTH TLS, or TLS from the first byte (needs --cert)
  --early-tls-handshake               a TLS data connection may start its handshake before
                                      the transfer command (pyftpdlib closes it otherwise)
  --client-ca FILE                    every TLS connection must show a client certificate
                                      that the CA certificates in FILE (PEM) issued
  --no-tls-resumption                 no TLS session is resumed: every data connection makes
                                      a full handshake (asking again for a client certificate)
  --read-size N --read-pause MS       a data connection reads at most N bytes at a time
                                      (pyftpdlib's own 65536) and pauses MS milliseconds
                                      after each read: a server that reads differently
  --passive-ports P,Q,...             passive data connections listen only on these ports
                                      (a relay in front of the server maps the same ones)
  --faults FILE                       faults per command and occurrence (below); the file
                                      is read again whenever it changes, and a change
                                      starts the occurrence counts afresh

The faults file is a JSON object {"set": N, "faults": [...]}: N numbers the setting, so
that the same list set again is a change too.  The list holds objects:
  {"cmd": "STOR", "nth": 3, "reply": "451 Local error."}  answer the 3rd STOR, do not run it
  {"cmd": "STOR", "nth": 1, "after": "552 Quota."}        run it; this final reply after the data
  {"cmd": "RETR", "nth": 2, "cut": 100}                   send 100 bytes, then "226" as if whole
  {"cmd": "STOR", "nth": 1, "keep": 100}                  take the whole upload, keep its first 100
                                                          bytes, answer "226" as if whole
  {"cmd": "STOR", "nth": 1, "vanish": true}              take the whole upload, then remove the file,
                                                          answer "226" as if it were kept
  {"cmd": "RETR", "nth": 1, "drop": 100}                  close the data connection after 100
                                                          bytes ("426"); for STOR: after 100 read
  {"cmd": "STOR", "nth": 1, "hangup": 100}                close the control connection (and the data
                                                          one) after 100 bytes of the transfer
  {"cmd": "*", "nth": 5, "close": true}                   close the control connection when the
                                                          5th command arrives, without a reply
                                                          (with "reply": after that reply)
  {"cmd": "RNTO", "nth": 0, "exists": "553 Exists."}      answer this instead of running it when the
                                                          target already exists (a server that will
                                                          not rename onto a file)
  {"cmd": "RNTO", "nth": 2, "die": true}                  run it, then close the control connection;
                                                          every later command, on any connection,
                                                          closes it unanswered until the faults
                                                          change (a client killed there, as far as
                                                          the server's files go)
  {"cmd": "DELE", "nth": 1, "kill": true}                 the client killed right before it: it never
                                                          runs, and it and every later command close
                                                          their connection unanswered until the
                                                          faults change
  {"cmd": "RNTO", "nth": 0, "take": "/dir"}               run it; a file it put under a name that is no
                                                          upload's staging name ("~up...") is taken
                                                          away at once into /dir as "<n> <name>", n
                                                          counting from 1 (a processor on the server
                                                          that takes each new job file)
  {"cmd": "RETR", "nth": 1, "final-first": true}          the final reply ("226") goes at once in place
                                                          of the preliminary one, before the data; the
                                                          data connection's end sends none of its own
  {"cmd": "LIST", "nth": 0, "delay": 0.5}                 answer 0.5 s late
  {"cmd": "RETR", "nth": 1, "abort": ["226 A.", "426 B."]} the transfer's data connection sends
                                                          no reply of its own at its end; an
                                                          ABOR during it gets exactly these
                                                          replies ([]: none)
  {"cmd": "RETR", "nth": 1, "abrupt": 100, "how": "fin"}  after 100 bytes (either way) end the data
                                                          connection without its orderly end, then
                                                          "226" as if whole: "reset" (RST), "fin"
                                                          (TCP close, no TLS close notification),
                                                          "garbage" (bytes no TLS key made, then close);
                                                          "garbage-open" sends those bytes and goes on;
                                                          "half-close" ends only the server's sending
                                                          side and goes on
  {"cmd": "RETR", "nth": 1, "end": "notify-reset"}        TLS: a whole transfer ends with the close
                                                          notification, then a reset (RST)
"cmd" is a verb or "*" (any command); "nth" counts that verb's commands since the faults
were set, over all connections (0: every one). Several faults may match one command.

Once listening, the chosen port is written to --port-file.
"""
import argparse
import fcntl
import json
import os
import socket
import struct
import sys
import termios
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--port-file", required=True)
    p.add_argument("--root", required=True)
    p.add_argument("--user", action="append", default=[],
                   help="name:password[:home relative to root]")
    p.add_argument("--anonymous", action="store_true")
    p.add_argument("--log", required=True)
    p.add_argument("--list-style", choices=["unix", "dos"], default="unix")
    p.add_argument("--stor-reply", default="")
    p.add_argument("--drop-after", type=int, default=-1)
    p.add_argument("--reply", action="append", default=[])
    p.add_argument("--greeting", action="append", default=[],
                   help="a line sent as 220-<line> before the final 220 line")
    p.add_argument("--tls", choices=["none", "explicit", "implicit"], default="none")
    p.add_argument("--cert", default="")
    p.add_argument("--key", default="")
    p.add_argument("--faults", default="")
    p.add_argument("--idle-timeout", type=int, default=0,
                   help="seconds a control connection may idle (421, then closed)")
    p.add_argument("--client-ca", default="",
                   help="PEM file of the CAs whose client certificates are required")
    p.add_argument("--no-tls-resumption", action="store_true",
                   help="resume no TLS session: every data connection makes a full handshake")
    p.add_argument("--read-size", type=int, default=0,
                   help="bytes a data connection reads at a time (0: pyftpdlib's own)")
    p.add_argument("--read-pause", type=float, default=0,
                   help="milliseconds a data connection pauses after each read")
    p.add_argument("--early-tls-handshake", action="store_true",
                   help="let a TLS data connection's handshake start before the transfer "
                        "command (as shipped, pyftpdlib closes such a connection)")
    p.add_argument("--passive-ports", default="",
                   help="comma-separated ports passive data connections listen on")
    return p.parse_args()


class Faults:
    """The faults file, read again when its content changes, with the counts."""

    def __init__(self, path):
        self.path = path
        self.text = None
        self.items = []
        self.counts = {}
        self.dead = False  # a "die" fault ran: no command is served until the faults change

    def refresh(self):
        if not self.path:
            return
        try:
            with open(self.path, encoding="utf-8") as f:
                text = f.read()
        except OSError:
            text = ""
        if text != self.text:
            self.text = text
            self.items = json.loads(text)["faults"] if text.strip() else []
            self.counts = {}
            self.dead = False

    def match(self, cmd):
        """Counts the command and answers the faults that apply to it."""
        self.refresh()
        hits = []
        for verb in (cmd, "*"):
            self.counts[verb] = self.counts.get(verb, 0) + 1
        for item in self.items:
            verb = item.get("cmd", "*").upper()
            if verb != "*" and verb != cmd:
                continue
            nth = int(item.get("nth", 0))
            if nth == 0 or nth == self.counts[verb]:
                hits.append(item)
        return hits


class DosFS(AbstractedFS):
    """LIST in the format of Windows servers: "03-05-26  02:15PM       <DIR>   name"."""

    def format_list(self, basedir, listing, ignore_err=True):
        for name in listing:
            try:
                st = self.lstat(os.path.join(basedir, name))
            except OSError:
                if ignore_err:
                    continue
                raise
            t = time.localtime(st.st_mtime)
            hour = t.tm_hour % 12 or 12
            ampm = "AM" if t.tm_hour < 12 else "PM"
            stamp = "%02d-%02d-%02d  %02d:%02d%s" % (t.tm_mon, t.tm_mday, t.tm_year % 100,
                                                     hour, t.tm_min, ampm)
            if os.path.isdir(os.path.join(basedir, name)):
                middle = "%-20s" % "<DIR>"
            else:
                middle = "%20d" % st.st_size
            yield ("%s %s %s\r\n" % (stamp, middle, name)).encode(
                "utf8", self.cmd_channel.unicode_errors)


def _send_whole(raw, data):
    """Sends all of data on a duplicate of a data socket, whose non-blocking mode it
    shares: with the socket full, a plain send would put out a part and raise, and a
    cut record would leave the client waiting for its rest."""
    raw.setblocking(True)
    try:
        raw.sendall(data)
    finally:
        raw.setblocking(False)


def _unsent(sock):
    """Bytes in the socket's send queue that the peer has not acknowledged."""
    return struct.unpack("i", fcntl.ioctl(sock.fileno(), termios.TIOCOUTQ, b"\0\0\0\0"))[0]


def make_dtp(base, args):
    class FaultyDTP(base):
        if args.read_size > 0:
            ac_in_buffer_size = args.read_size

        def _fault(self, key, default=None):
            fault = getattr(self.cmd_channel, "xfer_fault", None) or {}
            return fault.get(key, default)

        def _drop_after(self):
            drop = self._fault("drop")
            return args.drop_after if drop is None else int(drop)

        def _control_lost(self, done):
            # The whole session goes, as when the control connection breaks mid-transfer.
            limit = self._fault("hangup")
            if limit is not None and done >= int(limit):
                self.cmd_channel.close()
                return True
            return False

        def _abrupt_end(self, done):
            """Applies the abrupt fault: True when it ended the connection."""
            limit = self._fault("abrupt")
            if limit is None or done < int(limit):
                return False
            how = self._fault("how", "reset")
            if how == "half-close":
                # Only the server's sending side ends (its FIN, and no TLS close
                # notification); it goes on reading.
                if not getattr(self, "_half_closed", False):
                    self._half_closed = True
                    raw = socket.socket(fileno=os.dup(self.socket.fileno()))
                    try:
                        raw.shutdown(socket.SHUT_WR)
                    finally:
                        raw.close()
                return False
            if how == "garbage-open":
                # The bytes go once between two records; the transfer then goes on.
                if not getattr(self, "_garbage_sent", False):
                    self._garbage_sent = True
                    raw = socket.socket(fileno=os.dup(self.socket.fileno()))
                    try:
                        _send_whole(raw, b"\x17\x03\x03\x00\x40" + b"\x5a" * 64)
                    finally:
                        raw.close()
                return False
            raw = socket.socket(fileno=os.dup(self.socket.fileno()))
            try:
                if how == "reset":
                    raw.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                else:
                    if how == "garbage":
                        # An application-data record that no key of the session made.
                        _send_whole(raw, b"\x17\x03\x03\x00\x40" + b"\x5a" * 64)
                    raw.shutdown(socket.SHUT_RDWR)
            finally:
                raw.close()
            self._ssl_established = False  # the TLS base sends no close notification
            self.transfer_finished = True
            self.producer_fifo.clear()
            self._resp = ("226 Transfer complete.", lambda *a: None)
            self.close()
            return True

        def _cut_reading(self):
            """Applies the hang-up and drop faults of an upload: True when it closed."""
            if self._control_lost(self.tot_bytes_received):
                return True
            if self._abrupt_end(self.tot_bytes_received):
                return True
            drop = self._drop_after()
            if drop >= 0 and self.tot_bytes_received >= drop:
                self._resp = ("426 Connection closed; transfer aborted.", lambda *a: None)
                self.close()
                return True
            return False

        def handle_read(self):
            if not self._cut_reading():
                super().handle_read()
                if args.read_pause > 0:
                    time.sleep(args.read_pause / 1000.0)

        if base is DTPHandler:  # the plain base binds its own read here
            handle_read_event = handle_read
        else:
            if args.early_tls_handshake:
                def readable(self):
                    # A TLS client may start its handshake as soon as the connection is
                    # up, before its transfer command arrives (curl does): pyftpdlib as
                    # shipped takes such bytes for a broken connection and closes it.
                    return True if self._ssl_accepting else super().readable()

            # The TLS base reads through its own event handler, past handle_read.
            def handle_read_event(self):
                if self._ssl_established and not self._ssl_closing and self._cut_reading():
                    return
                super().handle_read_event()

        def send(self, data):
            if self._control_lost(self.tot_bytes_sent):
                return 0
            if self._abrupt_end(self.tot_bytes_sent):
                return 0
            abrupt = self._fault("abrupt")
            if abrupt is not None and int(abrupt) > self.tot_bytes_sent:
                data = data[:int(abrupt) - self.tot_bytes_sent]
            cut = self._fault("cut")
            if cut is not None:
                # Cut short, but reported as a whole transfer.
                left = int(cut) - self.tot_bytes_sent
                if left <= 0:
                    self.transfer_finished = True
                    self.producer_fifo.clear()
                    self._resp = ("226 Transfer complete.", lambda *a: None)
                    self.close()
                    return 0
                data = data[:left]
            drop = self._drop_after()
            if drop >= 0:
                left = drop - self.tot_bytes_sent
                if left <= 0:
                    self._resp = ("426 Connection closed; transfer aborted.", lambda *a: None)
                    self.close()
                    return 0
                data = data[:left]
            return super().send(data)

        def handle_close(self):
            after = self._fault("after") or (args.stor_reply if self.receive else None)
            if after and not self._closed:
                self.transfer_finished = True
                self._resp = (after, lambda *a: None)
                self.close()
                return
            super().handle_close()

        def close(self):
            keep = self._fault("keep")
            if (keep is not None and self.receive and not self._closed and self.file_obj is not None
                    and not self.file_obj.closed):
                # The file as a server (or a middlebox's early close) cut it; the
                # reply still says the transfer went whole.
                self.file_obj.flush()
                if self.file_obj.tell() > int(keep):
                    self.file_obj.truncate(int(keep))
            if (self._fault("vanish") and self.receive and not self._closed and self.file_obj is not None
                    and not self.file_obj.closed):
                # A server that confirms the store and then drops the file.
                try:
                    os.remove(self.file_obj.name)
                except OSError:
                    pass
            # Under TLS the end of the data (the client's close notification) does not
            # come through handle_close: the final reply is swapped here.
            after = self._fault("after") or (args.stor_reply if self.receive else None)
            if after and not self._closed and self._resp and self._resp[0].startswith("226"):
                self._resp = (after, lambda *a: None)
            if not self._initialized:
                self._resp = None  # no transfer ran on it: there is nothing to answer
            if self._fault("abort") is not None:
                self._resp = None  # the scripted ABOR replies stand for it
            if self._fault("final-first"):
                self._resp = None  # the final reply went before the data
            if (self._fault("end") == "notify-reset" and not self._closed and not self.receive
                    and self.transfer_finished and getattr(self, "_ssl_established", False)
                    and not self._ssl_closing):
                # The close notification goes whole, then the close is a reset.
                raw = socket.socket(fileno=os.dup(self.socket.fileno()))
                try:
                    raw.setblocking(True)
                    try:
                        self.socket.shutdown()
                    except Exception:
                        pass
                    raw.setblocking(False)
                    # A reset drops what the client has not taken yet: it comes once
                    # every byte, the notification included, reached the client.
                    end = time.monotonic() + 10
                    while _unsent(raw) > 0 and time.monotonic() < end:
                        time.sleep(0.001)
                    raw.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                finally:
                    raw.close()
                self._ssl_established = False  # the TLS base sends no second notification
            super().close()

    return FaultyDTP


def make_handler(base, args, log, faults):
    canned = {}
    for item in args.reply:
        cmd, _, text = item.partition("=")
        canned[cmd.upper()] = text

    class Handler(base):
        xfer_fault = None

        def _restart_idle_timer(self):
            if args.idle_timeout <= 0:
                return
            if getattr(self, "_idle_call", None) is not None and not self._idle_call.cancelled:
                self._idle_call.cancel()
            self._idle_call = self.ioloop.call_later(args.idle_timeout, self._idle_expired)

        def _idle_expired(self):
            if not self._closed:
                self.handle_timeout()  # "421 Control connection timed out." and the close

        def handle(self):
            super().handle()
            self._restart_idle_timer()

        def pre_process_command(self, line, cmd, arg):
            self._restart_idle_timer()
            log.write(line + "\n")
            log.flush()
            faults.refresh()
            if faults.dead:
                self.close()
                return
            hits = faults.match(cmd)
            if any(h.get("kill") for h in hits):
                faults.dead = True
                self.close()
                return
            if any(h.get("close") for h in hits):
                last = [h["reply"] for h in hits if h.get("close") and "reply" in h]
                if last:  # a last word ("421 ..."), then the connection ends
                    self.respond(last[0])
                    self.close_when_done()
                else:
                    self.close()
                return
            delay = sum(float(h.get("delay", 0)) for h in hits)
            if delay > 0:
                self.ioloop.call_later(delay, self._run_command, line, cmd, arg, hits)
                return
            self._run_command(line, cmd, arg, hits)

        def _run_command(self, line, cmd, arg, hits):
            if self._closed:
                return
            for h in hits:
                if "reply" in h:
                    self.respond(h["reply"])
                    return
                if "exists" in h and arg and os.path.lexists(self.fs.ftp2fs(arg)):
                    self.respond(h["exists"])
                    return
            fault = self.xfer_fault or {}
            if cmd == "ABOR" and fault.get("abort") is not None and not fault.get("aborted"):
                fault["aborted"] = True  # answered once; the data connection stays silent
                self._abort_with(fault["abort"])
                return
            if cmd in canned:
                if canned[cmd]:  # an empty text: the command is never answered
                    self.respond(canned[cmd])
                return
            if cmd in ("RETR", "STOR", "APPE", "STOU", "LIST", "NLST", "MLSD"):
                data = {}
                for h in hits:
                    data.update({k: h[k] for k in ("after", "cut", "keep", "vanish", "drop", "hangup", "abort", "abrupt", "how", "end", "final-first") if k in h})
                self.xfer_fault = data
            takes = [h["take"] for h in hits if "take" in h and cmd == "RNTO" and arg]
            self._taking = (self.fs.ftp2fs(arg), takes[0]) if takes else None
            super().pre_process_command(line, cmd, arg)
            self._taking = None
            if any(h.get("die") for h in hits):
                faults.dead = True
                self.close_when_done()

        def respond(self, resp, *rest, **kw):
            fault = self.xfer_fault or {}
            if fault.get("final-first") and resp[:1] == "1" and not fault.get("answered"):
                fault["answered"] = True  # the final reply first; the data follows
                resp = "226 Transfer complete."
            taking = getattr(self, "_taking", None)
            if taking and resp[:3] == "250":
                # What a processor on the server does with a new job file: takes it
                # away, as soon as the rename put it there.
                path, into = taking
                name = os.path.basename(path)
                if not name.startswith("~up") and os.path.isfile(path):
                    os.rename(path, os.path.join(into, "%d %s" % (len(os.listdir(into)) + 1, name)))
            super().respond(resp, *rest, **kw)

        def _abort_with(self, replies):
            """ABOR's work without its replies, then exactly the ones given."""
            if self._dtp_acceptor is not None or self._dtp_connector is not None:
                self._shutdown_connecting_dtp()
            if self.data_channel is not None:
                self.data_channel._resp = None  # the transfer's own reply is not sent
                self.data_channel.close()
                self.data_channel = None
            for text in replies:
                self.respond(text)

    Handler.use_sendfile = False
    Handler.use_gmt_times = False  # listings in local time, as the test's clock reads it
    Handler.permit_foreign_addresses = False
    Handler.passive_ports = [int(p) for p in args.passive_ports.split(",") if p] or None
    Handler.banner = "tallowmere test server ready."
    if args.idle_timeout > 0:
        Handler.timeout = 0  # the library's own idle timer does not restart after a command
    if args.greeting:
        # pyftpdlib sends a banner over 75 characters as "220-<banner>" and "220 ".
        banner = "\r\n220-".join(args.greeting)
        Handler.banner = banner.ljust(76)
    if args.list_style == "dos":
        Handler.abstracted_fs = DosFS
    return Handler


def configure_tls(ctx, args):
    """Client certificates and session resumption, on the context every connection uses."""
    from OpenSSL import SSL
    if args.client_ca:
        ctx.load_verify_locations(args.client_ca)
        ctx.set_verify(SSL.VERIFY_PEER | SSL.VERIFY_FAIL_IF_NO_PEER_CERT,
                       lambda conn, cert, errnum, depth, ok: bool(ok))
        # OpenSSL refuses to resume a session of a context that verifies clients
        # unless the context names itself.
        ctx.set_session_id(b"tm-ftpd")
    if args.no_tls_resumption:
        # No session cache and no tickets: nothing a client offers can be resumed.
        ctx.set_session_cache_mode(SSL.SESS_CACHE_OFF)
        ctx.set_options(SSL.OP_NO_TICKET)


def main():
    args = parse_args()
    authorizer = DummyAuthorizer()
    root = os.path.abspath(args.root)
    for spec in args.user:
        parts = spec.split(":", 2)
        name, password = parts[0], parts[1]
        home = os.path.join(root, parts[2]) if len(parts) > 2 and parts[2] else root
        authorizer.add_user(name, password, home, perm="elradfmwMT")
    if args.anonymous:
        authorizer.add_anonymous(root, perm="elradfmwMT")

    log = open(args.log, "a", encoding="utf-8", errors="replace")

    if args.tls == "none":
        base = FTPHandler
        dtp_base = DTPHandler
    else:
        from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler
        base = TLS_FTPHandler
        dtp_base = TLS_DTPHandler
        base.certfile = args.cert
        base.keyfile = args.key or args.cert
        # No plain log-on and no plain data connection.
        base.tls_control_required = True
        base.tls_data_required = True
        configure_tls(base.get_ssl_context(), args)

    handler = make_handler(base, args, log, Faults(args.faults))
    handler.authorizer = authorizer
    handler.dtp_handler = make_dtp(dtp_base, args)
    if args.tls == "implicit":
        class Implicit(handler):
            def handle(self):
                self.secure_connection(self.ssl_context)

            def handle_ssl_established(self):
                # Data connections are protected from the start, without PROT P.
                self._pbsz = True
                self._prot = True
                base.handle(self)
        handler = Implicit

    server = FTPServer((args.host, args.port), handler)
    port = server.address[1]
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % port)
    os.rename(tmp, args.port_file)
    try:
        server.serve_forever(handle_exit=True)
    finally:
        server.close_all()


if __name__ == "__main__":
    sys.exit(main())
