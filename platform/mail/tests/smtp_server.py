#!/usr/bin/python3 -Es
"""A loopback SMTP server for the suite's tests and its main job.

Runs on Debian's own interpreter (/usr/bin/python3) with Debian's
python3-aiosmtpd. It listens on one loopback address, optionally with TLS
(STARTTLS, or TLS at once) on a certificate signed by a CA it makes with
openssl on first use, optionally asks for a login, can reject chosen
senders, recipients or every message, and files each message it accepts.

    /usr/bin/python3 -Es smtp_server.py --dir DIR [options]

Everything lives in DIR:
    port                the port it listens on, written once it is ready
                        (also printed as "PORT <n>" on standard output)
    tls/ca.pem          the CA that signed the server's certificate
    mail/NNNN/          one folder per accepted message, complete once the
                        file "done" is there:
        message.eml     the message as received
        envelope        lines "from <addr>", "to <addr>" (one per
                        recipient), "auth <user> <mechanism>" when logged
                        in, "tls 1" or "tls 0"
        headers         the header fields, decoded, one "Name: value" a line
        body.txt        the decoded text of the first text/plain part
        attachments/    each attachment under its (decoded) file name

    connections         one line for each connection made to it
    stalled             one line for each message it stopped reading
                        (--stall-data)
    quits               one line for each QUIT it was sent

With --stall-data it answers DATA with 354 and then reads nothing more of
that connection (a server that stops reading mid-message); its receive
buffers are kept small, so a sender soon finds no room to write. With
--read-rate N it takes each message in at N bytes a second (a slow server
that keeps reading). With --reply-delay S it sends each line of each reply
S seconds after the one before (a server slow to answer). QUIT is
answered at once, or: --quit-delay S seconds late, only once the file
--quit-gate FILE is there, or with --quit-never not at all (the connection
stays open until the sender closes it). With --kill-on-quit FILE the
process whose id FILE holds is ended (SIGKILL) the moment QUIT comes,
before QUIT is noted or answered: a sender ended while it waits for that
answer, whenever it would have come.

It runs until it gets SIGTERM or SIGINT.
"""

import argparse
import asyncio
import email
import email.header
import email.policy
import os
import signal
import socket
import ssl
import subprocess
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def make_certificates(tls_dir, names):
    """A CA and a server certificate for `names` (subjectAltName text)."""
    os.makedirs(tls_dir, exist_ok=True)
    ca_key = os.path.join(tls_dir, "ca.key")
    ca_pem = os.path.join(tls_dir, "ca.pem")
    key = os.path.join(tls_dir, "server.key")
    pem = os.path.join(tls_dir, "server.pem")
    if os.path.exists(pem) and os.path.exists(ca_pem):
        return pem, key

    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", ca_key, "-out", ca_pem, "-days", "2",
            "-subj", "/CN=Nuvexa Test Mail CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    csr = os.path.join(tls_dir, "server.csr")
    openssl("req", "-new", *ec, "-keyout", key, "-out", csr, "-subj", "/CN=Nuvexa Test Mail Server")
    ext = os.path.join(tls_dir, "server.ext")
    with open(ext, "w") as f:
        f.write("basicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\n"
                "subjectAltName=" + names + "\n")
    openssl("x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial",
            "-out", pem, "-days", "2", "-extfile", ext)
    return pem, key


def decoded(value):
    return str(email.header.make_header(email.header.decode_header(value)))


def safe_name(name, index):
    name = os.path.basename((name or "").replace("\\", "/"))
    if name in ("", ".", ".."):
        name = "attachment-%d" % index
    return name


