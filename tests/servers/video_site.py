#!/usr/bin/env python3
"""Local emulation of the video site for the download mode's tests, benchmark and demo.

The program reaches it as it would reach the real site: through the proxy setting
(http_proxy=http://127.0.0.1:PORT), so that links keep the site's own domain. Requests in
absolute form ("GET http://youtube.com/watch?v=ID") and plain paths are answered alike.
Listens on 127.0.0.1 with an ephemeral port (or --port) and prints the port on the first line
of stdout; it ends when stdin closes (or on SIGTERM/SIGINT).

  /watch?v=ID                the watch page: <meta name="title" content="TITLE"> and the
                             canonical watch link "http://www.youtube.com/watch?v=ID"
  /get_video_info?video_id=ID   form-encoded info text whose url_encoded_fmt_stream_map
                             lists the video's streams (itag, url, sig, type)
  /videoplayback?id=ID&itag=N&signature=SIG   the stream; 403 unless SIG is the stream's
                             signature; honours "Range: bytes=a-b" with 206
  /_log                      the stream requests so far, one "ID itag status" per line

The videos come from a JSON file (--config):

  {"videos": {"ID": {
      "title": "raw HTML title text (entities allowed)",   # no "title" key: no title element
      "page_status": 200, "info_status": 200,               # watch page / info answers
      "no_map": false,                                      # info text without the stream map
      "formats": [                                          # in the map's order
        {"itag": 18, "size": 4096},                         # pattern bytes
        {"itag": 5, "file": "/path/clip.flv"},              # a file's bytes
        {"itag": 34, "status": 403},                        # the stream answers 403
        {"itag": 22, "size": 1000000, "rate": 200000},      # at most rate bytes per second
        {"itag": 35, "size": 10000, "cut": 5000},           # announces size, sends cut, closes
        {"itag": 6, "size": 10000, "nolen": true},          # no Content-Length: ends at close
        {"itag": 17, "url": "file:///etc/passwd?"}          # the map's url value, as given
      ],
      "page_bytes": 209715200,          # the watch page padded to this many bytes
      "info_bytes": 2000000,            # the info text filled up to this many bytes with
                                        # entries of an unknown format (160) before the real ones
      "info_endless": true              # the info body never ends (no length, sent until the
                                        # client closes)
  }}}
"""
import argparse
import hashlib
import json
import os
import signal
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, quote, urlsplit

STREAM_HOST = "v1.cache.youtube.com"
MIME = {5: "video/x-flv", 6: "video/x-flv", 34: "video/x-flv", 35: "video/x-flv",
        18: "video/mp4", 22: "video/mp4", 37: "video/mp4", 13: "video/3gpp", 17: "video/3gpp",
        43: "video/webm", 44: "video/webm", 45: "video/webm"}
BLOCK = 1 << 20


