"""A TLS test server on Python's ssl module: one connection after another on 127.0.0.1.

Prints "PORT n" once listening, then for each connection "SNI <name>", "VERSION <v>",
"REUSED <0|1>" and, once the client has finished sending, "RECEIVED <n>".
--echo (default) sends back what it receives; --send N sends N bytes first;
--close-after-send closes (with close_notify) right after sending.
--http-answer TEXT reads one request head, sends TEXT, then its close_notify, and
leaves the TCP connection open until the client closes it ("NOTIFIED" once sent).
"""
import argparse
import select
import socket
import ssl
import sys

p = argparse.ArgumentParser()
p.add_argument("--cert", required=True)
p.add_argument("--key", required=True)
p.add_argument("--min", default="1.2")
p.add_argument("--max", default="1.3")
p.add_argument("--send", type=int, default=0)
p.add_argument("--close-after-send", action="store_true")
p.add_argument("--no-echo", action="store_true")
p.add_argument("--tickets", type=int, default=2)
p.add_argument("--stall", action="store_true", help="read nothing after the handshake")
p.add_argument("--http-answer")
p.add_argument("--starttls", action="store_true",
               help='plain "220 ready", then TLS after the line "STARTTLS" (answered "220 go")')
a = p.parse_args()

versions = {"1.2": ssl.TLSVersion.TLSv1_2, "1.3": ssl.TLSVersion.TLSv1_3}
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(a.cert, a.key)
ctx.minimum_version = versions[a.min]
ctx.maximum_version = versions[a.max]
ctx.num_tickets = a.tickets
sni = []
ctx.sni_callback = lambda s, name, c: sni.append(name)

listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(4)
print("PORT %d" % listener.getsockname()[1], flush=True)

while True:
    raw, _ = listener.accept()
    sni.clear()
    if a.starttls:
        raw.sendall(b"220 ready\r\n")
        line = b""
        while not line.endswith(b"\n"):
            c = raw.recv(1)
            if not c:
                break
            line += c
        if line.strip() != b"STARTTLS":
            raw.close()
            continue
        raw.sendall(b"220 go\r\n")
    try:
        conn = ctx.wrap_socket(raw, server_side=True)
    except (ssl.SSLError, OSError) as e:
        print("HANDSHAKE FAILED %s" % e, flush=True)
        raw.close()
        continue
    print("SNI %s" % (sni[0] if sni else ""), flush=True)
    print("VERSION %s" % conn.version(), flush=True)
    print("REUSED %d" % (1 if conn.session_reused else 0), flush=True)
    total = 0
    if a.http_answer is not None:
        head = b""
        try:
            while b"\r\n\r\n" not in head:
                data = conn.recv(4096)
                if not data:
                    break
                head += data
            conn.sendall(a.http_answer.encode("latin-1"))
            conn.settimeout(0.5)
            conn.unwrap()  # the client's answer is not waited for long
        except (ssl.SSLError, OSError):
            pass
        print("NOTIFIED", flush=True)
        select.select([conn], [], [], 20)
        conn.close()
        continue
    if a.stall:
        print("STALLING", flush=True)
        import time
        time.sleep(30)
        conn.close()
        continue
    try:
        if a.send:
            block = bytes((i * 7) % 256 for i in range(65536))
            left = a.send
            while left:
                n = min(left, len(block))
                conn.sendall(block[:n])
                left -= n
            if a.close_after_send:
                # Our close_notify, without waiting for the client's answer.
                conn.settimeout(0.5)
                try:
                    conn.unwrap()
                except (ssl.SSLError, OSError):
                    pass
                print("CLOSED", flush=True)
                conn.close()
                continue
        while True:
            data = conn.recv(65536)
            if not data:
                break
            total += len(data)
            if not a.no_echo:
                conn.sendall(data)
        print("RECEIVED %d" % total, flush=True)
        try:
            conn.unwrap()
        except (ssl.SSLError, OSError):
            pass
    except (ssl.SSLError, OSError) as e:
        print("RECEIVED %d" % total, flush=True)
        print("ERROR %s" % e, flush=True)
    conn.close()
