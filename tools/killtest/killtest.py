#!/usr/bin/env python3
"""Kills quillet-cli at random moments and checks that nothing of the user's is lost.

Rounds alternate at random between two kinds of work, each killed with SIGKILL after a random
delay within the time the work takes when left alone:

  convert   six 2 s clips into an output folder that already holds a user's file with the
            name of the first output (f1.avi);
  download  a direct download of a 6 MiB file from a local server that sends it slowly and
            honours Range, into a folder that already holds a user's file of that name.

After every kill: the user's files are byte for byte what they were, and nothing but the
user's files, complete outputs and the program's own hidden files is in the folders. Every
few rounds, and at the end, the same command runs to completion: then no hidden file is
left, every converted file probes as AVI with its full length, and the downloaded file is
byte-identical to the server's.

Usage: tools/killtest/killtest.py [--cli PATH] [--rounds N] [--seed S] [--work DIR]
Exit status 0 when every check held, 1 with the failed checks listed.
"""
import argparse
import hashlib
import http.server
import os
import random
import shutil
import signal
import socketserver
import subprocess
import sys
import tempfile
import threading
import time

FILE_SIZE = 6 * 1024 * 1024
RATE = 4 * 1024 * 1024  # bytes a second the server sends
CHUNK = 64 * 1024


def payload():
    rnd = random.Random(1234)
    return bytes(rnd.getrandbits(8) for _ in range(FILE_SIZE))


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def make_handler(body, log):
    etag = '"%s"' % hashlib.sha1(body).hexdigest()[:16]

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_HEAD(self):
            self.answer(head=True)

        def do_GET(self):
            self.answer(head=False)

        def answer(self, head):
            if self.path != "/data.mp4":
                self.send_error(404)
                return
            start, end = 0, len(body) - 1
            rng = self.headers.get("Range")
            status = 200
            if rng and rng.startswith("bytes="):
                a, _, b = rng[6:].partition("-")
                try:
                    start = int(a)
                    end = int(b) if b else end
                    status = 206
                except ValueError:
                    start, end = 0, len(body) - 1
            log.append((self.command, rng))
            if start >= len(body):
                self.send_response(416)
                self.send_header("Content-Range", "bytes */%d" % len(body))
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            self.send_response(status)
            self.send_header("Content-Type", "video/mp4")
            self.send_header("Content-Length", str(end - start + 1))
            self.send_header("ETag", etag)
            self.send_header("Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT")
            self.send_header("Accept-Ranges", "bytes")
            if status == 206:
                self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, len(body)))
            self.end_headers()
            if head:
                return
            pos = start
            try:
                while pos <= end:
                    n = min(CHUNK, end - pos + 1)
                    self.wfile.write(body[pos:pos + n])
                    pos += n
                    time.sleep(n / RATE)
            except (BrokenPipeError, ConnectionResetError):
                pass

    return Handler


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def hidden(folder):
    return sorted(n for n in os.listdir(folder) if n.startswith("."))


class Check:
    def __init__(self):
        self.failures = []

    def that(self, ok, what):
        if not ok:
            self.failures.append(what)
            print("FAIL:", what, flush=True)
        return ok


