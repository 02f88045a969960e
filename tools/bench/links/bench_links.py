#!/usr/bin/env python3
"""Direct-link and playlist benchmark, side by side through tools/bench/common/sidebyside.py.

Makes, in a scratch folder, a 60 s 1280x720 HLS stream (H.264 and AAC, 4 s segments) with the
ffmpeg program and a sparse file of --size-mib MiB served as video/mp2t, starts the local media
server (tests/servers/media_site.py) on them, then runs the side-by-side timer twice:
  1. quillet-cli download of the playlist   vs  ffmpeg -i PLAYLIST -c copy
  2. quillet-cli download of the large file vs  curl -o FILE URL
Each command starts from an empty output folder. The timer prints wall, cpu and peak memory
(min / median / max) and the A/B ratio; quote the medians. The machine's load (uptime) is
printed before and after.

usage: bench_links.py --cli BUILD/bin/quillet-cli [--size-mib 1024] [--runs 5] [--keep]
"""
import argparse
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "..", "..", "tests", "servers", "media_site.py")


def make_fixtures(root, size_mib):
    hls = os.path.join(root, "hls")
    os.makedirs(hls, exist_ok=True)
    if not os.path.exists(os.path.join(hls, "index.m3u8")):
        subprocess.run(["ffmpeg", "-v", "error", "-y",
                        "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=60",
                        "-f", "lavfi", "-i", "sine=frequency=440:duration=60",
                        "-c:v", "libx264", "-preset", "veryfast", "-b:v", "3000k", "-g", "120",
                        "-c:a", "aac", "-shortest", "-f", "hls", "-hls_time", "4",
                        "-hls_playlist_type", "vod",
                        "-hls_segment_filename", os.path.join(hls, "seg%03d.ts"),
                        os.path.join(hls, "index.m3u8")], check=True)
    with open(os.path.join(root, "master.m3u8"), "w") as f:
        f.write("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=3200000,RESOLUTION=1280x720\n"
                "hls/index.m3u8\n")
    big = os.path.join(root, "big.ts")
    with open(big, "wb") as f:  # sparse: the server reads zeros, the disk keeps nothing
        f.truncate(size_mib << 20)


SIDE_BY_SIDE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common",
                            "sidebyside.py")


def side_by_side(a, b, runs, timeout):
    cmd = [sys.executable, SIDE_BY_SIDE, "-n", str(runs), "--timeout", str(timeout), "--vs", b,
           "--"] + a
    print("$ " + " ".join(shlex.quote(c) for c in cmd), flush=True)
    subprocess.run(cmd, check=False)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--size-mib", type=int, default=1024)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "quillet-bench-links"))
    args = ap.parse_args()

    root = os.path.join(args.work, "site")
    os.makedirs(root, exist_ok=True)
    make_fixtures(root, args.size_mib)
    server = subprocess.Popen([sys.executable, SERVER, "--root", root],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    port = int(server.stdout.readline())
    base = f"http://127.0.0.1:{port}/files"
    out_a = os.path.join(args.work, "out-quillet")
    out_b = os.path.join(args.work, "out-reference")
    cli = os.path.abspath(args.cli)
    try:
        subprocess.run(["uptime"])
        fresh = lambda d: f"rm -rf {shlex.quote(d)} && mkdir -p {shlex.quote(d)} && exec "
        side_by_side(["sh", "-c", fresh(out_a) + f"{shlex.quote(cli)} download --output "
                    f"{shlex.quote(out_a)} {base}/master.m3u8"],
                   "sh -c '" + fresh(out_b) + f"ffmpeg -v error -y -i {base}/hls/index.m3u8 "
                   f"-c copy {out_b}/copy.mp4'", args.runs, 600)
        side_by_side(["sh", "-c", fresh(out_a) + f"{shlex.quote(cli)} download --output "
                    f"{shlex.quote(out_a)} {base}/big.ts"],
                   "sh -c '" + fresh(out_b) + f"curl -s -o {out_b}/big.ts {base}/big.ts'",
                   args.runs, 1800)
        subprocess.run(["uptime"])
    finally:
        server.stdin.close()
        server.wait(timeout=10)
        shutil.rmtree(out_a, ignore_errors=True)
        shutil.rmtree(out_b, ignore_errors=True)


if __name__ == "__main__":
    main()