class Handler:
    def __init__(self, args):
        self.args = args
        self.count = 0
        self.mail_dir = os.path.join(args.dir, "mail")
        os.makedirs(self.mail_dir, exist_ok=True)

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        if address.lower() in self.args.reject_sender:
            return "553 5.7.1 <%s>: Sender address rejected: not permitted" % address
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in self.args.reject_recipient:
            return "550 5.1.1 <%s>: Recipient address rejected: User unknown" % address
        envelope.rcpt_tos.append(address)
        envelope.rcpt_options.extend(rcpt_options)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.args.reject_data:
            return "554 5.6.0 Message rejected: content not accepted"
        self.count += 1
        folder = os.path.join(self.mail_dir, "%04d" % self.count)
        os.makedirs(os.path.join(folder, "attachments"), exist_ok=True)
        data = envelope.original_content or envelope.content
        if isinstance(data, str):
            data = data.encode("utf-8", "surrogateescape")
        with open(os.path.join(folder, "message.eml"), "wb") as f:
            f.write(data)

        lines = ["from " + (envelope.mail_from or "")]
        lines += ["to " + r for r in envelope.rcpt_tos]
        auth = session.auth_data if session.authenticated else None
        if isinstance(auth, dict):
            lines.append("auth %s %s" % (auth["user"], auth["mechanism"]))
        tls = server.transport is not None and server.transport.get_extra_info("ssl_object") is not None
        lines.append("tls %d" % (1 if tls else 0))
        with open(os.path.join(folder, "envelope"), "w") as f:
            f.write("\n".join(lines) + "\n")

        msg = email.message_from_bytes(data, policy=email.policy.compat32)
        with open(os.path.join(folder, "headers"), "w", encoding="utf-8") as f:
            for name, value in msg.items():
                text = decoded(value).replace("\r", " ").replace("\n", " ")
                f.write("%s: %s\n" % (name, text))
        body = b""
        index = 0
        for part in msg.walk():
            if part.is_multipart():
                continue
            filename = part.get_filename()
            if filename is not None or part.get_content_disposition() == "attachment":
                index += 1
                name = safe_name(decoded(filename) if filename else "", index)
                with open(os.path.join(folder, "attachments", name), "wb") as f:
                    f.write(part.get_payload(decode=True) or b"")
            elif part.get_content_type() == "text/plain" and not body:
                payload = part.get_payload(decode=True) or b""
                charset = part.get_content_charset() or "us-ascii"
                body = payload.decode(charset, "replace").encode("utf-8")
        with open(os.path.join(folder, "body.txt"), "wb") as f:
            f.write(body)
        open(os.path.join(folder, "done"), "w").close()
        return "250 2.0.0 Ok: queued as %04d" % self.count


def note(path):
    with open(path, "a") as f:
        f.write("1\n")


class TestSMTP(SMTP):
    """aiosmtpd's server, noting each connection, and stopping to read
    after DATA, or reading slowly, when asked."""

    def __init__(self, handler, *, record_dir, stall_data, read_rate, reply_delay, quit_delay, quit_gate,
                 quit_never, kill_on_quit, **kwargs):
        super().__init__(handler, **kwargs)
        self.record_dir = record_dir
        self.stall_data = stall_data
        self.read_rate = read_rate
        self.reply_delay = reply_delay
        self.quit_delay = quit_delay
        self.quit_gate = quit_gate
        self.quit_never = quit_never
        self.kill_on_quit = kill_on_quit

    async def smtp_QUIT(self, arg):
        """QUIT noted, and answered late, once the gate is there, or never;
        the sender's process ended when asked, after the note, so that a
        test that sees the sender gone finds its QUIT counted."""
        note(os.path.join(self.record_dir, "quits"))
        if self.kill_on_quit and os.path.exists(self.kill_on_quit):
            with open(self.kill_on_quit) as f:
                os.kill(int(f.read().strip()), signal.SIGKILL)
        if self.quit_never:
            await asyncio.Event().wait()  # until the sender closes the connection
        while self.quit_gate and not os.path.exists(self.quit_gate):
            await asyncio.sleep(0.05)
        if self.quit_delay:
            await asyncio.sleep(self.quit_delay)
        return await super().smtp_QUIT(arg)

    async def push(self, status):
        """Each line of each reply goes out a while after the one before."""
        if self.reply_delay:
            await asyncio.sleep(self.reply_delay)
        await super().push(status)

    def connection_made(self, transport):
        note(os.path.join(self.record_dir, "connections"))
        super().connection_made(transport)

    async def feed_slowly(self, raw):
        """Takes the message from the connection at the read rate, in small
        pieces, and hands it on to the server's reader."""
        interval = 0.05
        piece = max(1, int(self.read_rate * interval))
        tail = b""
        while not tail.endswith(b"\r\n.\r\n"):
            await asyncio.sleep(interval)
            try:
                data = raw.recv(piece)
            except (BlockingIOError, InterruptedError):
                continue
            if not data:
                self._reader.feed_eof()
                return
            self._reader.feed_data(data)
            tail = (tail + data)[-5:]

    async def smtp_DATA(self, arg):
        if self.read_rate and self.envelope.rcpt_tos:
            # The connection itself is read slowly: what the server has not
            # taken stays with the sender.
            self.transport.pause_reading()
            raw = socket.socket(fileno=os.dup(self.transport.get_extra_info("socket").fileno()))
            raw.setblocking(False)
            feeding = asyncio.ensure_future(self.feed_slowly(raw))
            try:
                return await super().smtp_DATA(arg)
            finally:
                feeding.cancel()
                raw.close()
                self.transport.resume_reading()
        if not self.stall_data or not self.envelope.rcpt_tos:
            return await super().smtp_DATA(arg)
        await self.push("354 End data with <CR><LF>.<CR><LF>")
        note(os.path.join(self.record_dir, "stalled"))
        self.transport.pause_reading()
        await asyncio.Event().wait()  # until the sender gives up


