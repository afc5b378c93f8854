#!/usr/bin/python3
"""A control-channel responder on dissononce (Debian's python3-dissononce, an
independent Noise implementation), for the handshake interop test.

Listens on 127.0.0.1 (ephemeral port), prints "PORT <n>", takes one
connection, answers NN or NK over u32-LE frames, opens the first transport
frame (a sealed blob) with its own cipher state and decodes the Login in it
by the wire rules, printing "LOGIN version=<v> nick=<hex> admin_pass=<absent|present>".
--impostor: an NK server without the pinned key. It cannot read message 1,
so it answers with a message of the right size that is not a valid reply.
Bounded by --timeout seconds.
"""

import argparse
import os
import signal
import socket
import struct
import sys

from dissononce.cipher.chachapoly import ChaChaPolyCipher
from dissononce.dh.x25519.private import PrivateKey
from dissononce.dh.x25519.x25519 import X25519DH
from dissononce.hash.blake2s import Blake2sHash
from dissononce.processing.handshakepatterns.interactive.NK import NKHandshakePattern
from dissononce.processing.handshakepatterns.interactive.NN import NNHandshakePattern
from dissononce.processing.impl.cipherstate import CipherState
from dissononce.processing.impl.handshakestate import HandshakeState
from dissononce.processing.impl.symmetricstate import SymmetricState


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def recv_exact(conn, n):
    buf = bytearray()
    while len(buf) < n:
        part = conn.recv(n - len(buf))
        if not part:
            return None
        buf.extend(part)
    return bytes(buf)


def read_frame(conn):
    head = recv_exact(conn, 4)
    if head is None:
        return None
    (n,) = struct.unpack("<I", head)
    if n == 0 or n > 1048576:
        raise ValueError("frame length %d" % n)
    return recv_exact(conn, n)


def open_blob(cs, blob):
    out = bytearray()
    p = 0
    while p < len(blob):
        (c,) = struct.unpack_from("<I", blob, p)
        out.extend(cs.decrypt_with_ad(b"", blob[p + 4:p + 4 + c]))
        p += 4 + c
    return bytes(out)


class Reader:
    """The wire rules: varints 0..250 in one byte, 0xFB/0xFC/0xFD + 2/4/8 bytes LE."""

    def __init__(self, b):
        self.b, self.p = b, 0

    def take(self, n):
        v = self.b[self.p:self.p + n]
        if len(v) != n:
            raise ValueError("short")
        self.p += n
        return v

    def varint(self):
        m = self.take(1)[0]
        if m <= 250:
            return m
        width = {0xFB: 2, 0xFC: 4, 0xFD: 8}[m]
        return int.from_bytes(self.take(width), "little")

    def text(self):
        return self.take(self.varint()).decode("utf-8")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pattern", choices=["NN", "NK"], required=True)
    ap.add_argument("--static", help="NK: the responder's private key, hex")
    ap.add_argument("--impostor", action="store_true")
    ap.add_argument("--timeout", type=int, default=20)
    args = ap.parse_args()
    signal.alarm(args.timeout)

    dh = X25519DH()
    hs = HandshakeState(SymmetricState(CipherState(ChaChaPolyCipher()), Blake2sHash()), dh)
    if args.pattern == "NN":
        hs.initialize(NNHandshakePattern(), False, b"")
    else:
        s = dh.generate_keypair(PrivateKey(bytes.fromhex(args.static)))
        hs.initialize(NKHandshakePattern(), False, b"", s=s)

    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.bind(("127.0.0.1", 0))
    srv.listen(1)
    say("PORT %d" % srv.getsockname()[1])
    conn, _ = srv.accept()

    msg1 = read_frame(conn)
    if msg1 is None:
        say("NO-MESSAGE-1")
        return 3
    say("MESSAGE-1 %d" % len(msg1))
    if args.impostor:
        fake = dh.generate_keypair().public.data + os.urandom(16)
        conn.sendall(struct.pack("<I", len(fake)) + fake)
        say("IMPOSTOR-REPLIED")
        recv_exact(conn, 1)  # until the client gives up
        return 0
    hs.read_message(msg1, bytearray())
    msg2 = bytearray()
    recv_cs, _send_cs = hs.write_message(b"", msg2)
    conn.sendall(struct.pack("<I", len(msg2)) + bytes(msg2))

    frame = read_frame(conn)
    if frame is None:
        say("NO-LOGIN")
        return 4
    r = Reader(open_blob(recv_cs, frame))
    tag = r.varint()
    if tag != 0:
        say("FIRST-MESSAGE-TAG %d" % tag)
        return 5
    version = r.varint()
    nick = r.text()
    r.take(16)  # client_udp_token
    admin = "present" if r.take(1)[0] == 1 else "absent"
    say("LOGIN version=%d nick=%s admin_pass=%s" % (version, nick.encode("utf-8").hex(), admin))
    conn.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
