#!/usr/bin/python3
"""A slow link for the tests: a TCP relay on loopback that delays every byte.

  relay.py --listen-host 127.0.0.131 --target-host 127.0.0.132 \
           --map 0:2121 --map 40001:40001 ... --delay-ms 20 --port-file F

Each --map LISTEN:TARGET listens on LISTEN (0: a free port) of the listen host and
joins every connection made there to TARGET on the target host. What either side sends
reaches the other side --delay-ms later, in order and without holding up what follows
(a link's latency, not its rate). Its ends travel the same way: an orderly close arrives
as a half-close after the delay, a reset as a reset. Once all are listening, their
ports are written to --port-file, one a line, in the order of the maps.

An FTP server behind it must name only ports that are mapped: a passive data
connection goes to the control connection's host and the port the server names.
"""
import argparse
import asyncio
import os
import socket
import struct
import sys


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--listen-host", required=True)
    p.add_argument("--target-host", required=True)
    p.add_argument("--map", action="append", default=[], required=True)
    p.add_argument("--delay-ms", type=float, default=20)
    p.add_argument("--port-file", required=True)
    return p.parse_args()


def reset(writer):
    """Ends a connection with a reset, not an orderly close."""
    sock = writer.get_extra_info("socket")
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    writer.transport.abort()


async def pump(reader, writer, delay):
    """Carries one direction: every chunk, and the end, `delay` seconds late."""
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def read():
        while True:
            try:
                data = await reader.read(65536)
            except (ConnectionResetError, ConnectionAbortedError, BrokenPipeError, OSError):
                await queue.put((loop.time() + delay, "reset"))
                return
            if not data:
                await queue.put((loop.time() + delay, "eof"))
                return
            await queue.put((loop.time() + delay, data))

    async def write():
        while True:
            due, item = await queue.get()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if item == "reset":
                reset(writer)
                return "reset"
            if item == "eof":
                try:
                    if writer.can_write_eof():
                        writer.write_eof()
                except OSError:
                    pass
                return "eof"
            try:
                writer.write(item)
                await writer.drain()
            except (ConnectionResetError, BrokenPipeError, OSError):
                return "reset"

    reading = asyncio.ensure_future(read())
    try:
        return await write()
    finally:
        reading.cancel()


async def join(client_reader, client_writer, target, delay):
    try:
        server_reader, server_writer = await asyncio.open_connection(*target)
    except OSError:
        reset(client_writer)
        return
    ends = await asyncio.gather(pump(client_reader, server_writer, delay),
                                pump(server_reader, client_writer, delay), return_exceptions=True)
    # A side that was reset, or went away, takes the other one with it; an orderly end
    # both ways closes both.
    for w in (client_writer, server_writer):
        if "reset" in ends:
            reset(w)
        else:
            w.close()


async def main():
    args = parse_args()
    delay = args.delay_ms / 1000.0
    servers, ports = [], []
    for spec in args.map:
        listen, target = (int(x) for x in spec.split(":"))
        dest = (args.target_host, target)
        server = await asyncio.start_server(
            lambda r, w, dest=dest: join(r, w, dest, delay), args.listen_host, listen, reuse_address=True)
        servers.append(server)
        ports.append(server.sockets[0].getsockname()[1])
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("".join("%d\n" % p for p in ports))
    os.rename(tmp, args.port_file)
    await asyncio.gather(*(s.serve_forever() for s in servers))


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
