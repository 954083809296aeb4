"""An SMTP server for tests: aiosmtpd on loopback, each message's bytes to a file.

Run by Debian's /usr/bin/python3 from SmtpServer.cpp. Writes the chosen port to
--port-file once it listens. Message N goes to OUT/N.eml (the data as received,
dots unstuffed) and its envelope to OUT/N.env ("from", then one "to" line each).
Every command line the server reads is appended to --log.
"""
import argparse
import asyncio
import hashlib
import hmac
import os
import ssl

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def parse():
    p = argparse.ArgumentParser()
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--port-file", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--user", action="append", default=[], help="name:password")
    p.add_argument("--reject-rcpt", action="append", default=[])
    p.add_argument("--tls", choices=["none", "explicit", "implicit"], default="none")
    p.add_argument("--cert")
    p.add_argument("--key")
    return p.parse_args()


class Handler:
    def __init__(self, args):
        self.args = args
        self.count = 0
        self.users = dict(u.split(":", 1) for u in args.user)

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self.args.reject_rcpt:
            return "550 5.1.1 Recipient refused"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.args.out, str(self.count))
        with open(base + ".eml.part", "wb") as f:
            f.write(envelope.original_content)
        os.rename(base + ".eml.part", base + ".eml")
        with open(base + ".env", "w") as f:
            f.write(envelope.mail_from + "\n")
            for to in envelope.rcpt_tos:
                f.write(to + "\n")
        return "250 Message accepted for delivery"

    # AUTH CRAM-MD5 (RFC 2195): the challenge, then "user hexdigest".
    async def auth_CRAM__MD5(self, server, args):
        challenge = "<%d.%d@tallowmere.test>" % (os.getpid(), self.count)
        answer = await server.challenge_auth(challenge)
        if not isinstance(answer, bytes) or b" " not in answer:
            return AuthResult(success=False, handled=False)
        user, digest = answer.decode("latin-1").rsplit(" ", 1)
        secret = self.users.get(user)
        if secret is None:
            return AuthResult(success=False, handled=False)
        expected = hmac.new(secret.encode("latin-1"), challenge.encode(), hashlib.md5).hexdigest()
        return AuthResult(success=hmac.compare_digest(expected, digest), handled=False)


def authenticator(users):
    def check(server, session, envelope, mechanism, auth_data):
        ok = isinstance(auth_data, LoginPassword) and users.get(
            auth_data.login.decode("latin-1")) == auth_data.password.decode("latin-1")
        return AuthResult(success=ok, handled=False)
    return check


async def main():
    args = parse()
    handler = Handler(args)
    context = None
    if args.tls != "none":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
    log = open(args.log, "ab", buffering=0)

    class Session(SMTP):
        pass

    def logged(name):
        async def method(self, arg):
            log.write(("%s %s" % (name, arg or "")).strip().encode("latin-1", "replace") + b"\n")
            return await getattr(SMTP, "smtp_" + name)(self, arg)
        return method

    for name in ("HELO", "EHLO", "MAIL", "RCPT", "DATA", "QUIT", "RSET", "STARTTLS", "AUTH", "NOOP"):
        setattr(Session, "smtp_" + name, logged(name))

    def factory():
        kwargs = dict(
            data_size_limit=None,
            enable_SMTPUTF8=False,
            decode_data=False,
            auth_require_tls=False,
            auth_exclude_mechanism=["PLAIN"],
            hostname="smtp.tallowmere.test",
        )
        if handler.users:
            kwargs["authenticator"] = authenticator(handler.users)
        if args.tls == "explicit":
            kwargs["tls_context"] = context
        return Session(handler, **kwargs)

    loop = asyncio.get_running_loop()
    server = await loop.create_server(
        factory, args.host, args.port, ssl=context if args.tls == "implicit" else None)
    port = server.sockets[0].getsockname()[1]
    with open(args.port_file + ".part", "w") as f:
        f.write(str(port))
    os.rename(args.port_file + ".part", args.port_file)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
