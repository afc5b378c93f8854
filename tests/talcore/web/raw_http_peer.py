#!/usr/bin/python3
"""A scripted HTTP/1.1 peer on 127.0.0.1 for the HTTP client's tests.

Modes (the first argument):
  echo            answers 200 with the exact request bytes (head and body) as its body
  silent          accepts and never answers
  trickle N MS    announces N body bytes, then sends one byte every MS milliseconds
  declare N M     announces Content-Length N, then sends M bytes of 'x' and closes
  chunked M       sends M bytes of 'x' chunked, in pieces of 1000
  status CODE     answers CODE with the body {"error":"status CODE"}
  redirect URL    answers 302 with Location URL
  chunked_file P  answers 200 with the bytes of file P, chunked (no length)
  hold FLAG [P]   waits until file FLAG exists, then answers 200 with file P
                  (with its length), or 404 without P

Prints "LISTENING <port>" once it listens. Serves connections one after the
other and exits after 60 seconds at the latest (every loop is bounded).
"""
import os
import socket
import sys
import time

DEADLINE = time.monotonic() + 60


def read_request(conn):
    data = b""
    conn.settimeout(10)
    while b"\r\n\r\n" not in data and len(data) < 65536:
        chunk = conn.recv(4096)
        if not chunk:
            return data
        data += chunk
    head, _, first = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    rest = bytearray(first)
    while len(rest) < length:
        chunk = conn.recv(1 << 16)
        if not chunk:
            break
        rest += chunk
    return head + b"\r\n\r\n" + bytes(rest)


def serve(conn, mode, args):
    read_request(conn)  # every mode answers after the request
    if mode == "trickle":
        n, ms = int(args[0]), int(args[1])
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % n)
        for _ in range(n):
            if time.monotonic() > DEADLINE:
                return
            conn.sendall(b"x")
            time.sleep(ms / 1000)
    elif mode == "declare":
        n, m = int(args[0]), int(args[1])
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % n + b"x" * m)
    elif mode == "chunked":
        m = int(args[0])
        conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
        left = m
        while left > 0:
            k = min(1000, left)
            conn.sendall(b"%x\r\n" % k + b"x" * k + b"\r\n")
            left -= k
        conn.sendall(b"0\r\n\r\n")
    elif mode == "chunked_file":
        with open(args[0], "rb") as f:
            data = f.read()
        conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
        for i in range(0, len(data), 65536):
            piece = data[i:i + 65536]
            conn.sendall(b"%x\r\n" % len(piece) + piece + b"\r\n")
        conn.sendall(b"0\r\n\r\n")
    elif mode == "hold":
        while not os.path.exists(args[0]) and time.monotonic() < DEADLINE:
            time.sleep(0.01)
        if len(args) > 1:
            with open(args[1], "rb") as f:
                data = f.read()
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(data) + data)
        else:
            conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
    elif mode == "status":
        body = b'{"error":"status %s"}' % args[0].encode()
        conn.sendall(b"HTTP/1.1 %s Whatever\r\nContent-Length: %d\r\n\r\n" % (args[0].encode(), len(body)) + body)
    elif mode == "redirect":
        conn.sendall(b"HTTP/1.1 302 Found\r\nLocation: %s\r\nContent-Length: 0\r\n\r\n" % args[0].encode())


def main():
    mode, args = sys.argv[1], sys.argv[2:]
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(16)
    print("LISTENING %d" % srv.getsockname()[1], flush=True)
    held = []  # silent mode's connections, closed when the process ends
    while time.monotonic() < DEADLINE:
        srv.settimeout(max(0.1, DEADLINE - time.monotonic()))
        try:
            conn, _ = srv.accept()
        except socket.timeout:
            break
        if mode == "silent":
            held.append(conn)  # never answered
            continue
        if mode == "echo":
            req = read_request(conn)
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(req) + req)
            conn.close()
            continue
        try:
            serve(conn, mode, args)
        except OSError:
            pass
        conn.close()


if __name__ == "__main__":
    main()
