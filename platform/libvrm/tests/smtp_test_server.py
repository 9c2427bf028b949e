"""SMTP server for the mail tests: STARTTLS with the given certificate (required before
MAIL and AUTH unless --no-tls), optional log-in, each message saved as a file.

    smtp_test_server.py PORT_FILE OUT_DIR [--cert CERT --key KEY] [--user U --password P] [--no-tls]

Writes the port it listens on into PORT_FILE, then serves until its standard input closes.
"""
import argparse
import asyncio
import os
import socket
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Saver:
    def __init__(self, out_dir):
        self.out_dir = out_dir
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        path = os.path.join(self.out_dir, "message-%d.eml" % self.count)
        with open(path + ".part", "wb") as f:
            f.write(b"X-Envelope-From: " + envelope.mail_from.encode() + b"\r\n")
            f.write(b"X-Envelope-To: " + ",".join(envelope.rcpt_tos).encode() + b"\r\n")
            f.write(b"X-Tls: " + (b"yes" if session.ssl else b"no") + b"\r\n")
            f.write(envelope.original_content)
        os.rename(path + ".part", path)
        return "250 OK"


async def serve(a, kwargs):
    # The port is the listening socket's own: bound to port 0 and held from then on, so no other
    # process can take it between its choice and its use.
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen()
    handler = Saver(a.out_dir)
    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: SMTP(handler, enable_SMTPUTF8=True, **kwargs), sock=listener)
    with open(a.port_file + ".part", "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.rename(a.port_file + ".part", a.port_file)
    await loop.run_in_executor(None, sys.stdin.read)
    server.close()
    await server.wait_closed()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("port_file")
    p.add_argument("out_dir")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--user")
    p.add_argument("--password")
    p.add_argument("--no-tls", action="store_true")
    a = p.parse_args()

    kwargs = {}
    if not a.no_tls:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(a.cert, a.key)
        kwargs.update(tls_context=context, require_starttls=True)
    if a.user:
        def check(server, session, envelope, mechanism, auth_data):
            ok = isinstance(auth_data, LoginPassword) and auth_data.login == a.user.encode() \
                and auth_data.password == a.password.encode()
            return AuthResult(success=ok)
        kwargs.update(authenticator=check, auth_required=True)
    asyncio.run(serve(a, kwargs))


if __name__ == "__main__":
    main()
