#!/usr/bin/env python3
"""Local promotion server for the promotion tests.

Serves the files under --root on 127.0.0.1 (ephemeral port unless --port) and prints the port
on the first line of stdout. With --cert and --key it speaks https.

  GET and HEAD of any path   the file under root, with Content-Length and "Accept-Ranges:
                             bytes"; a single "Range: bytes=a-b" (or a-) is answered with 206
  ?norange=1                 ranges are neither offered nor honoured (always 200, whole file)
  ?ignorerange=1             ranges are offered but not honoured (always 200, whole file)
  ?drip=MS                   the body is sent in 16 KiB pieces with MS milliseconds between
  ?redirect=URL              302 to URL
  --drip-path TEXT --drip-ms MS   the same for every path containing TEXT
  --hold-path TEXT           requests for paths containing TEXT are answered after 60 s (a
                             silent server)

Every accepted connection and every request is appended to --log, one line each, flushed at
once, so that a test can count the traffic without asking the server anything:
  "CONN",  "<METHOD> <path> <range or ->"  and  "UA <user agent>"
"""
import argparse
import os
import re
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, unquote, urlsplit

LOCK = threading.Lock()


def log(line):
    with LOCK:
        with open(ARGS.log, "a") as f:
            f.write(line + "\n")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "QuilletPromoTest/1.0"

    def log_message(self, fmt, *args):
        pass

    def setup(self):
        super().setup()
        log("CONN")

    def do_HEAD(self):
        self.serve(head=True)

    def do_GET(self):
        self.serve(head=False)

    def serve(self, head):
        parts = urlsplit(self.path)
        query = parse_qs(parts.query)
        rng = self.headers.get("Range")
        log("%s %s %s" % (self.command, parts.path, rng or "-"))
        log("UA " + (self.headers.get("User-Agent") or "-"))
        if ARGS.hold_path and ARGS.hold_path in parts.path:
            time.sleep(60)  # a request that gets no answer, asked for by the test
        if "redirect" in query:
            self.send_response(302)
            self.send_header("Location", query["redirect"][0])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        rel = unquote(parts.path).lstrip("/")
        full = os.path.realpath(os.path.join(ARGS.root, rel))
        if not full.startswith(os.path.realpath(ARGS.root) + os.sep) or not os.path.isfile(full):
            body = b"not found"
            self.send_response(404)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if not head:
                self.wfile.write(body)
            return
        size = os.path.getsize(full)
        norange = "norange" in query
        drip = int(query.get("drip", ["0"])[0])
        if ARGS.drip_path and ARGS.drip_path in parts.path:
            drip = ARGS.drip_ms
        start, end, code = 0, size - 1, 200
        if rng and not norange and "ignorerange" not in query:
            m = re.fullmatch(r"bytes=(\d+)-(\d*)", rng.strip())
            if m:
                start = int(m.group(1))
                end = min(int(m.group(2)) if m.group(2) else size - 1, size - 1)
                if start > end or start >= size:
                    self.send_response(416)
                    self.send_header("Content-Range", "bytes */%d" % size)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                code = 206
        length = end - start + 1 if size else 0
        self.send_response(code)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(length))
        if not norange:
            self.send_header("Accept-Ranges", "bytes")
        if code == 206:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, size))
        self.end_headers()
        if head:
            return
        with open(full, "rb") as f:
            f.seek(start)
            left = length
            piece = 16384 if drip else 1 << 20
            try:
                while left > 0:
                    data = f.read(min(piece, left))
                    if not data:
                        break
                    self.wfile.write(data)
                    left -= len(data)
                    if drip:
                        self.wfile.flush()
                        time.sleep(drip / 1000.0)  # a slow sender, asked for by the test
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                self.close_connection = True


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Clients that hang up early (a stopped download) are expected here.
        if isinstance(sys.exc_info()[1], (ConnectionError, ssl.SSLError)):
            return
        super().handle_error(request, client_address)


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--root", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--drip-path")
    p.add_argument("--drip-ms", type=int, default=0)
    p.add_argument("--hold-path")
    ARGS = p.parse_args()
    open(ARGS.log, "w").close()
    server = Server(("127.0.0.1", ARGS.port), Handler)
    if ARGS.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(ARGS.cert, ARGS.key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    # Ends when the test closes our standard input.
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
