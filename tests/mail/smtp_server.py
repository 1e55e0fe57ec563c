#!/usr/bin/python3
"""A loopback SMTP server for the mail tests, on aiosmtpd.

Writes its port to --port-file once it listens; every accepted message goes to --out as
msg-N.eml with the envelope in msg-N.env. --user/--password require authentication; --cert/--key
offer STARTTLS and then require it before authentication; --then-cert/--then-key are the
certificate of every connection after the first (a server whose key changes). The verb of every command the server
receives is appended to --out/commands, one a line. Ends when stdin closes.
"""
import argparse
import asyncio
import functools
import os
import ssl
import sys
import threading
import warnings
import logging

warnings.simplefilter("ignore")
logging.disable(logging.CRITICAL)

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--user")
    ap.add_argument("--password")
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--then-cert")
    ap.add_argument("--then-key")
    a = ap.parse_args()

    counter = [0]

    class Handler:
        async def handle_DATA(self, server, session, envelope):
            counter[0] += 1
            base = os.path.join(a.out, "msg-%d" % counter[0])
            with open(base + ".eml", "wb") as f:
                f.write(envelope.original_content or envelope.content)
            with open(base + ".env", "w") as f:
                f.write("from=%s\n" % envelope.mail_from)
                for r in envelope.rcpt_tos:
                    f.write("rcpt=%s\n" % r)
                f.write("tls=%d\n" % (1 if session.ssl else 0))
                f.write("auth=%s\n" % (session.authenticated and "1" or "0"))
            return "250 OK"

    def authenticator(server, session, envelope, mechanism, auth_data):
        if not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        ok = (auth_data.login.decode() == a.user and auth_data.password.decode() == a.password)
        return AuthResult(success=ok, handled=False)

    def context(cert, key):
        if not cert:
            return None
        c = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        c.load_cert_chain(cert, key)
        return c

    tls = context(a.cert, a.key)
    later_tls = context(a.then_cert, a.then_key) or tls
    connections = [0]

    commands = os.path.join(a.out, "commands")

    class LoggingSMTP(SMTP):
        def __init__(self, *args, **kw):
            super().__init__(*args, **kw)
            for name, method in list(self._smtp_methods.items()):
                self._smtp_methods[name] = self._logged(name, method)

        @staticmethod
        def _logged(name, method):
            @functools.wraps(method)
            async def run(arg):
                with open(commands, "a") as f:
                    f.write(name + "\n")
                return await method(arg)

            return run

    def factory():
        connections[0] += 1
        kw = {}
        if a.user:
            kw["authenticator"] = authenticator
            kw["auth_required"] = True
            kw["auth_require_tls"] = tls is not None
        if tls is not None:
            kw["tls_context"] = tls if connections[0] == 1 else later_tls
            kw["require_starttls"] = True
        return LoggingSMTP(Handler(), hostname="zt-test", **kw)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(loop.create_server(factory, "127.0.0.1", 0))
    port = server.sockets[0].getsockname()[1]
    tmp = a.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(port))
    os.rename(tmp, a.port_file)

    def watch_stdin():
        sys.stdin.read()
        loop.call_soon_threadsafe(loop.stop)

    threading.Thread(target=watch_stdin, daemon=True).start()
    loop.run_forever()


if __name__ == "__main__":
    main()
