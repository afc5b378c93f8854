#!/usr/bin/python3
"""An independent media peer for the receive and fragmenting tests.

It writes and reads media datagrams with its own encoder and decoder of the
wire format and seals and opens payloads with python3-cryptography's
ChaCha20-Poly1305, building every nonce itself from the packet's fields:

  voice:        user_id u64 LE | seq u32 LE
  shared sound: user_id low 32 bits LE | seq u32 LE | 00 00 40 00
  video:        user_id low 32 bits LE | frame_seq u32 LE | frag_index u16 LE | 80 00

send --session S --old A --new B: binds UDP on 127.0.0.1, prints "port N",
  waits for one datagram from the client's connected socket, answers that
  address with the scripted datagrams, then prints the scripted relay
  messages (encoded control messages of variant 38) as "relay HEX" lines and
  "done".
open --key K --file F: reads hex datagrams (one per line) from F, decodes and
  opens them, reassembles frames by frag_index and prints
  "frame SEQ USER CHANNEL KIND CODEC KEY ROT COUNT HEX" per frame, then "done".
"""

import argparse
import socket
import struct
import sys

from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305


# ---------------------------------------------------------------- encoding

def varint(v):
    if v < 251:
        return bytes([v])
    if v < 1 << 16:
        return b"\xfb" + struct.pack("<H", v)
    if v < 1 << 32:
        return b"\xfc" + struct.pack("<I", v)
    return b"\xfd" + struct.pack("<Q", v)


def byte_vec(b):
    return varint(len(b)) + b


def voice_nonce(user_id, seq):
    return struct.pack("<QI", user_id, seq)


def app_nonce(user_id, seq):
    return struct.pack("<II", user_id & 0xFFFFFFFF, seq) + b"\x00\x00\x40\x00"


def video_nonce(user_id, frame_seq, frag_index):
    return struct.pack("<IIH", user_id & 0xFFFFFFFF, frame_seq, frag_index) + b"\x80\x00"


def seal(key, nonce, plain):
    return ChaCha20Poly1305(key).encrypt(nonce, plain, None)


def voice_packet(key, user_id, channel_id, seq, opus, send_ms, tag=1, legacy=False):
    nonce = voice_nonce(user_id, seq) if tag == 1 else app_nonce(user_id, seq)
    out = varint(tag) + varint(user_id) + varint(channel_id) + varint(seq) + byte_vec(seal(key, nonce, opus))
    if not legacy:
        out += varint(send_ms)
    return out


def video_packet(key, user_id, channel_id, kind, codec, keyframe, rot, frame_seq, frag_index, frag_count, piece):
    sealed = seal(key, video_nonce(user_id, frame_seq, frag_index), piece)
    return (varint(2) + varint(user_id) + varint(channel_id) + varint(kind) + varint(codec) +
            bytes([1 if keyframe else 0, rot]) + varint(frame_seq) + varint(frag_index) + varint(frag_count) +
            byte_vec(sealed))


def hello(session_id):
    return varint(0) + varint(session_id) + bytes(range(16))


def media_over_tcp(datagram):
    return varint(38) + byte_vec(datagram)


# ---------------------------------------------------------------- decoding

class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def byte(self):
        b = self.data[self.pos]
        self.pos += 1
        return b

    def varint(self):
        b = self.byte()
        if b < 251:
            return b
        width = {0xFB: 2, 0xFC: 4, 0xFD: 8}[b]
        v = int.from_bytes(self.data[self.pos:self.pos + width], "little")
        self.pos += width
        return v

    def byte_vec(self):
        n = self.varint()
        b = self.data[self.pos:self.pos + n]
        if len(b) != n:
            raise ValueError("short byte vector")
        self.pos += n
        return b


def decode_video(datagram):
    r = Reader(datagram)
    if r.varint() != 2:
        raise ValueError("not a video packet")
    return dict(user_id=r.varint(), channel_id=r.varint(), kind=r.varint(), codec=r.varint(), key=r.byte(),
                rot=r.byte(), frame_seq=r.varint(), frag_index=r.varint(), frag_count=r.varint(), data=r.byte_vec())


