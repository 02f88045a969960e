#!/usr/bin/env python3
"""Download benchmark: quillet-cli beside curl on the same stream from the site emulation.

Starts tests/servers/video_site.py with a 1 MiB and a large (default 1 GiB) stream, then
  1. curl fetches the large stream through the proxy into a file;
  2. quillet-cli downloads the same video (watch page, info text, script, then the stream);
  3. quillet-cli downloads the 1 MiB video.
Throughput is the stream's bytes over the stream's own time (curl: time_total of the one
request; quillet-cli: the figures it prints for the stream transfer). Peak memory is each
process's maximum resident set size. Each measurement is repeated --runs times; the best
throughput and the largest peak are reported.

usage: bench_download.py --cli BUILD/bin/quillet-cli [--size-mib 1024] [--runs 3]
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "..", "..", "tests", "servers", "video_site.py")


def run(cmd, env):
    """Runs cmd; returns (exit code, stdout, peak RSS in MiB)."""
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    return proc.returncode, out.decode(errors="replace"), usage.ru_maxrss / 1024.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--size-mib", type=int, default=1024)
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="quillet-bench-")
    big = args.size_mib << 20
    config = {"videos": {
        "big": {"title": "big", "formats": [{"itag": 5, "size": big}]},
        "small": {"title": "small", "formats": [{"itag": 5, "size": 1 << 20}]},
    }}
    with open(os.path.join(work, "site.json"), "w") as f:
        json.dump(config, f)
    server = subprocess.Popen([sys.executable, SERVER, "--config", os.path.join(work, "site.json")],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    port = int(server.stdout.readline())
    env = dict(os.environ, http_proxy=f"http://127.0.0.1:{port}")
    env.pop("no_proxy", None)
    env.pop("NO_PROXY", None)
    sig = __import__("hashlib").sha1(b"big/5").hexdigest()[:16].upper()
    stream = f"http://v1.cache.youtube.com/videoplayback?id=big&itag=5&signature={sig}"

    results = {"curl": [], "cli": [], "cli_small": []}
    try:
        for _ in range(args.runs):
            target = os.path.join(work, "curl.flv")
            code, out, rss = run(["curl", "-s", "-o", target, "-w", "%{size_download} %{time_total}",
                                  stream], env)
            size, seconds = out.split()
            assert code == 0 and int(size) == big, (code, out)
            results["curl"].append((big / float(seconds), rss))
            os.remove(target)

            for name, key, expect in (("big", "cli", big), ("small", "cli_small", 1 << 20)):
                outdir = os.path.join(work, "out")
                shutil.rmtree(outdir, ignore_errors=True)
                code, out, rss = run([args.cli, "download", "--no-prefer", "--output", outdir,
                                      f"http://www.youtube.com/watch?v={name}"], env)
                m = re.search(r"\((\d+) bytes in ([\d.]+) s", out)
                assert code == 0 and m and int(m.group(1)) == expect, (code, out)
                assert os.path.getsize(os.path.join(outdir, f"{name}.flv")) == expect
                results[key].append((expect / float(m.group(2)), rss))
    finally:
        server.stdin.close()
        server.wait()
        shutil.rmtree(work, ignore_errors=True)

    best = {k: max(v[0] for v in r) for k, r in results.items()}
    peak = {k: max(v[1] for v in r) for k, r in results.items()}
    mib = 1 << 20
    print(f"stream {args.size_mib} MiB, best of {args.runs} runs")
    print(f"curl         {best['curl'] / mib:8.1f} MiB/s   peak RSS {peak['curl']:7.1f} MiB")
    print(f"quillet-cli  {best['cli'] / mib:8.1f} MiB/s   peak RSS {peak['cli']:7.1f} MiB")
    print(f"quillet-cli (1 MiB video)          peak RSS {peak['cli_small']:7.1f} MiB")
    ratio = best["cli"] / best["curl"]
    growth = peak["cli"] - peak["cli_small"]
    print(f"throughput ratio quillet-cli/curl: {ratio:.2f} (target >= 0.90)")
    print(f"peak growth large vs 1 MiB: {growth:.1f} MiB (target <= 20 MB)")
    return 0 if ratio >= 0.9 and growth <= 20 * 1e6 / mib else 1


if __name__ == "__main__":
    sys.exit(main())
