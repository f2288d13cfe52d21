#!/usr/bin/env python3
"""Benchmarks `vesko-release check` against curl, side by side in one run.

    bench/release_check_bench.py [--runs N] [--size-mb M] [--work DIR]

Builds a native release vesko-release and vesko-setup (no sanitizers),
makes a 200 MB installer (the built installer, its build record and all,
padded with random bytes), writes its manifest with `vesko-release
manifest`, serves both from a loopback server, and runs, alternately,
`vesko-release check` (manifest, download, digest, the installer's version)
and `curl -o` of the installer. Prints the medians of the wall time (goal:
the check at most 1.2x curl) and the check's peak memory, which must not
grow with the download. Not a test: it reports.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_common import MIB, ROOT, cmake_build, run, verdict  # noqa: E402
from update_bench import serve, timed  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=7, help="timed runs per command (default 7)")
    parser.add_argument("--size-mb", type=int, default=200, help="the installer's size in MB (default 200)")
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "bench-release-check"),
                        help="work folder (default build/bench-release-check)")
    args = parser.parse_args()
    run([os.path.join(ROOT, "tools", "require-packages.sh"), "cmake", "g++", "curl", "time", "zlib1g-dev",
         "libcurl4-openssl-dev", "libssl-dev"])
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)

    print("building vesko-release and the installer ...", flush=True)
    native = os.path.join(work, "native")
    cmake_build(ROOT, native, "vesko-release", "-DCMAKE_BUILD_TYPE=Release", "-DVESKO_SANITIZE=OFF")
    run(["cmake", "--build", native, "-j4", "--target", "vesko-setup"])
    tool = os.path.join(native, "vesko-release")

    site = os.path.join(work, "site")
    os.makedirs(site, exist_ok=True)
    big = os.path.join(site, "big.exe")
    size = args.size_mb * 1000 * 1000
    with open(os.path.join(native, "vesko-setup"), "rb") as f:
        installer = f.read()
    with open(big, "wb") as f:
        f.write(installer)
        block = os.urandom(MIB)
        left = size - len(installer)
        for _ in range(left // MIB):
            f.write(block)
        f.write(block[:left % MIB])
    server = serve(site)
    base = f"http://127.0.0.1:{server.server_address[1]}"
    run([tool, "manifest", big, "--url", base + "/big.exe", "--unsigned-installer", "--first-release", "-o",
         os.path.join(site, "latest.json")])

    temp = os.path.join(work, "temp")
    os.makedirs(temp, exist_ok=True)
    env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
    env["TMPDIR"] = temp
    copy = os.path.join(temp, "curl-copy.exe")
    check_cmd = [tool, "check", base + "/latest.json", "--unsigned-installer"]
    curl_cmd = ["curl", "-s", "-f", "--noproxy", "*", "-o", copy, base + "/big.exe"]

    print(f"timing, {args.runs} rounds of a {size / 1e6:.0f} MB installer ...", flush=True)
    samples = ([], [])
    for i in range(args.runs + 1):
        ours = timed(check_cmd, env)
        theirs = timed(curl_cmd, env)
        os.remove(copy)
        if os.listdir(temp):
            sys.exit(f"the check left {os.listdir(temp)} behind")
        if i >= 1:  # the first round warms the caches
            samples[0].append(ours)
            samples[1].append(theirs)
    server.shutdown()
    wall = [statistics.median(s[0] for s in side) for side in samples]
    peak = [max(s[1] for s in side) for side in samples]
    ratio = wall[0] / wall[1]
    print()
    print("results: medians of the wall time; peak memory the highest of the runs")
    print(f"  check vs curl -o   {wall[0] * 1000:7.0f} / {wall[1] * 1000:7.0f} ms = {ratio:.2f}x"
          f"  (goal <= 1.20x: {verdict(ratio <= 1.2)})")
    print(f"  peak memory, check {peak[0] / 1024:7.1f} MiB for a {size / MIB:.0f} MiB installer"
          f" (curl {peak[1] / 1024:.1f} MiB)")
    shutil.rmtree(temp, ignore_errors=True)


if __name__ == "__main__":
    main()