def listening_socket(host, port, receive_buffer):
    """A socket with small receive buffers, which the accepted connections
    inherit."""
    family, kind, proto, _, address = socket.getaddrinfo(host, port, type=socket.SOCK_STREAM)[0]
    sock = socket.socket(family, kind, proto)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    sock.bind(address)
    sock.listen(16)
    sock.setblocking(False)
    return sock


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--dir", required=True)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--tls", choices=["none", "starttls", "implicit"], default="none")
    p.add_argument("--cert-names", default="", help="subjectAltName of the server certificate "
                   "(default DNS:localhost,IP:<host>)")
    p.add_argument("--user", default="", help="the login accepted (none: no login offered)")
    p.add_argument("--password-file", default="", help="file holding the login's password")
    p.add_argument("--mechanisms", default="PLAIN,LOGIN", help="AUTH mechanisms offered")
    p.add_argument("--auth-required", action="store_true", help="refuse mail without a login")
    p.add_argument("--reject-sender", action="append", default=[])
    p.add_argument("--reject-recipient", action="append", default=[])
    p.add_argument("--reject-data", action="store_true")
    p.add_argument("--stall-data", action="store_true", help="stop reading a message after DATA")
    p.add_argument("--read-rate", type=float, default=0, help="read each message at this many bytes a second")
    p.add_argument("--reply-delay", type=float, default=0, help="seconds before each line of each reply")
    p.add_argument("--quit-delay", type=float, default=0, help="seconds before QUIT is answered")
    p.add_argument("--quit-gate", default="", help="QUIT is answered only once this file is there")
    p.add_argument("--quit-never", action="store_true", help="never answer QUIT")
    p.add_argument("--kill-on-quit", default="", help="SIGKILL the process whose id this file holds at QUIT")
    args = p.parse_args()
    args.reject_sender = [a.lower() for a in args.reject_sender]
    args.reject_recipient = [a.lower() for a in args.reject_recipient]
    os.makedirs(args.dir, exist_ok=True)

    tls_context = None
    if args.tls != "none":
        names = args.cert_names or ("DNS:localhost,IP:" + args.host)
        pem, key = make_certificates(os.path.join(args.dir, "tls"), names)
        tls_context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls_context.load_cert_chain(pem, key)

    password = None
    if args.user:
        with open(args.password_file, "rb") as f:
            password = f.read().rstrip(b"\r\n")

    def authenticator(server, session, envelope, mechanism, auth_data):
        if (password is not None and isinstance(auth_data, LoginPassword)
                and auth_data.login == args.user.encode() and auth_data.password == password):
            return AuthResult(success=True, auth_data={"user": args.user, "mechanism": mechanism})
        return AuthResult(success=False, handled=False)

    offered = {m.strip().upper() for m in args.mechanisms.split(",") if m.strip()}
    excluded = [m for m in ("PLAIN", "LOGIN") if not args.user or m not in offered]
    handler = Handler(args)

    def factory():
        return TestSMTP(handler,
                        record_dir=args.dir,
                        stall_data=args.stall_data,
                        read_rate=args.read_rate,
                        reply_delay=args.reply_delay,
                        quit_delay=args.quit_delay,
                        quit_gate=args.quit_gate,
                        quit_never=args.quit_never,
                        kill_on_quit=args.kill_on_quit,
                        hostname="nuvexa-test-smtp",
                        tls_context=tls_context if args.tls == "starttls" else None,
                        authenticator=authenticator,
                        auth_required=args.auth_required,
                        auth_require_tls=False,
                        auth_exclude_mechanism=excluded,
                        decode_data=False)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    implicit = tls_context if args.tls == "implicit" else None
    if args.stall_data or args.read_rate:
        server = loop.run_until_complete(loop.create_server(
            factory, sock=listening_socket(args.host, args.port, 1024 if args.read_rate else 4096), ssl=implicit))
    else:
        server = loop.run_until_complete(loop.create_server(
            factory, host=args.host, port=args.port, ssl=implicit))
    port = server.sockets[0].getsockname()[1]
    tmp = os.path.join(args.dir, "port.tmp")
    with open(tmp, "w") as f:
        f.write("%d\n" % port)
    os.replace(tmp, os.path.join(args.dir, "port"))
    print("PORT %d" % port, flush=True)

    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, loop.stop)
    try:
        loop.run_forever()
    finally:
        server.close()
        loop.run_until_complete(server.wait_closed())
        loop.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