# ---------------------------------------------------------------- modes

def run_send(args):
    s_key, a_key, b_key = (bytes.fromhex(k) for k in (args.session, args.old, args.new))
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    sock.settimeout(args.timeout)
    print("port", sock.getsockname()[1], flush=True)
    _, client = sock.recvfrom(64)

    frame1 = bytes((i * 7) & 0xFF for i in range(2500))  # 3 pieces: 1100, 1100, 300
    frame2 = bytes((i * 11 + 3) & 0xFF for i in range(1500))  # 2 pieces: 1100, 400
    p1 = [frame1[i:i + 1100] for i in range(0, len(frame1), 1100)]
    p2 = [frame2[i:i + 1100] for i in range(0, len(frame2), 1100)]

    def v1(idx):
        return video_packet(b_key, 11, 5, 1, 1, True, 3, 1, idx, 3, p1[idx])

    def v2(idx):
        return video_packet(b_key, 11, 5, 0, 2, False, 0, 2, idx, 2, p2[idx])

    datagrams = [
        voice_packet(b_key, 4294967298, 5, 5, b"voice-B", 777),              # channel key
        voice_packet(a_key, 7, 5, 6, b"voice-A", 778),                       # previous channel key
        voice_packet(s_key, 7, 5, 7, b"voice-S", 779),                       # session key, not exclusive
        voice_packet(b_key, 8, 5, 9, b"legacy-B", 0, legacy=True),           # older form
        voice_packet(b_key, (1 << 32) | 9, 5, 1, b"app-B", 780, tag=3),      # shared sound
        hello(300),
        b"\xff\x00\x01",
        # Frame 1 is held open while all of frame 2 arrives; pieces out of order.
        v1(0), v2(1), v2(0), v1(2), v1(1),
        video_packet(s_key, 11, 5, 0, 2, False, 0, 3, 0, 1, b"nobody opens this"),
    ]
    for d in datagrams:
        sock.sendto(d, client)

    relayed = [
        voice_packet(s_key, 7, 5, 8, b"voice-S2", 781),                       # session key once exclusive
        video_packet(s_key, 12, 5, 1, 1, True, 1, 5, 0, 1, b"one-piece frame"),
        voice_packet(a_key, 7, 5, 9, b"voice-A2", 782),                       # previous key survives a repeat
    ]
    for d in relayed:
        print("relay", media_over_tcp(d).hex(), flush=True)
    print("done", flush=True)


def run_open(args):
    key = bytes.fromhex(args.key)
    aead = ChaCha20Poly1305(key)
    frames = {}
    order = []
    with open(args.file) as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            p = decode_video(bytes.fromhex(line))
            piece = aead.decrypt(video_nonce(p["user_id"], p["frame_seq"], p["frag_index"]), p["data"], None)
            seq = p["frame_seq"]
            if seq not in frames:
                frames[seq] = dict(meta=p, pieces={})
                order.append(seq)
            if len(piece) > 1100:
                raise ValueError("piece larger than 1100 bytes")
            frames[seq]["pieces"][p["frag_index"]] = piece
    for seq in order:
        fr = frames[seq]
        m = fr["meta"]
        count = m["frag_count"]
        if sorted(fr["pieces"]) != list(range(count)):
            print("incomplete", seq, sorted(fr["pieces"]), flush=True)
            continue
        whole = b"".join(fr["pieces"][i] for i in range(count))
        print("frame", seq, m["user_id"], m["channel_id"], m["kind"], m["codec"], m["key"], m["rot"], count,
              whole.hex(), flush=True)
    print("done", flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("mode", choices=["send", "open"])
    ap.add_argument("--session")
    ap.add_argument("--old")
    ap.add_argument("--new")
    ap.add_argument("--key")
    ap.add_argument("--file")
    ap.add_argument("--timeout", type=float, default=20.0)
    args = ap.parse_args()
    if args.mode == "send":
        run_send(args)
    else:
        run_open(args)


if __name__ == "__main__":
    try:
        main()
    except Exception as e:  # noqa: BLE001 - the test reads the reason
        print("error", repr(e), flush=True)
        sys.exit(1)
