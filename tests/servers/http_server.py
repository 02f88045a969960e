#!/usr/bin/env python3
"""Local HTTP server for the HTTP transfer tests and benchmark.

Listens on 127.0.0.1 with an ephemeral port (or --port) and prints the port on the first line
of stdout. Every situation the transfer component must handle has a path:

  /ok?len=N              200 with Content-Length, N bytes of the pattern (i % 251)
  /nolen?len=N           200 without length, the body ends when the connection closes
  /chunked?len=N&chunk=K 200 chunked
  /cut?len=N&send=K      announces N bytes, sends K, closes
  /cutchunked?send=K     chunked, K bytes, closes without the last chunk
  /status/CODE           CODE with an HTML page as body
  /redirect?to=PATH      302 to PATH;  /loop  302 to itself;  /redirect-ftp  302 to ftp://
  /auth                  401 (Basic realm="Quillet test") unless alice:secret is given
  /drip?len=N&chunk=K&delay=MS   announced body sent K bytes every MS milliseconds
  /silent                reads the request and never answers
  /silentbody?len=N&send=K       headers and K of N bytes, then silence
  /echo                  the request (method, target, headers, body) as text
  /range                 1000 pattern bytes, honouring "Range: bytes=a-b" with 206
  /headers               200 with dated and descriptive headers
  /big?size=N            N bytes sent in 1 MiB writes (benchmark)
  absolute-URI requests  answered as a proxy ("via proxy <uri>"); with "proxyauth" in the
                         URI, 407 unless Proxy-Authorization carries bob:pw
"""
import argparse
import base64
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit


def pattern(n, offset=0):
    base = bytes(i % 251 for i in range(251))
    start = offset % 251
    reps = (start + n) // 251 + 1
    return (base * reps)[start:start + n]


