#!/usr/bin/env python3
"""Benchmarks an update that reuses the installed copy against the whole
download, natively.

    bench/delta_bench.py [--runs N] [--work DIR]

Builds release installers (native, Release) of one stand-in product folder
made of the build machine's own Wine DLLs (compressible binary content):
uv.exe ~40 MB, vesko-desk.exe ~15 MB, vesko.exe ~2 MB and two wheels of
0.5-3 MB. The stand-in is this script's own until release-shaped folders
come from bench.py. Then, from 0.1.0 to 0.2.0: (a) a new vesko_search
wheel; (b) vesko-desk.exe with 100 KB inserted in the middle; (c) only the
installer's own code changed (its version); (d) uv.exe replaced. Each 0.2.0
gets its manifest and block map from vesko-release manifest, served from a
loopback server that answers byte ranges, counts bytes and requests, and
optionally holds to 10 Mbit/s. The 0.1.0 installer runs `update` as the
installed copy, with the PowerShell double computing the real digest; the
run is timed up to "checked; installing" and then ended (its process group,
which this script started), the same for the whole download (the manifest
without its blocks member). Prints per case: bytes fetched, requests, and
the wall time over loopback and at 10 Mbit/s, beside the whole download.
Not a test: it reports.
"""
import argparse
import http.server
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench import MIB, ROOT, WINE_DLLS, cmake_build, installer_for, run  # noqa: E402

RATE_10_MBIT = 10 * 1000 * 1000 // 8


class Site:
    """Serves a folder on a free loopback port: whole files, or one byte
    range; counts the installer's bytes and requests; `rate` caps bytes per
    second (0: none)."""

    def __init__(self, folder):
        self.folder, self.rate, self.sent, self.requests = folder, 0, 0, 0
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                path = os.path.join(site.folder, self.path.lstrip("/"))
                if not os.path.isfile(path):
                    self.send_error(404)
                    return
                size = os.path.getsize(path)
                asked = self.headers.get("Range")
                status, first, last = 200, 0, size - 1
                if asked:
                    first, last = (int(n) for n in asked.removeprefix("bytes=").split("-"))
                    status = 206
                with open(path, "rb") as f:  # only the stretch asked for
                    f.seek(first)
                    body = f.read(last - first + 1)
                self.send_response(status)
                if status == 206:
                    self.send_header("Content-Range", f"bytes {first}-{last}/{size}")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if path.endswith(".exe"):
                    site.requests += 1
                    site.sent += len(body)
                site.write(self.wfile, body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}"

    def write(self, out, data):
        if not self.rate:
            out.write(data)
            return
        begin = time.perf_counter()
        for at in range(0, len(data), 64 * 1024):
            out.write(data[at:at + 64 * 1024])
            due = begin + (at + 64 * 1024) / self.rate
            pause = due - time.perf_counter()
            if pause > 0:
                time.sleep(pause)


def dll_bytes(skip, size):
    """`size` bytes of the machine's Wine DLLs, from the `skip`-th on."""
    names = sorted(n for n in os.listdir(WINE_DLLS) if n.endswith(".dll"))
    out = bytearray()
    for name in names[skip:] + names[:skip]:
        with open(os.path.join(WINE_DLLS, name), "rb") as f:
            out += f.read()
        if len(out) >= size:
            break
    return bytes(out[:size])


def make_product(folder, uv, desk, wheel):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "wheels"))
    files = {"uv.exe": uv, "vesko-desk.exe": desk, "vesko.exe": dll_bytes(40, 2 * MIB),
             "wheels/vesko_search-0.1.0-py3-none-any.whl": wheel,
             "wheels/tarnwick-0.0.0-py3-none-any.whl": dll_bytes(60, 3 * MIB), "vesko.ico": bytes([0, 0, 1, 0, 0, 0])}
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def timed_update(setup, url, env):
    """Wall seconds from the start to "checked; installing"; the run (and
    the new installer it starts) then ended."""
    begin = time.perf_counter()
    child = subprocess.Popen([setup, "update", "--url", url], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             env=env, start_new_session=True)
    lines = []
    for line in child.stdout:
        lines.append(line)
        if line.startswith(b"checked; installing"):
            wall = time.perf_counter() - begin
            os.killpg(child.pid, signal.SIGKILL)
            child.wait()
            return wall, b"".join(lines)
    child.wait()
    sys.exit(f"the update ended with {child.returncode}:\n{b''.join(lines).decode()}{child.stderr.read().decode()}")


