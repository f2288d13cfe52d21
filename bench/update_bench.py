#!/usr/bin/env python3
"""Benchmarks an update's download against curl, side by side in one run.

    bench/update_bench.py [--runs N] [--size-mb M] [--work DIR]

Builds a native release installer (no sanitizers, no payload) and the test
double, serves a manifest and a 200 MB installer from a loopback server, and
runs, alternately, `vesko-setup update` (which downloads the file, has the
PowerShell double answer the digest script, finds a mismatch and deletes it;
the double is told its answer, so the figures leave out the SHA-256 of the
file that PowerShell would add, about 0.6 s for 200 MB here),
`curl -o` of the same file from the same server, and `update --check` (the
manifest alone). Prints the medians of the wall time (goal: the download,
the update less its manifest request, at most 1.2x curl) and the update's
peak memory, which must not grow with the download. Not a test: it reports.
"""
import argparse
import http.server
import json
import os
import shutil
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench import MIB, ROOT, cmake_build, run, verdict  # noqa: E402

MISMATCH = b"the downloaded installer's SHA-256 does not match the manifest"


def serve(folder):
    """Serves the folder's files on a free loopback port, in a thread."""
    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *a, **kw):
            super().__init__(*a, directory=folder, **kw)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def timed(cmd, env, expect_failure_text=None):
    """Wall seconds and peak KiB of one run; an update is expected to end
    with the digest mismatch, anything else ends the benchmark. The peak is
    taken by time(1): a child forked from this Python process would count
    the interpreter's pages as its own."""
    begin = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "peak %M", *cmd], stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, env=env)
    wall = time.perf_counter() - begin
    err, _, peak = done.stderr.rstrip().rpartition(b"\n")
    if not peak.startswith(b"peak "):
        err, peak = done.stderr, b"peak 0"
    code = done.returncode
    if (expect_failure_text is None and code != 0) or (expect_failure_text is not None and expect_failure_text not in err):
        sys.exit(f"{' '.join(cmd)} ended with {code}:\n{err.decode()}")
    return wall, int(peak.split()[1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=7, help="timed runs per command (default 7)")
    parser.add_argument("--size-mb", type=int, default=200, help="the installer's size in MB (default 200)")
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "bench-update"),
                        help="work folder (default build/bench-update)")
    args = parser.parse_args()
    run([os.path.join(ROOT, "tools", "require-packages.sh"), "cmake", "g++", "curl", "time", "zlib1g-dev",
         "libcurl4-openssl-dev", "libssl-dev"])
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)

    print("building the installer and the double ...", flush=True)
    native = os.path.join(work, "native")
    cmake_build(ROOT, native, "vesko-setup", "-DCMAKE_BUILD_TYPE=Release", "-DVESKO_SANITIZE=OFF")
    setup = os.path.join(native, "vesko-setup")
    doubles = os.path.join(work, "doubles")
    os.makedirs(doubles, exist_ok=True)
    # The double hashes the download with OpenSSL, as PowerShell would.
    run(["g++", "-std=c++23", "-O2", os.path.join(ROOT, "tests", "doubles", "double.cpp"), "-o",
         os.path.join(doubles, "powershell.exe"), "-lcrypto"])

    site = os.path.join(work, "site")
    os.makedirs(site, exist_ok=True)
    big = os.path.join(site, "big.exe")
    size = args.size_mb * 1000 * 1000
    if not os.path.exists(big) or os.path.getsize(big) != size:
        with open(big, "wb") as f:
            block = os.urandom(MIB)
            for _ in range(size // MIB):
                f.write(block)
            f.write(block[:size % MIB])
    server = serve(site)
    base = f"http://127.0.0.1:{server.server_address[1]}"
    with open(os.path.join(site, "latest.json"), "w") as f:
        json.dump({"version": "0.2.0", "url": base + "/big.exe", "sha256": "0" * 64}, f)

    temp = os.path.join(work, "temp")
    appdata = os.path.join(work, "localappdata")
    for folder in (temp, appdata):
        os.makedirs(folder, exist_ok=True)
    env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
    env.update({"LOCALAPPDATA": appdata, "TMPDIR": temp, "PATH": doubles + ":" + env.get("PATH", "/usr/bin:/bin"),
                "DOUBLE_POWERSHELL_STDOUT": "f" * 64 + "\r\n",
                "DOUBLE_LOG": os.path.join(work, "doubles.log")})
    copy = os.path.join(temp, "curl-copy.exe")
    update_cmd = [setup, "update", "--url", base + "/latest.json"]
    curl_cmd = ["curl", "-s", "-f", "--noproxy", "*", "-o", copy, base + "/big.exe"]

    print(f"timing, {args.runs} rounds of a {size / 1e6:.0f} MB download ...", flush=True)
    # The update also asks for the manifest first (and each request to this
    # server costs ~0.1 s before its first byte), so `update --check` is timed
    # too: the download's own time is the difference.
    check_cmd = [setup, "update", "--check", "--url", base + "/latest.json"]
    samples = ([], [], [])
    for i in range(args.runs + 1):
        ours = timed(update_cmd, env, MISMATCH)
        theirs = timed(curl_cmd, env)
        os.remove(copy)
        check = timed(check_cmd, env)
        if i >= 1:
            samples[0].append(ours)
            samples[1].append(theirs)
            samples[2].append(check)
    server.shutdown()
    wall = [statistics.median(s[0] for s in side) for side in samples]
    peak = [max(s[1] for s in side) for side in samples]
    ratio = wall[0] / wall[1]
    download = wall[0] - wall[2]
    print()
    print("results: medians of the wall time; peak memory the highest of the runs")
    print(f"  whole update vs curl -o   {wall[0] * 1000:7.0f} / {wall[1] * 1000:7.0f} ms = {ratio:.2f}x"
          f" (the update's manifest request alone: {wall[2] * 1000:.0f} ms)")
    print(f"  download vs curl -o       {download * 1000:7.0f} / {wall[1] * 1000:7.0f} ms = {download / wall[1]:.2f}x"
          f"  (goal <= 1.20x: {verdict(download / wall[1] <= 1.2)})")
    print(f"  peak memory, update {peak[0] / 1024:7.1f} MiB for a {size / MIB:.0f} MiB download"
          f" (curl {peak[1] / 1024:.1f} MiB)")
    shutil.rmtree(temp, ignore_errors=True)


if __name__ == "__main__":
    main()
