#!/usr/bin/env python3
"""Benchmarks an update's download against curl, side by side in one run.

    bench/update_bench.py [--runs N] [--size-mb M] [--work DIR] [--no-wine]

Builds release installers without a payload (native, and for Windows with
mingw-w64 to run under Wine) and the PowerShell double for each, serves a
manifest and an M MB installer (default 50) from a loopback server, and runs,
alternately, `vesko-setup update` (which downloads the file, has the
PowerShell double answer the digest script, finds a mismatch and deletes it;
the double is told its answer, so the figures leave out the SHA-256 of the
file that PowerShell would add), `curl -o` of the same file from the same
server, and `update --check` (the manifest alone). The download's time is the
update's less the same round's `update --check`. Prints the medians of the
wall time (goals: the download at most 1.2x curl natively, 1.5x under Wine)
and the native update's peak memory, which must not grow with the download.
Not a test: it reports. bench/bench.py runs the same measure at its end.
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


def write_installer(site, size):
    big = os.path.join(site, "big.exe")
    if not os.path.exists(big) or os.path.getsize(big) != size:
        with open(big, "wb") as f:
            block = os.urandom(MIB)
            for _ in range(size // MIB):
                f.write(block)
            f.write(block[:size % MIB])


def side_by_side(runs, update_cmd, check_cmd, curl_cmd, copy, env):
    """Medians of (update, curl, check) wall times and their peaks, one
    warm-up round first."""
    samples = ([], [], [])
    for i in range(runs + 1):
        ours = timed(update_cmd, env, MISMATCH)
        theirs = timed(curl_cmd, env)
        os.remove(copy)
        check = timed(check_cmd, env)
        if i >= 1:
            samples[0].append(ours)
            samples[1].append(theirs)
            samples[2].append(check)
    wall = [statistics.median(s[0] for s in side) for side in samples]
    downloads = [u[0] - c[0] for u, c in zip(samples[0], samples[2])]
    peak = [max(s[1] for s in side) for side in samples]
    return wall, statistics.median(downloads), peak


def report(label, wall, download, goal):
    print(f"  {label}: whole update {wall[0] * 1000:7.0f} ms, its manifest request alone {wall[2] * 1000:.0f} ms;"
          f" download {download * 1000:7.0f} / curl -o {wall[1] * 1000:7.0f} ms = {download / wall[1]:.2f}x"
          f"  (goal <= {goal:.2f}x: {verdict(download / wall[1] <= goal)})")


def measure(work, runs=7, size_mb=50, wine=True):
    """Builds what it needs under `work` and prints the update-download
    figures, natively and (with `wine`) under Wine."""
    run([os.path.join(ROOT, "tools", "require-packages.sh"), "cmake", "g++", "curl", "time", "zlib1g-dev",
         "libcurl4-openssl-dev", "libssl-dev", *(["g++-mingw-w64-x86-64-posix", "libz-mingw-w64-dev", "wine64"]
                                                 if wine else [])])
    os.makedirs(work, exist_ok=True)
    print("building the installers and the doubles ...", flush=True)
    native = os.path.join(work, "native")
    cmake_build(ROOT, native, "vesko-setup", "-DCMAKE_BUILD_TYPE=Release", "-DVESKO_SANITIZE=OFF")
    setup = os.path.join(native, "vesko-setup")
    doubles = os.path.join(work, "doubles")
    os.makedirs(doubles, exist_ok=True)
    # The doubles hash a file as PowerShell would: OpenSSL natively, CNG on Windows.
    run(["g++", "-std=c++23", "-O2", os.path.join(ROOT, "tests", "doubles", "double.cpp"), "-o",
         os.path.join(doubles, "powershell"), "-lcrypto"])
    os.replace(os.path.join(doubles, "powershell"), os.path.join(doubles, "powershell.exe"))
    if wine:
        windows = os.path.join(work, "windows")
        cmake_build(ROOT, windows, "vesko-setup",
                    "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(ROOT, "cmake", "mingw-w64.cmake"),
                    "-DCMAKE_BUILD_TYPE=MinSizeRel")
        windows_setup = os.path.join(windows, "vesko-setup.exe")
        windows_doubles = os.path.join(work, "windows-doubles")
        os.makedirs(windows_doubles, exist_ok=True)
        run(["x86_64-w64-mingw32-g++-posix", "-std=c++23", "-O2", "-static", "-municode",
             os.path.join(ROOT, "tests", "doubles", "double.cpp"), "-o",
             os.path.join(windows_doubles, "powershell.exe"), "-lbcrypt"])

    site = os.path.join(work, "site")
    os.makedirs(site, exist_ok=True)
    size = size_mb * 1000 * 1000
    write_installer(site, size)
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
    curl_cmd = ["curl", "-s", "-f", "--noproxy", "*", "-o", copy, base + "/big.exe"]
    url = ["--url", base + "/latest.json"]

    # The update also asks for the manifest first, so `update --check` is
    # timed too: the download's own time is the difference.
    print(f"timing, {runs} rounds of a {size / 1e6:.0f} MB download, natively ...", flush=True)
    wall, download, peak = side_by_side(runs, [setup, "update", *url], [setup, "update", "--check", *url],
                                        curl_cmd, copy, env)
    results = [("native", wall, download, 1.2)]
    if wine:
        print(f"timing, {runs} rounds of a {size / 1e6:.0f} MB download, under Wine ...", flush=True)
        wine_run = os.path.join(windows, "wine-run")
        run([os.path.join(windows, "wine-server")])
        wine_env = dict(env)
        # Wine's own TEMP and LOCALAPPDATA serve; the double is found on PATH.
        wine_env.update({"WINEPATH": "Z:" + windows_doubles.replace("/", "\\"),
                         "DOUBLE_LOG": "Z:" + os.path.join(work, "doubles.log").replace("/", "\\")})
        wine_wall, wine_download, _ = side_by_side(
            runs, [wine_run, windows_setup, "update", *url], [wine_run, windows_setup, "update", "--check", *url],
            curl_cmd, copy, wine_env)
        subprocess.run([os.path.join(windows, "wine-server"), "stop"])
        results.append(("wine", wine_wall, wine_download, 1.5))
    server.shutdown()
    print()
    print(f"update download vs curl -o of the same {size / 1e6:.0f} MB file: medians of {runs} rounds"
          f" (load average {' / '.join(f'{x:.1f}' for x in os.getloadavg())})")
    for label, w, d, goal in results:
        report(label, w, d, goal)
    print(f"  peak memory, native update {peak[0] / 1024:7.1f} MiB for a {size / MIB:.0f} MiB download"
          f" (curl {peak[1] / 1024:.1f} MiB)")
    shutil.rmtree(temp, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=7, help="timed runs per command (default 7)")
    parser.add_argument("--size-mb", type=int, default=50, help="the installer's size in MB (default 50)")
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "bench-update"),
                        help="work folder (default build/bench-update)")
    parser.add_argument("--no-wine", action="store_true", help="the native measure only")
    args = parser.parse_args()
    measure(os.path.abspath(args.work), args.runs, args.size_mb, wine=not args.no_wine)


if __name__ == "__main__":
    main()