BIG_CHUNK = pattern(1 << 20)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "QuilletTest/1.0"

    def log_message(self, fmt, *args):  # keep test output quiet
        pass

    # -- helpers -------------------------------------------------------------------------
    def q(self, name, default):
        vals = self.query.get(name)
        return type(default)(vals[0]) if vals else default

    def send_body(self, code, body, ctype="application/octet-stream", extra=None, close=False):
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        if close:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def read_body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def wait_for_client_close(self, limit=30.0):
        # Silence: hold the connection until the client goes away (or the limit passes).
        self.connection.settimeout(0.2)
        end = time.time() + limit
        while time.time() < end:
            try:
                if self.connection.recv(1024) == b"":
                    break
            except socket.timeout:
                continue
            except OSError:
                break
        self.close_connection = True

    # -- dispatch ------------------------------------------------------------------------
    def do_GET(self):
        self.handle_any()

    def do_POST(self):
        self.handle_any()

    def do_HEAD(self):
        self.handle_any()

    def handle_any(self):
        if self.path.startswith("http://"):
            return self.proxy()
        parts = urlsplit(self.path)
        self.query = parse_qs(parts.query)
        route = parts.path
        if route.startswith("/status/"):
            code = int(route.split("/")[2])
            page = ("<html><body><h1>Error %d</h1></body></html>" % code).encode()
            return self.send_body(code, page, "text/html")
        name = "r_" + route.strip("/").replace("-", "_")
        fn = getattr(self, name, None)
        if fn is None:
            return self.send_body(404, b"<html>no such route</html>", "text/html")
        fn()

    # -- routes --------------------------------------------------------------------------
    def r_ok(self):
        n = self.q("len", 1000)
        self.send_body(200, pattern(n), self.q("ct", "application/octet-stream"))

    def r_nolen(self):
        n = self.q("len", 1000)
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(pattern(n))
        self.close_connection = True

    def r_chunked(self):
        n, k = self.q("len", 3000), self.q("chunk", 700)
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        body = pattern(n)
        for i in range(0, n, k):
            piece = body[i:i + k]
            self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
        self.wfile.write(b"0\r\n\r\n")

    def r_cut(self):
        n, k = self.q("len", 10000), self.q("send", 5000)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(n))
        self.end_headers()
        self.wfile.write(pattern(k))
        self.wfile.flush()
        self.connection.shutdown(socket.SHUT_RDWR)
        self.close_connection = True

    def r_cutchunked(self):
        k = self.q("send", 2000)
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        self.wfile.write(b"%x\r\n%s\r\n" % (k, pattern(k)))
        self.wfile.flush()
        self.connection.shutdown(socket.SHUT_RDWR)
        self.close_connection = True

    def r_redirect(self):
        target = self.q("to", "/ok?len=100")
        self.send_body(302, b"moved", "text/plain", {"Location": target})

    def r_loop(self):
        self.send_body(302, b"again", "text/plain", {"Location": "/loop"})

    def r_redirect_ftp(self):
        self.send_body(302, b"elsewhere", "text/plain", {"Location": "ftp://127.0.0.1/x"})

    def r_auth(self):
        want = "Basic " + base64.b64encode(b"alice:secret").decode()
        if self.headers.get("Authorization") == want:
            return self.send_body(200, b"welcome alice", "text/plain")
        self.send_body(401, b"<html>login please</html>", "text/html",
                       {"WWW-Authenticate": 'Basic realm="Quillet test"'})

    def r_drip(self):
        n, k, delay = self.q("len", 1000), self.q("chunk", 100), self.q("delay", 100)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(n))
        self.end_headers()
        body = pattern(n)
        for i in range(0, n, k):
            self.wfile.write(body[i:i + k])
            self.wfile.flush()
            time.sleep(delay / 1000.0)  # a slow sender is what this route is for

    def r_silent(self):
        self.wait_for_client_close()

    def r_silentbody(self):
        n, k = self.q("len", 100000), self.q("send", 1000)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(n))
        self.end_headers()
        self.wfile.write(pattern(k))
        self.wfile.flush()
        self.wait_for_client_close()

    def r_echo(self):
        body = self.read_body()
        lines = ["method=" + self.command, "target=" + self.path]
        lines += ["h:%s=%s" % (k.lower(), v) for k, v in self.headers.items()]
        text = ("\n".join(lines) + "\nbody=").encode() + body
        self.send_body(200, text, "text/plain")

    def r_range(self):
        body = pattern(1000)
        rng = self.headers.get("Range")
        if rng and rng.lower().startswith("bytes="):
            a, _, b = rng[6:].partition("-")
            a = int(a)
            b = int(b) if b else len(body) - 1
            piece = body[a:b + 1]
            return self.send_body(206, piece, extra={
                "Content-Range": "bytes %d-%d/%d" % (a, b, len(body))})
        self.send_body(200, body)

    def r_headers(self):
        # Without the automatic Date header, so that the dates below are the only ones.
        self.send_response_only(200)
        for k, v in (("Content-Type", "text/plain; charset=utf-8"), ("Content-Length", "5"),
                     ("Date", "Sun, 06 Nov 1994 08:49:37 GMT"),
                     ("Last-Modified", "Sunday, 06-Nov-94 08:49:37 GMT"),
                     ("Expires", "Sun Nov  6 08:49:37 1994"), ("ETag", '"abc123"'),
                     ("Content-Language", "en")):
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(b"dated")

    def r_big(self):
        n = self.q("size", 1 << 30)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(n))
        self.end_headers()
        view = memoryview(BIG_CHUNK)
        left = n
        sock = self.connection
        while left > 0:
            step = min(left, len(view))
            sock.sendall(view[:step])
            left -= step

    def proxy(self):
        self.read_body()
        if "proxyauth" in self.path:
            want = "Basic " + base64.b64encode(b"bob:pw").decode()
            if self.headers.get("Proxy-Authorization") != want:
                return self.send_body(407, b"proxy login", "text/plain",
                                      {"Proxy-Authenticate": 'Basic realm="proxy"'})
        self.send_body(200, ("via proxy " + self.path).encode(), "text/plain")


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    args = ap.parse_args()
    srv = Server(("127.0.0.1", args.port), Handler)
    print(srv.server_address[1], flush=True)
    # End with the parent: the tests close our stdin when they are done.
    threading.Thread(target=lambda: (sys.stdin.read(), srv.shutdown()), daemon=True).start()
    srv.serve_forever()


if __name__ == "__main__":
    main()
