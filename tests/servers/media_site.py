#!/usr/bin/env python3
"""Local media server for the direct-link and playlist downloads.

Serves the files of --root on 127.0.0.1 with an ephemeral port (or --port), printed on the
first line of stdout. Ends when stdin closes.

  /files/PATH            the file, Content-Type from its extension, ETag and Last-Modified,
                         "Range: bytes=a-b" / "bytes=a-" answered with 206 and Content-Range
                         (200 when If-Range names another validator)
      ?cd=NAME           adds Content-Disposition: attachment; filename="NAME"
      ?ct=TYPE           another Content-Type
  /_arm?cut=N            the next response that reaches past byte N announces its whole
                         length, sends only up to byte N, then closes (once)
  /_arm?delay=MS         every later /files/ answer waits MS milliseconds first (0: none)
  /redirect?to=PATH      302 to PATH
  /page.html             an HTML page that is not media
  /_log                  one line per request so far: "PATH RANGE STATUS BYTES-SENT"
      ?agent=1           each line followed by the request's User-Agent ("-" without one)
"""
import argparse
import email.utils
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

TYPES = {
    ".mp4": "video/mp4", ".m4s": "video/iso.segment", ".ts": "video/mp2t",
    ".m3u8": "application/vnd.apple.mpegurl", ".mpd": "application/dash+xml",
    ".mp3": "audio/mpeg", ".html": "text/html; charset=utf-8", ".bin": "application/octet-stream",
}

LOG = []  # (line, user agent) per request
LOG_LOCK = threading.Lock()
ARMED = {"cut": None, "delay": 0}  # guarded by LOG_LOCK
ROOT = "."


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "QuilletMedia/1.0"

    def log_message(self, fmt, *args):
        pass

    def record(self, status, sent):
        if self.path.startswith("/_log"):
            return
        with LOG_LOCK:
            LOG.append(("%s %s %d %d" % (urlsplit(self.path).path,
                                         self.headers.get("Range", "-"), status, sent),
                        self.headers.get("User-Agent") or "-"))

    def send_plain(self, code, body, ctype="text/plain", extra=None):
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)
        self.record(code, len(body) if self.command != "HEAD" else 0)

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        parts = urlsplit(self.path)
        query = parse_qs(parts.query)
        if parts.path == "/_log":
            agent = "agent" in query
            with LOG_LOCK:
                lines = [line + (" " + ua if agent else "") for line, ua in LOG]
            body = ("\n".join(lines) + "\n").encode()
            return self.send_plain(200, body)
        if parts.path == "/_arm":
            with LOG_LOCK:
                if "cut" in query:
                    ARMED["cut"] = int(query["cut"][0])
                if "delay" in query:
                    ARMED["delay"] = int(query["delay"][0])
            return self.send_plain(200, b"armed\n")
        if parts.path == "/redirect":
            return self.send_plain(302, b"moved", extra={"Location": query["to"][0]})
        if parts.path == "/page.html":
            page = b"<!DOCTYPE html><html><head><title>Not media</title></head>" \
                   b"<body><p>Just a page.</p></body></html>"
            return self.send_plain(200, page, "text/html; charset=utf-8")
        if not parts.path.startswith("/files/"):
            return self.send_plain(404, b"<html>not found</html>", "text/html")
        with LOG_LOCK:
            delay = ARMED["delay"]
        if delay:
            time.sleep(delay / 1000.0)  # a server slow to answer, armed by the test
        rel = os.path.normpath(parts.path[len("/files/"):]).lstrip("/")
        path = os.path.join(ROOT, rel)
        if rel.startswith("..") or not os.path.isfile(path):
            return self.send_plain(404, b"<html>not found</html>", "text/html")
        st = os.stat(path)
        length = st.st_size
        # Validators change whenever the file is written again.
        etag = '"%x-%x"' % (length, st.st_mtime_ns)
        ext = os.path.splitext(path)[1].lower()
        headers = {
            "ETag": etag,
            "Last-Modified": email.utils.formatdate(st.st_mtime, usegmt=True),
            "Accept-Ranges": "bytes",
        }
        if "cd" in query:
            headers["Content-Disposition"] = 'attachment; filename="%s"' % query["cd"][0]
        ctype = query.get("ct", [TYPES.get(ext, "application/octet-stream")])[0]
        start, end, code = 0, length - 1, 200
        want = self.headers.get("Range", "")
        if_range = self.headers.get("If-Range")
        if want.startswith("bytes=") and (if_range is None or if_range == etag):
            a, _, b = want[6:].partition("-")
            start = int(a or 0)
            end = min(int(b), length - 1) if b else length - 1
            if start >= length:
                return self.send_plain(416, b"", extra={"Content-Range": "bytes */%d" % length})
            code = 206
            headers["Content-Range"] = "bytes %d-%d/%d" % (start, end, length)
        cut = None
        with LOG_LOCK:
            if ARMED["cut"] is not None and end >= ARMED["cut"] > start:
                cut, ARMED["cut"] = ARMED["cut"], None
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(end + 1 - start))
        for k, v in headers.items():
            self.send_header(k, v)
        if cut is not None:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if self.command == "HEAD":
            return self.record(code, 0)
        stop = (cut if cut is not None else end + 1)
        sent = 0
        try:
            with open(path, "rb") as f:
                f.seek(start)
                while start + sent < stop:
                    block = f.read(min(1 << 20, stop - start - sent))
                    if not block:
                        break
                    self.wfile.write(block)
                    sent += len(block)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.record(code, sent)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    global ROOT
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--port", type=int, default=0)
    args = ap.parse_args()
    ROOT = os.path.abspath(args.root)
    srv = Server(("127.0.0.1", args.port), Handler)
    print(srv.server_address[1], flush=True)
    threading.Thread(target=lambda: (sys.stdin.read(), srv.shutdown()), daemon=True).start()
    srv.serve_forever()


if __name__ == "__main__":
    main()