def pattern_block(seed):
    """1 MiB of bytes that depend on the stream, so a mixed-up stream shows in the file."""
    digest = hashlib.sha256(seed.encode()).digest()
    base = bytes((i * 7 + digest[i % 32]) % 256 for i in range(4096))
    return base * (BLOCK // 4096)


def signature(video_id, itag):
    return hashlib.sha1(f"{video_id}/{itag}".encode()).hexdigest()[:16].upper()


class Site:
    def __init__(self, config):
        self.videos = config.get("videos", {})
        self.log = []
        self.lock = threading.Lock()
        self.blocks = {}

    def block(self, seed):
        with self.lock:
            if seed not in self.blocks:
                self.blocks[seed] = pattern_block(seed)
            return self.blocks[seed]

    def record(self, line):
        with self.lock:
            self.log.append(line)


def stream_url(video_id, itag):
    return f"http://{STREAM_HOST}/videoplayback?id={quote(video_id, safe='')}&itag={itag}"


def map_entry(video_id, itag, url=None):
    fields = [f"itag={itag}",
              "url=" + quote(url if url is not None else stream_url(video_id, itag), safe=''),
              "sig=" + signature(video_id, itag),
              "type=" + quote(MIME.get(itag, "video/x-flv"), safe='')]
    return "&".join(fields)


def info_text(video_id, video):
    params = [("status", "ok"), ("video_id", video_id), ("length_seconds", "2")]
    if not video.get("no_map"):
        entries = [map_entry(video_id, int(f["itag"]), f.get("url"))
                   for f in video.get("formats", [])]
        target = int(video.get("info_bytes", 0))
        if target > 0:
            # Each filler entry grows the encoded map by its encoded length plus a comma.
            base = len("&".join(f"{k}={v}" for k, v in params)) + 100 + \
                len(quote(",".join(entries), safe=''))
            filler = map_entry(video_id, 160)
            step = len(quote(filler + ",", safe=''))
            count = max(0, (target - base) // step)
            entries = [filler] * count + entries
        params.append(("url_encoded_fmt_stream_map", quote(",".join(entries), safe='')))
    params.append(("token", "vjVQa1PpcFOabc"))
    return "&".join(f"{k}={v}" for k, v in params)


def watch_page(video_id, video):
    head = ""
    if "title" in video:
        head = f'<meta name="title" content="{video["title"]}">\n'
    return (f'<!DOCTYPE html>\n<html><head>\n<meta charset="utf-8">\n{head}'
            f'<link rel="canonical" href="http://www.youtube.com/watch?v={video_id}">\n'
            f'</head>\n<body>\n<div id="watch-player">'
            f'<embed src="http://www.youtube.com/v/{video_id}"></div>\n</body></html>\n')


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "VideoSite/1.0"

    def log_message(self, *args):
        pass

    def answer(self, status, body, ctype="text/html; charset=utf-8"):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        site = self.server.site
        url = urlsplit(self.path)
        query = parse_qs(url.query, keep_blank_values=True)
        path = url.path or "/"
        if path == "/_log":
            with site.lock:
                return self.answer(200, "".join(line + "\n" for line in site.log), "text/plain")
        if path == "/watch":
            vid = query.get("v", [""])[0]
            video = site.videos.get(vid)
            if video is None:
                return self.answer(404, "<html>This video does not exist.</html>")
            status = int(video.get("page_status", 200))
            if status != 200:
                return self.answer(status, f"<html>Error {status}</html>")
            if "page_bytes" in video:
                return self.padded_page(watch_page(vid, video).encode(),
                                        int(video["page_bytes"]))
            return self.answer(200, watch_page(vid, video))
        if path == "/get_video_info":
            vid = query.get("video_id", [""])[0]
            video = site.videos.get(vid)
            if video is None:
                return self.answer(200, "status=fail&errorcode=2&reason=Invalid+parameters.",
                                   "application/x-www-form-urlencoded")
            status = int(video.get("info_status", 200))
            if status != 200:
                return self.answer(status, f"Error {status}", "text/plain")
            if video.get("info_endless"):
                return self.endless_info(info_text(vid, video).encode())
            return self.answer(200, info_text(vid, video), "application/x-www-form-urlencoded")
        if path == "/videoplayback":
            return self.stream(site, query)
        return self.answer(404, "<html>Not found</html>")

    def padded_page(self, page, size):
        """The page followed by spaces up to size bytes, sent as it goes."""
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(max(size, len(page))))
        self.end_headers()
        if self.command == "HEAD":
            return
        try:
            self.wfile.write(page)
            left = size - len(page)
            pad = b" " * BLOCK
            while left > 0:
                n = min(left, BLOCK)
                self.wfile.write(pad[:n])
                left -= n
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.close_connection = True

    def endless_info(self, info):
        """The info text, then "&x=" padding without end and without a length."""
        self.send_response(200)
        self.send_header("Content-Type", "application/x-www-form-urlencoded")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        if self.command == "HEAD":
            return
        try:
            self.wfile.write(info)
            pad = b"&x=" + b"y" * (BLOCK - 3)
            while True:
                self.wfile.write(pad)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def stream(self, site, query):
        vid = query.get("id", [""])[0]
        try:
            itag = int(query.get("itag", ["0"])[0])
        except ValueError:
            itag = 0
        video = site.videos.get(vid, {})
        fmt = next((f for f in video.get("formats", []) if int(f["itag"]) == itag), None)
        if fmt is None or query.get("signature", [""])[0] != signature(vid, itag):
            site.record(f"{vid} {itag} 403")
            return self.answer(403, "<html>Forbidden</html>")
        status = int(fmt.get("status", 200))
        if status != 200:
            site.record(f"{vid} {itag} {status}")
            return self.answer(status, f"<html>Error {status}</html>")
        path = fmt.get("file")
        size = os.path.getsize(path) if path else int(fmt.get("size", 0))
        first, last = 0, size - 1
        code = 200
        rng = self.headers.get("Range", "")
        if rng.startswith("bytes=") and size > 0:
            a, _, b = rng[6:].partition("-")
            try:
                if a == "":
                    first, last = max(0, size - int(b)), size - 1
                else:
                    first = int(a)
                    last = min(int(b), size - 1) if b else size - 1
            except ValueError:
                first, last = 0, size - 1
            if first > last or first >= size:
                self.send_response(416)
                self.send_header("Content-Range", f"bytes */{size}")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            code = 206
        length = last - first + 1 if size > 0 else 0
        site.record(f"{vid} {itag} {code}")
        self.send_response(code)
        self.send_header("Content-Type", MIME.get(itag, "video/x-flv"))
        if fmt.get("nolen"):
            self.close_connection = True
            self.send_header("Connection", "close")
        else:
            self.send_header("Content-Length", str(length))
        self.send_header("Accept-Ranges", "bytes")
        if code == 206:
            self.send_header("Content-Range", f"bytes {first}-{last}/{size}")
        self.end_headers()
        if self.command == "HEAD":
            return
        send = length
        if "cut" in fmt:
            send = min(length, int(fmt["cut"]))
            self.close_connection = True
        rate = int(fmt.get("rate", 0))
        try:
            if path:
                self.send_file(path, first, send, rate)
            else:
                self.send_pattern(site.block(f"{vid}/{itag}"), first, send, rate)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def pace(self, started, sent, rate):
        if rate > 0:
            ahead = sent / rate - (time.monotonic() - started)
            if ahead > 0:
                time.sleep(ahead)  # sends at the stream's rate, as a real site does

    def send_pattern(self, block, offset, count, rate):
        started = time.monotonic()
        step = max(1024, rate // 20) if rate > 0 else BLOCK
        sent = 0
        view = memoryview(block)
        while sent < count:
            at = (offset + sent) % BLOCK
            n = min(step, count - sent, BLOCK - at)
            self.wfile.write(view[at:at + n])
            sent += n
            self.pace(started, sent, rate)

    def send_file(self, path, offset, count, rate):
        started = time.monotonic()
        step = max(1024, rate // 20) if rate > 0 else BLOCK
        sent = 0
        with open(path, "rb") as f:
            f.seek(offset)
            while sent < count:
                data = f.read(min(step, count - sent))
                if not data:
                    break
                self.wfile.write(data)
                sent += len(data)
                self.pace(started, sent, rate)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--config", required=True, help="JSON file describing the videos")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--no-stdin", action="store_true",
                        help="keep running when stdin closes (stop with Ctrl+C)")
    args = parser.parse_args()
    with open(args.config, encoding="utf-8") as f:
        config = json.load(f)
    server = ThreadingHTTPServer((args.host, args.port), Handler)
    server.daemon_threads = True
    server.site = Site(config)
    print(server.server_address[1], flush=True)
    signal.signal(signal.SIGTERM, lambda *a: os._exit(0))

    if not args.no_stdin:
        def watch_stdin():
            try:
                sys.stdin.read()
            finally:
                os._exit(0)
        threading.Thread(target=watch_stdin, daemon=True).start()
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
