#!/usr/bin/python3
"""A print service for tests: answers the IPP requests libcups sends to a CUPS
server (CUPS_SERVER=host:port) for one queue (or none, with an empty --printer).
Lists the queue as the default, takes jobs into --out (N.data: the document
bytes) or, with --refuse TEXT, refuses every job with IPP's "not accepting jobs"
and TEXT as the reason. Writes each operation's name to --log, one a line, and
the attributes of each job's request to --attributes ("name=value", one a line).
While the file --stall exists, a job's request gets no answer."""
import argparse
import http.server
import os
import struct
import threading
import time

OPS = {0x0002: "Print-Job", 0x0004: "Validate-Job", 0x0005: "Create-Job", 0x0006: "Send-Document",
       0x000B: "Get-Printer-Attributes", 0x4001: "CUPS-Get-Default", 0x4002: "CUPS-Get-Printers"}


def attr(tag, name, value):
    data = value if isinstance(value, bytes) else value.encode()
    return struct.pack(">BH", tag, len(name)) + name.encode() + struct.pack(">H", len(data)) + data


def integer(tag, name, n):
    return attr(tag, name, struct.pack(">i", n))


def parse(body):
    """(version, operation, request id, offset of the document data, the
    attributes as "name=value" texts)."""
    version, op, rid = struct.unpack(">HHI", body[:8])
    i = 8
    attributes = []
    while i < len(body):
        tag = body[i]
        i += 1
        if tag == 0x03:
            break
        if tag < 0x10:
            continue
        (n,) = struct.unpack(">H", body[i:i + 2])
        name = body[i + 2:i + 2 + n].decode("utf-8", errors="replace")
        i += 2 + n
        (n,) = struct.unpack(">H", body[i:i + 2])
        value = body[i + 2:i + 2 + n]
        i += 2 + n
        if tag in (0x21, 0x23) and n == 4:
            text = str(struct.unpack(">i", value)[0])
        else:
            text = value.decode("utf-8", errors="replace")
        attributes.append("%s=%s" % (name, text) if name else "+=%s" % text)
    return version, op, rid, i, attributes


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--printer", required=True)
    ap.add_argument("--refuse", default=None)
    ap.add_argument("--attributes", required=True)
    ap.add_argument("--stall", required=True)
    args = ap.parse_args()
    lock = threading.Lock()
    jobs = [0]

    def log(text):
        with lock, open(args.log, "a") as f:
            f.write(text + "\n")

    def printer_group(host, port):
        uri = "ipp://%s:%d/printers/%s" % (host, port, args.printer)
        return (b"\x04" + attr(0x42, "printer-name", args.printer) + attr(0x45, "printer-uri-supported", uri) +
                attr(0x45, "device-uri", "file:///dev/null") + integer(0x23, "printer-state", 3) +
                integer(0x23, "printer-type", 0x0004) +
                attr(0x22, "printer-is-accepting-jobs", b"\x00" if args.refuse else b"\x01") +
                attr(0x41, "printer-info", "Ward printer"))

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *_):
            pass

        def body(self):
            if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
                data = b""
                while True:
                    size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                    if size == 0:
                        while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                            pass
                        return data
                    data += self.rfile.read(size)
                    self.rfile.readline()
            return self.rfile.read(int(self.headers.get("Content-Length", "0")))

        def do_POST(self):
            body = self.body()
            version, op, rid, data_at, attributes = parse(body)
            name = OPS.get(op, "0x%04x" % op)
            log(name)
            status, groups = 0x0000, b""
            host, port = self.server.server_address[:2]
            if op in (0x0002, 0x0005, 0x0006):
                with lock, open(args.attributes, "a") as f:
                    f.write("".join(a + "\n" for a in attributes))
                while os.path.exists(args.stall):
                    time.sleep(0.1)
            if op in (0x4001, 0x4002, 0x000B):
                if args.printer:
                    groups = printer_group(host, port)
                elif op != 0x4002:
                    status = 0x0406  # client-error-not-found: no queue
            elif op in (0x0002, 0x0005, 0x0006):
                if args.refuse:
                    status = 0x0506  # server-error-not-accepting-jobs
                else:
                    if op == 0x0005:
                        with lock:
                            jobs[0] += 1
                    if op in (0x0002, 0x0006):
                        with open(os.path.join(args.out, "%d.data" % max(jobs[0], 1)), "wb") as f:
                            f.write(body[data_at:])
                    groups = (b"\x02" + integer(0x21, "job-id", max(jobs[0], 1)) + integer(0x23, "job-state", 3) +
                              attr(0x45, "job-uri", "ipp://%s:%d/jobs/%d" % (host, port, max(jobs[0], 1))))
            elif op != 0x0004:
                status = 0x0501  # server-error-operation-not-supported
            reply = (struct.pack(">HHI", version, status, rid) + b"\x01" +
                     attr(0x47, "attributes-charset", "utf-8") +
                     attr(0x48, "attributes-natural-language", "en"))
            if status == 0x0506:
                reply += attr(0x41, "status-message", args.refuse)
            reply += groups + b"\x03"
            self.send_response(200)
            self.send_header("Content-Type", "application/ipp")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)

    server = http.server.ThreadingHTTPServer((args.host, args.port), Handler)
    server.daemon_threads = True
    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(args.port_file + ".tmp", args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
