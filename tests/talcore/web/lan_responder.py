#!/usr/bin/python3
"""A LAN discovery responder on 127.0.0.1 for the scan's tests.

It encodes its replies itself from the wire rules (variant index, then the
DiscoveryReply fields: text as a length and UTF-8 bytes, u16/u32 as
variable-length integers where 251 announces two little-endian bytes, bool
as one byte), independently of the client's codec.

Prints "LISTENING <port>". For every datagram it receives it prints
"PROBE <hex>", then answers with a fixed script from two sockets (so some
replies come from another source port):
  - 3 bytes; a datagram with another magic; "VXPK" with an empty answer;
    2000 bytes starting like a valid reply (too long for the buffer)
  - reply "Альфа" control 7001 (main socket)
  - reply "Альфа-копия" control 7001 (second socket: same IP and control port)
  - reply "Бета" control 7002 (second socket)
  - after DELAY_MS (argument, default 900): reply "Поздний" control 7003
Exits after 20 seconds at the latest.
"""
import socket
import struct
import sys
import time


def varint(n):
    if n < 251:
        return bytes([n])
    if n < 1 << 16:
        return b"\xfb" + struct.pack("<H", n)
    if n < 1 << 32:
        return b"\xfc" + struct.pack("<I", n)
    return b"\xfd" + struct.pack("<Q", n)


def reply(name, control, voice, users, password):
    raw = name.encode()
    return (b"VXPK" + varint(1) + varint(len(raw)) + raw + varint(control) + varint(voice) + varint(users) +
            bytes([1 if password else 0]))


def main():
    delay = int(sys.argv[1]) / 1000 if len(sys.argv) > 1 else 0.9
    main_sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    main_sock.bind(("127.0.0.1", 0))
    other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    other.bind(("127.0.0.1", 0))
    print("LISTENING %d" % main_sock.getsockname()[1], flush=True)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        main_sock.settimeout(max(0.1, deadline - time.monotonic()))
        try:
            data, peer = main_sock.recvfrom(4096)
        except socket.timeout:
            break
        print("PROBE %s" % data.hex(), flush=True)
        main_sock.sendto(b"VXP", peer)
        main_sock.sendto(b"ABCD" + reply("x", 1, 1, 1, False)[4:], peer)
        main_sock.sendto(b"VXPK" + varint(0), peer)
        main_sock.sendto((reply("Длинный", 7009, 7010, 1, False) + b"\x00" * 2000)[:2000], peer)
        main_sock.sendto(reply("Альфа", 7001, 7101, 3, True), peer)
        other.sendto(reply("Альфа-копия", 7001, 7101, 4, False), peer)
        other.sendto(reply("Бета", 7002, 7102, 70000, False), peer)
        time.sleep(delay)
        main_sock.sendto(reply("Поздний", 7003, 7103, 0, False), peer)


if __name__ == "__main__":
    main()
