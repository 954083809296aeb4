"""A scripted HTTP/1.1 server on Python's http.server, on 127.0.0.1.

Prints "PORT n" once listening, and for each request "REQ <connection> <method> <path>"
(the connection number tells reuse apart), "END <connection>" when a connection is
over, and, for Digest, "NC <nc>".
Routes:
  /hops/N            302 to /hops/N-1 (alternating relative forms); /hops/0 answers "done"
  /loop/a, /loop/b   302 to each other
  /rel/d/a?f=FORM    301 with the Location FORM ("../x", "?q", "b.html", "./b.html", "//host:port/p", "abs")
  /digest            Digest (realm "r", nonce "fixednonce", qop auth, user "u", password "p w"); "ok"
  /digest-int        the same with qop auth-int over the request body
  /chunked           chunked answer with extensions, CR LF inside the data and a trailer
  /big               1 MiB chunked (bytes i*7 mod 251), 4000-byte chunks
  /status/N          answers N with no body (204, 304) or a short body, keeps the connection
  /echo              the request line, headers and body as the answer
  /cookie            sets a cookie (secure); /plaincookie one for http too
  /login?usr=&pwd=   a login reply naming the decoded user and password; /refused one with
                     Success=0; /noini a page without one; /oversize one over 64 KiB
  /redirect?to=URL   302 to URL (as given, undecoded)
  /close-header      "Connection: close" with a length, and the connection kept open
  /http10            an HTTP/1.0 status line with a length, and the connection kept open
  /halfclose         a body without a length, ended by closing the sending half only
  /endless-headers?fill=N  header lines without end (N filler bytes each, default 100),
                     until the client goes
  /dribble           a 1000-byte body, one byte every 250 ms
  anything else      404 "missing"
With "--tls CERT KEY" it serves https; with "--host ADDR" it listens on ADDR.
"""
import hashlib
import http.server
import socketserver
import sys
import threading

REALM, NONCE, USER, PASSWORD = "r", "fixednonce", "u", "p w"
counter = [0]
lock = threading.Lock()


def md5(s):
    return hashlib.md5(s if isinstance(s, bytes) else s.encode("latin-1")).hexdigest()


