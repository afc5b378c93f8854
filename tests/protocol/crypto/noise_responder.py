#!/usr/bin/python3
"""Noise responder for the crypto interop test, on dissononce (an independent
Noise implementation, Debian's python3-dissononce).

Listens on 127.0.0.1 at an ephemeral port and prints "PORT <n>". Takes one
connection, answers the NN or NK handshake over u32-LE frames, prints
"HASH <hex>", then for every frame opens the sealed blob with its own
cipher state, checks the chunk layout, seals the plaintext again and sends
it back. Prints "DONE <blobs>" at the peer's end of stream. Failures print
"HANDSHAKE_FAIL ..." (exit 3) or "ERROR ..." (exit 4). The whole run is
bounded by --timeout seconds.
"""

import argparse
import signal
import socket
import struct
import sys

from dissononce.cipher.chachapoly import ChaChaPolyCipher
from dissononce.dh.x25519.x25519 import X25519DH
from dissononce.dh.x25519.private import PrivateKey
from dissononce.hash.blake2s import Blake2sHash
from dissononce.processing.handshakepatterns.interactive.NK import NKHandshakePattern
from dissononce.processing.handshakepatterns.interactive.NN import NNHandshakePattern
from dissononce.processing.impl.cipherstate import CipherState
from dissononce.processing.impl.handshakestate import HandshakeState
from dissononce.processing.impl.symmetricstate import SymmetricState

MAX_FRAME = 1048576
PIECE = 65519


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
    if n == 0 or n > MAX_FRAME:
        raise ValueError("frame length %d" % n)
    body = recv_exact(conn, n)
    if body is None:
        raise ValueError("frame cut short")
    return body


def send_frame(conn, payload):
    conn.sendall(struct.pack("<I", len(payload)) + payload)


def open_blob(cs, blob):
    out = bytearray()
    pieces = []
    p = 0
    while p < len(blob):
        (c,) = struct.unpack_from("<I", blob, p)
        chunk = blob[p + 4:p + 4 + c]
        if len(chunk) != c or c < 16:
            raise ValueError("bad chunk at %d" % p)
        piece = cs.decrypt_with_ad(b"", chunk)
        pieces.append(len(piece))
        out.extend(piece)
        p += 4 + c
    n = len(out)
    expected = [PIECE] * (n // PIECE) + ([n % PIECE] if n % PIECE or n == 0 else [])
    if pieces != expected:
        raise ValueError("pieces %r for %d bytes" % (pieces[:3], n))
    if len(blob) != n + 20 * len(pieces):
        raise ValueError("blob size %d for %d bytes" % (len(blob), n))
    return bytes(out)


def seal_blob(cs, plain):
    out = bytearray()
    start = 0
    while True:
        ct = cs.encrypt_with_ad(b"", plain[start:start + PIECE])
        out.extend(struct.pack("<I", len(ct)) + ct)
        start += PIECE
        if start >= len(plain):
            return bytes(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pattern", choices=["NN", "NK"], required=True)
    ap.add_argument("--static", help="NK: the responder's private key, hex")
    ap.add_argument("--timeout", type=int, default=30)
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
    srv.settimeout(args.timeout)
    say("PORT %d" % srv.getsockname()[1])
    conn, _ = srv.accept()
    conn.settimeout(args.timeout)

    try:
        msg1 = read_frame(conn)
        if msg1 is None:
            raise ValueError("no message 1")
        hs.read_message(msg1, bytearray())
        msg2 = bytearray()
        recv_cs, send_cs = hs.write_message(b"", msg2)
    except Exception as e:  # the handshake failing is the point of one test
        say("HANDSHAKE_FAIL %s" % type(e).__name__)
        conn.close()
        return 3
    send_frame(conn, bytes(msg2))
    say("HASH %s" % hs.symmetricstate.get_handshake_hash().hex())

    blobs = 0
    try:
        while True:
            frame = read_frame(conn)
            if frame is None:
                break
            send_frame(conn, seal_blob(send_cs, open_blob(recv_cs, frame)))
            blobs += 1
    except Exception as e:
        say("ERROR %s %s" % (type(e).__name__, e))
        return 4
    say("DONE %d" % blobs)
    return 0


if __name__ == "__main__":
    sys.exit(main())
