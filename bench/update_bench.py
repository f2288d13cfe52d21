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
wall time with the lowest and highest round's ratio (goals: the download at
most 1.2x curl natively, 1.5x under Wine) and the native update's peak
memory, which must not grow with the download. Under Wine it also times the
floor, a bare WinHTTP reader (bench/winhttp_floor.c) taken the same way: the
file (then the digest double started as the update starts it, and without
it) less the manifest.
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
from bench_common import MIB, ROOT, build_native_double, cmake_build, run, verdict  # noqa: E402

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


def side_by_side(runs, commands, env, after_each=None):
    """Per-round (wall, peak) samples of each named command, run in turn
    within every round, one warm-up round first. `commands` maps a name to
    (command, the failure text it is expected to end with, or None)."""
    samples = {name: [] for name in commands}
    for i in range(runs + 1):
        for name, (cmd, failure_text) in commands.items():
            sample = timed(cmd, env, failure_text)
            if after_each:
                after_each()
            if i >= 1:
                samples[name].append(sample)
    return samples


def walls(samples, name):
    return [wall for wall, _ in samples[name]]


def differences(samples, minuend, subtrahend):
    """The per-round differences of two commands' wall times."""
    return [a - b for a, b in zip(walls(samples, minuend), walls(samples, subtrahend))]


def spread(parts, wholes):
    """The lowest and highest per-round ratio."""
    ratios = [part / whole for part, whole in zip(parts, wholes)]
    return f"rounds {min(ratios):.2f}x to {max(ratios):.2f}x"


def report(label, samples, goal):
    update, check, curl = (statistics.median(walls(samples, name)) for name in ("update", "check", "curl"))
    downloads = differences(samples, "update", "check")
    download = statistics.median(downloads)
    print(f"  {label}: whole update {update * 1000:7.0f} ms, its manifest request alone {check * 1000:.0f} ms;"
          f" download {download * 1000:7.0f} / curl -o {curl * 1000:7.0f} ms = {download / curl:.2f}x"
          f" ({spread(downloads, walls(samples, 'curl'))};"
          f" goal <= {goal:.2f}x: {verdict(download / curl <= goal)})")


def report_floor(samples):
    """The bare WinHTTP reader's figures, taken as the update's are."""
    curl = statistics.median(walls(samples, "curl"))
    for label, big in (("with the digest double started", "floor"), ("the download alone", "floor-read")):
        parts = differences(samples, big, "floor-manifest")
        part = statistics.median(parts)
        print(f"    WinHTTP floor, {label}: {part * 1000:7.0f} / curl -o {curl * 1000:7.0f} ms = {part / curl:.2f}x"
              f" ({spread(parts, walls(samples, 'curl'))})")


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
    build_native_double(os.path.join(doubles, "powershell.exe"))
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
        winhttp_floor = os.path.join(work, "winhttp_floor.exe")
        run(["x86_64-w64-mingw32-gcc-posix", "-O2", "-municode", os.path.join(ROOT, "bench", "winhttp_floor.c"), "-o",
             winhttp_floor, "-lwinhttp"])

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

    def remove_copies():
        for name in ("curl-copy.exe", "floor-copy.exe"):
            if os.path.exists(os.path.join(temp, name)):
                os.remove(os.path.join(temp, name))

    # The update also asks for the manifest first, so `update --check` is
    # timed too: the download's own time is the difference.
    print(f"timing, {runs} rounds of a {size / 1e6:.0f} MB download, natively ...", flush=True)
    samples = side_by_side(runs, {"update": ([setup, "update", *url], MISMATCH), "curl": (curl_cmd, None),
                                  "check": ([setup, "update", "--check", *url], None)}, env, remove_copies)
    results = [("native", samples, 1.2)]
    if wine:
        print(f"timing, {runs} rounds of a {size / 1e6:.0f} MB download, under Wine ...", flush=True)
        wine_run = os.path.join(windows, "wine-run")
        wine_env = dict(env)
        # Wine's own TEMP and LOCALAPPDATA serve; the double is found on PATH.
        wine_env.update({"WINEPATH": "Z:" + windows_doubles.replace("/", "\\"),
                         "DOUBLE_LOG": "Z:" + os.path.join(work, "doubles.log").replace("/", "\\")})
        # Wine finds its server through TMPDIR: the one started here, and
        # stopped at the end, is the one the runs use (with another TMPDIR a
        # second server would start with the first run and outlive the
        # benchmark).
        run([os.path.join(windows, "wine-server")], env=wine_env)
        # The bare WinHTTP reader, timed as the update is: the same file
        # (then the digest double, started with pipes as the update starts
        # it), less the manifest alone.
        floor_copy = "Z:" + os.path.join(temp, "floor-copy.exe").replace("/", "\\")
        digest_double = ('"Z:' + os.path.join(windows_doubles, "powershell.exe").replace("/", "\\") +
                         '" -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command -')
        floor = [wine_run, winhttp_floor, base + "/big.exe", floor_copy]
        wine_samples = side_by_side(runs, {
            "update": ([wine_run, windows_setup, "update", *url], MISMATCH), "curl": (curl_cmd, None),
            "check": ([wine_run, windows_setup, "update", "--check", *url], None),
            "floor": ([*floor, digest_double], None), "floor-read": (floor, None),
            "floor-manifest": ([wine_run, winhttp_floor, base + "/latest.json", floor_copy], None)},
            wine_env, remove_copies)
        subprocess.run([os.path.join(windows, "wine-server"), "stop"], env=wine_env)
        results.append(("wine", wine_samples, 1.5))
    server.shutdown()
    print()
    print(f"update download vs curl -o of the same {size / 1e6:.0f} MB file: medians of {runs} rounds"
          f" (load average {' / '.join(f'{x:.1f}' for x in os.getloadavg())})")
    for label, wall_samples, goal in results:
        report(label, wall_samples, goal)
        if "floor" in wall_samples:
            report_floor(wall_samples)
    peak = [max(p for _, p in samples[name]) for name in ("update", "curl")]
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