def run(cmd, env, timeout=None):
    return subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=timeout)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", default="build/default/bin/quillet-cli")
    ap.add_argument("--rounds", type=int, default=200)
    ap.add_argument("--seed", type=int, default=int(time.time()))
    ap.add_argument("--work")
    args = ap.parse_args()
    cli = os.path.abspath(args.cli)
    rnd = random.Random(args.seed)
    work = args.work or tempfile.mkdtemp(prefix="quillet-killtest-")
    os.makedirs(work, exist_ok=True)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=os.path.join(work, "home"),
               XDG_CONFIG_HOME=os.path.join(work, "home", ".config"),
               XDG_STATE_HOME=os.path.join(work, "home", ".local", "state"))
    os.makedirs(env["XDG_CONFIG_HOME"], exist_ok=True)
    print("killtest: seed %d, %d rounds, work in %s" % (args.seed, args.rounds, work), flush=True)
    check = Check()

    # Sources and folders.
    src = os.path.join(work, "src")
    out = os.path.join(work, "out")
    dl = os.path.join(work, "dl")
    for d in (src, out, dl):
        os.makedirs(d, exist_ok=True)
    clips = []
    for i in range(1, 7):
        clip = os.path.join(src, "f%d.mp4" % i)
        if not os.path.exists(clip):
            subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                            "testsrc=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
                            "sine=frequency=%d:duration=2" % (300 + 50 * i), "-c:v", "libx264",
                            "-preset", "ultrafast", "-c:a", "aac", "-shortest", clip], check=True)
        clips.append(clip)
    user_out = os.path.join(out, "f1.avi")
    user_dl = os.path.join(dl, "data.mp4")
    for path, text in ((user_out, b"the user's own f1.avi\n"), (user_dl, b"the user's data.mp4\n")):
        with open(path, "wb") as f:
            f.write(text)
    user_hashes = {user_out: sha(user_out), user_dl: sha(user_dl)}

    body = payload()
    log = []
    server = Server(("127.0.0.1", 0), make_handler(body, log))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = "http://127.0.0.1:%d/data.mp4" % server.server_address[1]
    body_hash = hashlib.sha256(body).hexdigest()

    convert_cmd = [cli, "convert", "--format", "AVI", "--preset", "0", "--output", out] + clips
    download_cmd = [cli, "download", "--output", dl, url]

    def users_untouched():
        for path, h in user_hashes.items():
            check.that(os.path.isfile(path) and not os.path.islink(path) and sha(path) == h,
                       "the user's file %s is untouched" % path)

    def timed(cmd):
        t = time.monotonic()
        r = run(cmd, env, timeout=300)
        return time.monotonic() - t, r

    def complete_convert():
        took, r = timed(convert_cmd)
        check.that(r.returncode == 0, "a complete conversion succeeds (exit %d): %s"
                   % (r.returncode, r.stdout.decode(errors="replace")[-400:]))
        check.that(hidden(out) == [], "no hidden file after a complete conversion: %s" % hidden(out))
        # Every name in the folder but the user's is a whole output (killed runs may have
        # finished some before they died): each probes as a 2 s AVI, and every clip has one.
        made = sorted(n for n in os.listdir(out) if os.path.join(out, n) != user_out)
        for i in range(1, 7):
            check.that(any(n.startswith("f%d" % i) for n in made), "f%d has an output: %s" % (i, made))
        for name in made:
            p = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=format_name,duration",
                                "-of", "default=nw=1:nk=1", os.path.join(out, name)],
                               stdout=subprocess.PIPE, text=True)
            fields = p.stdout.split()
            ok = p.returncode == 0 and len(fields) == 2 and fields[0] == "avi" and abs(float(fields[1]) - 2.0) < 0.2
            check.that(ok, "output %s is a 2 s AVI (%s)" % (name, p.stdout.strip()))
            os.unlink(os.path.join(out, name))
        users_untouched()
        return took

    def complete_download():
        took, r = timed(download_cmd)
        check.that(r.returncode == 0, "a complete download succeeds (exit %d): %s"
                   % (r.returncode, r.stdout.decode(errors="replace")[-400:]))
        check.that(hidden(dl) == [], "no hidden file after a complete download: %s" % hidden(dl))
        got = [n for n in os.listdir(dl) if os.path.join(dl, n) != user_dl]
        check.that(len(got) >= 1, "a downloaded file, got %s" % got)
        for name in got:
            check.that(sha(os.path.join(dl, name)) == body_hash,
                       "the download %s is byte-identical to the server's file" % name)
            os.unlink(os.path.join(dl, name))
        users_untouched()
        return took

    # How long each kind of work takes when left alone: kills land within that time.
    convert_time = complete_convert()
    download_time = complete_download()
    print("killtest: a conversion takes %.2f s, a download %.2f s" % (convert_time, download_time),
          flush=True)

    kills = {"convert": 0, "download": 0}
    resumed = 0
    pending = {"convert": False, "download": False}
    for n in range(1, args.rounds + 1):
        kind = rnd.choice(["convert", "download"])
        cmd = convert_cmd if kind == "convert" else download_cmd
        limit = convert_time if kind == "convert" else download_time
        delay = rnd.uniform(0.0, limit)
        before = len(log)
        proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(delay)  # the random moment of the kill is what this test is about
        if proc.poll() is None:
            proc.send_signal(signal.SIGKILL)
            kills[kind] += 1
        proc.wait()
        if kind == "download" and any(rng for _, rng in log[before:]):
            resumed += 1
        pending[kind] = True
        users_untouched()
        if n % 20 == 0 or n == args.rounds:
            if pending["convert"]:
                complete_convert()
            if pending["download"]:
                complete_download()
            pending = {"convert": False, "download": False}
    if any(pending.values()):
        complete_convert()
        complete_download()

    server.shutdown()
    print("killtest: %d kills during conversions, %d during downloads; %d download runs resumed "
          "with a Range request" % (kills["convert"], kills["download"], resumed), flush=True)
    if check.failures:
        print("killtest: %d checks failed" % len(check.failures))
        return 1
    print("killtest: every check held")
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