def parse_auth(value):
    out = {}
    rest = value[len("Digest "):]
    i = 0
    while i < len(rest):
        while i < len(rest) and rest[i] in " ,":
            i += 1
        eq = rest.find("=", i)
        if eq < 0:
            break
        name = rest[i:eq].strip()
        i = eq + 1
        if i < len(rest) and rest[i] == '"':
            i += 1
            v = ""
            while i < len(rest) and rest[i] != '"':
                if rest[i] == "\\":
                    i += 1
                v += rest[i]
                i += 1
            i += 1
        else:
            end = rest.find(",", i)
            end = len(rest) if end < 0 else end
            v = rest[i:end].strip()
            i = end
        out[name] = v
    return out


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        with lock:
            counter[0] += 1
            self.conn_id = counter[0]

    def finish(self):
        super().finish()
        print("END %d" % self.conn_id, flush=True)

    def body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def answer(self, code, data=b"", headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        if code not in (204, 304):
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if code not in (204, 304) and self.command != "HEAD":
            self.wfile.write(data)

    def handle_any(self):
        print("REQ %d %s %s" % (self.conn_id, self.command, self.path), flush=True)
        data = self.body()
        path, _, query = self.path.partition("?")
        parts = path.split("/")
        if path.startswith("/hops/"):
            n = int(parts[2])
            if n == 0:
                return self.answer(200, b"done")
            forms = ["/hops/%d" % (n - 1), "%d" % (n - 1), "./%d" % (n - 1),
                     "http://127.0.0.1:%d/hops/%d" % (self.server.server_address[1], n - 1)]
            return self.answer(302, b"moved", [("Location", forms[n % 4])])
        if path.startswith("/loop/"):
            return self.answer(302, b"", [("Location", "/loop/" + ("b" if parts[2] == "a" else "a"))])
        if path == "/rel/d/a" and query.startswith("f="):
            form = query[2:]
            form = form.replace("%2F", "/").replace("%3F", "?").replace("%3A", ":")
            return self.answer(301, b"moved", [("Location", form)])
        if path in ("/digest", "/digest-int"):
            qop = "auth" if path == "/digest" else "auth-int"
            auth = self.headers.get("Authorization", "")
            if auth.startswith("Digest "):
                f = parse_auth(auth)
                print("NC %s" % f.get("nc"), flush=True)
                ha1 = md5("%s:%s:%s" % (USER, REALM, PASSWORD))
                a2 = "%s:%s" % (self.command, f.get("uri"))
                if qop == "auth-int":
                    a2 += ":" + md5(data)
                want = md5("%s:%s:%s:%s:%s:%s" % (ha1, NONCE, f.get("nc"), f.get("cnonce"), qop, md5(a2)))
                if f.get("username") == USER and f.get("response") == want and f.get("uri") == self.path:
                    return self.answer(200, b"ok")
                print("BAD DIGEST", flush=True)
            return self.answer(401, b"denied", [("WWW-Authenticate",
                                                 'Digest realm="%s", nonce="%s", qop="%s", algorithm="MD5"' % (REALM, NONCE, qop))])
        if path == "/chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.wfile.write(b"5;name=value\r\nab\r\nc\r\n3\r\nxyz\r\n0\r\nTrailer: t\r\n\r\n")
            return
        if path == "/big":
            blob = bytes((i * 7) % 251 for i in range(1 << 20))
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(0, len(blob), 4000):
                piece = blob[i:i + 4000]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
            return
        if path.startswith("/status/"):
            code = int(parts[2])
            return self.answer(code, b"" if code in (204, 304) else b"status")
        if path == "/echo":
            text = self.requestline + "\r\n" + str(self.headers).replace("\n", "\r\n")
            return self.answer(200, text.encode("latin-1") + data)
        if path == "/login":
            from urllib.parse import parse_qs
            q = parse_qs(query, keep_blank_values=True)
            text = "[Startup]\r\nSuccess=1\r\nUser=%s\r\nPass=%s\r\n" % (q.get("usr", [""])[0], q.get("pwd", [""])[0])
            return self.answer(200, text.encode("latin-1"))
        if path == "/refused":
            return self.answer(200, b"[Startup]\r\nSuccess=0\r\nReason=Unknown user\r\n")
        if path == "/noini":
            return self.answer(200, b"Welcome")
        if path == "/oversize":
            return self.answer(200, b"[Startup]\r\nSuccess=1\r\n" + b"x" * 70000)
        if path == "/redirect":
            return self.answer(302, b"moved", [("Location", query[3:] if query.startswith("to=") else "/")])
        if path == "/close-header":
            self.answer(200, b"ok", [("Connection", "close")])
            self.close_connection = False  # said, not done: a client must close itself
            return
        if path == "/http10":
            self.wfile.write(b"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok")
            return
        if path == "/halfclose":
            import socket
            self.wfile.write(b"HTTP/1.1 200 OK\r\n\r\nto the close")
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_WR)
            return
        if path == "/endless-headers":
            self.wfile.write(b"HTTP/1.1 200 OK\r\n")
            fill = int(query[5:]) if query.startswith("fill=") else 100
            line = b"X-Fill: " + b"f" * fill + b"\r\n"
            try:
                while True:
                    self.wfile.write(line * 10)
            except OSError:
                self.close_connection = True
            return
        if path == "/dribble":
            import time
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            try:
                for _ in range(1000):
                    self.wfile.write(b"x")
                    time.sleep(0.25)
            except OSError:
                pass
            self.close_connection = True
            return
        if path == "/cookie":
            return self.answer(200, b"c", [("Set-Cookie", "a=1; secure; path=/")])
        if path == "/plaincookie":
            return self.answer(200, b"c", [("Set-Cookie", "b=2; path=/")])
        return self.answer(404, b"missing")

    do_GET = do_POST = do_PUT = do_HEAD = handle_any


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


args = sys.argv[1:]
host = "127.0.0.1"
if "--host" in args:
    at = args.index("--host")
    host = args[at + 1]
    del args[at:at + 2]
srv = Server((host, 0), Handler)
if len(args) == 3 and args[0] == "--tls":
    import ssl
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args[1], args[2])
    srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
print("PORT %d" % srv.server_address[1], flush=True)
srv.serve_forever()