def measure(work, runs):
    os.makedirs(work, exist_ok=True)
    native = os.path.join(work, "native")
    products = os.path.join(work, "products")
    site_dir = os.path.join(work, "site")
    os.makedirs(site_dir, exist_ok=True)
    release_options = ["-DCMAKE_BUILD_TYPE=Release", "-DVESKO_SANITIZE=OFF"]
    print("building the installers ...", flush=True)
    uv, desk, wheel = dll_bytes(0, 40 * MIB), dll_bytes(20, 15 * MIB), dll_bytes(80, MIB)
    middle = len(desk) // 2
    cases = {
        "0.1.0": (uv, desk, wheel),
        "a new wheel": (uv, desk, dll_bytes(90, MIB)),
        "100 KB into vesko-desk": (uv, desk[:middle] + dll_bytes(100, 100 * 1000) + desk[middle:], wheel),
        "only the installer's code": (uv, desk, wheel),
        "uv.exe replaced": (dll_bytes(30, 40 * MIB), desk, wheel),
    }
    installers = {}
    for n, (name, parts) in enumerate(cases.items()):
        folder = os.path.join(products, str(n))
        make_product(folder, *parts)
        version = "0.1.0" if name == "0.1.0" else "0.2.0"
        installers[name] = installer_for(ROOT, native, folder, os.path.join(work, f"installer-{n}"),
                                         *release_options, "-DVESKO_SETUP_VERSION=" + version)
    cmake_build(ROOT, native, "vesko-release", *release_options)
    release = os.path.join(native, "vesko-release")
    doubles = os.path.join(work, "doubles")
    os.makedirs(doubles, exist_ok=True)
    run(["g++", "-std=c++23", "-O2", os.path.join(ROOT, "tests", "doubles", "double.cpp"), "-o",
         os.path.join(doubles, "powershell.exe"), "-lcrypto"])

    site = Site(site_dir)
    appdata, temp = os.path.join(work, "localappdata"), os.path.join(work, "temp")
    os.makedirs(os.path.join(appdata, "Programs", "vesko"), exist_ok=True)
    os.makedirs(temp, exist_ok=True)
    with open(os.path.join(appdata, "Programs", "vesko", "VERSION"), "w") as f:
        f.write("0.1.0")
    env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
    env.update({"LOCALAPPDATA": appdata, "TMPDIR": temp, "PATH": doubles + ":" + env.get("PATH", "/usr/bin:/bin"),
                "DOUBLE_LOG": os.path.join(work, "doubles.log")})
    seed = installers["0.1.0"]

    print(f"{'case':28} {'installer':>10} {'map':>8} {'fetched':>10} {'req':>4} {'loopback':>9} {'whole':>9}"
          f" {'10 Mbit/s':>10} {'whole':>9}")
    for name, installer in installers.items():
        if name == "0.1.0":
            continue
        shutil.copy2(installer, os.path.join(site_dir, "setup.exe"))
        code = subprocess.run([release, "manifest", os.path.join(site_dir, "setup.exe"), "--url",
                               site.base + "/setup.exe", "--unsigned-installer", "-o",
                               os.path.join(site_dir, "latest.json")], capture_output=True)
        if code.returncode != 0:
            sys.exit(code.stderr.decode())
        with open(os.path.join(site_dir, "latest.json")) as f:
            document = json.load(f)
        whole = {k: v for k, v in document.items() if k != "blocks"}
        with open(os.path.join(site_dir, "whole.json"), "w") as f:
            json.dump(whole, f)
        figures = {}
        for rate_name, rate, rounds in (("loopback", 0, runs), ("10 Mbit/s", RATE_10_MBIT, 1)):
            site.rate = rate
            for manifest in ("latest.json", "whole.json"):
                walls = []
                for _ in range(rounds):
                    site.sent, site.requests = 0, 0
                    wall, out = timed_update(seed, site.base + "/" + manifest, env)
                    walls.append(wall)
                    if manifest == "latest.json":
                        figures["fetched"], figures["requests"] = site.sent, site.requests
                        figures["line"] = [l for l in out.splitlines() if l.startswith(b"downloading the whole")]
                figures[(rate_name, manifest)] = statistics.median(walls)
        size = os.path.getsize(installer)
        note = f"  ({figures['line'][0].decode()})" if figures["line"] else ""
        print(f"{name:28} {size / 1e6:8.1f}MB {document['blocks']['size'] / 1e3:6.0f}kB"
              f" {figures['fetched'] / 1e6:8.2f}MB {figures['requests']:4}"
              f" {figures[('loopback', 'latest.json')]:8.2f}s {figures[('loopback', 'whole.json')]:8.2f}s"
              f" {figures[('10 Mbit/s', 'latest.json')]:9.2f}s {figures[('10 Mbit/s', 'whole.json')]:8.2f}s{note}",
              flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "delta-bench"))
    args = parser.parse_args()
    measure(os.path.abspath(args.work), args.runs)


if __name__ == "__main__":
    main()
