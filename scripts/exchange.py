"""One connection's exchange, as tests, benchmarks and the demo make it: send a
request, read every byte until the peer closes.

  read_until_close(sock, deadline=None)  every byte until the end of the stream
  exchange(port, raw=b"", ...)           connect, send, read until close
  get(port, path, ...)                   an HTTP/1.1 GET through exchange

A deadline is a time.monotonic() value bounding the whole read: past it the
read raises socket.timeout, however the bytes trickle in.
"""
import socket
import time

LOOPBACK = "127.0.0.1"


def read_until_close(sock, deadline=None, chunk=65536):
    got = []
    while True:
        if deadline is not None:
            left = deadline - time.monotonic()
            if left <= 0:
                raise socket.timeout("no end of stream before the deadline")
            sock.settimeout(left)
        b = sock.recv(chunk)
        if not b:
            return b"".join(got)
        got.append(b)


def exchange(port, raw=b"", host=LOOPBACK, timeout=30, shut=False, deadline=None):
    """Connects, sends raw (if any), shuts the sending side when asked, and
    returns every byte until the peer closes. timeout bounds each step."""
    with socket.create_connection((host, port), timeout=timeout) as s:
        if raw:
            s.sendall(raw)
        if shut:
            s.shutdown(socket.SHUT_WR)
        return read_until_close(s, deadline)


def request(path, headers=b"Host: 127.0.0.1\r\n"):
    """The bytes of an HTTP/1.1 GET of path (bytes or str) with the header lines given."""
    if isinstance(path, str):
        path = path.encode()
    return b"GET " + path + b" HTTP/1.1\r\n" + headers + b"\r\n"


def get(port, path, host=LOOPBACK, timeout=30, headers=b"Host: 127.0.0.1\r\n"):
    return exchange(port, request(path, headers), host=host, timeout=timeout)
