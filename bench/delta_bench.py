#!/usr/bin/env python3
"""Benchmarks an update that reuses the installed copy against the whole
download, natively and under Wine.

    bench/delta_bench.py [--runs N] [--work DIR] [--target native|wine|both]
                         [--source DIR]

Builds release installers (native Release, Windows MinSizeRel) of the
release-shaped product folders of release_products.py (uv.exe 40 MB,
vesko-desk.exe 15 MB, vesko.exe 2 MB, two wheels; real binary code of this
machine): 0.1.0, and from it to 0.2.0: (a) a new vesko_search wheel; (b)
vesko-desk.exe with 100 KB inserted in the middle; (c) only the installer's
own code changed (its version); (d) uv.exe replaced. Each 0.2.0 gets its
manifest and block map from vesko-release manifest, served from a loopback
server that answers byte ranges, counts bytes and requests, and optionally
holds to 10 Mbit/s. The 0.1.0 installer runs `update` as the installed copy
(under Wine through the test launcher, which gives it its own LOCALAPPDATA
and TEMP), with the PowerShell double computing the real digest; the run is
timed up to "checked; installing" and then ended (its process group, which
this script started), the same for the whole download (the manifest without
its blocks member). Prints per case: installer and map size, bytes fetched,
requests, and the wall time over loopback and at 10 Mbit/s, beside the
whole download, and whether each goal is met. The installers and the
release tool come from --source (by default this tree). Not a test: it
reports.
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
from bench import installer_for  # noqa: E402
from bench_common import ROOT, build_native_double, cmake_build, run, verdict  # noqa: E402
from release_products import CASES, make_release  # noqa: E402

RATE_10_MBIT = 10 * 1000 * 1000 // 8
MB = 1000 * 1000
PACE_PIECE = 16 * 1024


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
        """Each piece goes out when a link of `rate` would have delivered its
        last byte, so that a small body takes its time too."""
        if not self.rate:
            out.write(data)
            return
        begin = time.perf_counter()
        for at in range(0, len(data), PACE_PIECE):
            piece = data[at:at + PACE_PIECE]
            pause = begin + (at + len(piece)) / self.rate - time.perf_counter()
            if pause > 0:
                time.sleep(pause)
            out.write(piece)


def products(work):
    """The release folders: 0.1.0 and each case's 0.2.0, made once."""
    folders = {}
    for case in (None, *CASES):
        folder = os.path.join(work, "products", case or "0.1.0")
        if not os.path.isdir(folder):
            shutil.rmtree(folder + ".tmp", ignore_errors=True)
            make_release(folder + ".tmp", case)
            os.replace(folder + ".tmp", folder)
        folders[case] = folder
    return folders


class Native:
    name = "native"
    options = ["-DCMAKE_BUILD_TYPE=Release", "-DVESKO_SANITIZE=OFF"]

    def __init__(self, work, source):
        self.source = source
        self.work = os.path.join(work, "native")
        self.build = os.path.join(self.work, "build")
        os.makedirs(self.work, exist_ok=True)
        self.doubles = os.path.join(self.work, "doubles")
        os.makedirs(self.doubles, exist_ok=True)
        build_native_double(os.path.join(self.doubles, "powershell.exe"))

    def installer(self, product, version, keep_as):
        return installer_for(self.source, self.build, product, keep_as, *self.options, "-DVESKO_SETUP_VERSION=" + version)

    def command(self, setup, url, home):
        appdata, temp = home
        env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
        env.update({"LOCALAPPDATA": appdata, "TMPDIR": temp, "DOUBLE_LOG": os.path.join(self.work, "doubles.log"),
                    "PATH": self.doubles + ":" + env.get("PATH", "/usr/bin:/bin")})
        return [setup, "update", "--url", url], env

    def stop(self):
        pass


class Wine:
    """The Windows installers under Wine, in a prefix of this script's own
    Windows build tree, started through the test launcher."""
    name = "wine"

    def __init__(self, work, source):
        self.source = source
        self.work = os.path.join(work, "wine")
        self.build = os.path.join(self.work, "build")
        os.makedirs(self.work, exist_ok=True)
        self.options = ["-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(source, "cmake", "mingw-w64.cmake"),
                        "-DCMAKE_BUILD_TYPE=MinSizeRel"]
        self.doubles = os.path.join(self.work, "doubles")
        os.makedirs(self.doubles, exist_ok=True)
        mingw = ["x86_64-w64-mingw32-g++-posix", "-std=c++23", "-O2", "-static", "-municode"]
        run([*mingw, os.path.join(ROOT, "tests", "doubles", "double.cpp"), "-o",
             os.path.join(self.doubles, "powershell.exe"), "-lbcrypt"])
        self.launcher = os.path.join(self.work, "launcher.exe")
        run([*mingw, os.path.join(ROOT, "tests", "doubles", "launcher.cpp"), "-o", self.launcher])
        self.started = False

    def installer(self, product, version, keep_as):
        return installer_for(self.source, self.build, product, keep_as, *self.options, "-DVESKO_SETUP_VERSION=" + version)

    @staticmethod
    def path(p):
        return "Z:" + p.replace("/", "\\")

    def command(self, setup, url, home):
        if not self.started:
            run([os.path.join(self.build, "wine-server")])
            self.started = True
        appdata, temp = home
        env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
        env.update({"WINEPATH": self.path(self.doubles), "LC_ALL": "C.UTF-8"})
        sets = {"LOCALAPPDATA": appdata, "TEMP": temp, "TMP": temp, "DOUBLE_LOG": os.path.join(self.work, "doubles.log")}
        command = [os.path.join(self.build, "wine-run"), self.launcher]
        for name, value in sets.items():
            command += ["--set", f"{name}={self.path(value)}"]
        return [*command, "--", self.path(setup), "update", "--url", url], env

    def stop(self):
        if self.started:
            subprocess.run([os.path.join(self.build, "wine-server"), "stop"])  # what it says then does not matter


def timed_update(command, env):
    """Wall seconds from the start to "checked; installing"; the run (and
    the new installer it starts) then ended."""
    begin = time.perf_counter()
    child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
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


def measure(target, folders, release, site, runs):
    print(f"\n{target.name}: building the installers ...", flush=True)
    installers = {}
    for case, folder in folders.items():
        installers[case] = target.installer(folder, "0.2.0" if case else "0.1.0",
                                            os.path.join(target.work, f"setup-{case or '0.1.0'}.exe"))
    home = (os.path.join(target.work, "localappdata"), os.path.join(target.work, "temp"))
    os.makedirs(os.path.join(home[0], "Programs", "vesko"), exist_ok=True)
    os.makedirs(home[1], exist_ok=True)
    with open(os.path.join(home[0], "Programs", "vesko", "VERSION"), "w") as f:
        f.write("0.1.0")
    seed = installers.pop(None)
    print(f"{target.name}: 0.1.0 installer {os.path.getsize(seed) / MB:.2f} MB; load average {os.getloadavg()[0]:.1f}")
    print(f"{'case':32} {'installer':>10} {'map':>8} {'fetched':>10} {'req':>4} {'loopback':>9} {'whole':>9}"
          f" {'10 Mbit/s':>10} {'whole':>9}")
    site_dir = site.folder
    results = {}
    for case, installer in installers.items():
        shutil.copy2(installer, os.path.join(site_dir, "setup.exe"))
        done = subprocess.run([release, "manifest", os.path.join(site_dir, "setup.exe"), "--url",
                               site.base + "/setup.exe", "--unsigned-installer", "--previous", seed, "-o",
                               os.path.join(site_dir, "latest.json")], capture_output=True)
        if done.returncode != 0:
            sys.exit(done.stderr.decode())
        with open(os.path.join(site_dir, "latest.json")) as f:
            document = json.load(f)
        with open(os.path.join(site_dir, "whole.json"), "w") as f:
            json.dump({k: v for k, v in document.items() if k != "blocks"}, f)
        figures = {}
        for rate_name, rate, rounds in (("loopback", 0, runs), ("10 Mbit/s", RATE_10_MBIT, 1)):
            site.rate = rate
            walls = {"latest.json": [], "whole.json": []}
            for _ in range(rounds):  # the two sides alternate, so that the load falls on both alike
                for manifest in walls:
                    site.sent, site.requests = 0, 0
                    wall, out = timed_update(*target.command(seed, site.base + "/" + manifest, home))
                    walls[manifest].append(wall)
                    if manifest == "latest.json":
                        if rate:  # what the road by blocks fetches, where it is taken
                            figures["fetched"], figures["requests"] = site.sent, site.requests
                        whole = [l.decode() for l in out.splitlines() if l.startswith(b"downloading the whole")]
                        if whole:
                            figures.setdefault("lines", {})[rate_name] = whole[0]
            for manifest, samples in walls.items():
                figures[(rate_name, manifest)] = statistics.median(samples)
        size = os.path.getsize(installer)
        note = "".join(f"  ({rate_name}: {line})" for rate_name, line in figures.get("lines", {}).items())
        print(f"({case}) {CASES[case][:28]:28} {size / MB:8.2f}MB {document['blocks']['size'] / 1e3:6.0f}kB"
              f" {figures['fetched'] / MB:8.2f}MB {figures['requests']:4}"
              f" {figures[('loopback', 'latest.json')]:8.2f}s {figures[('loopback', 'whole.json')]:8.2f}s"
              f" {figures[('10 Mbit/s', 'latest.json')]:9.2f}s {figures[('10 Mbit/s', 'whole.json')]:8.2f}s{note}",
              flush=True)
        results[case] = (size, document["blocks"]["size"], figures)
    return results


def report(name, results):
    print(f"\n{name}: goals")
    for case, (size, map_size, figures) in results.items():
        loopback = figures[("loopback", "latest.json")] / figures[("loopback", "whole.json")]
        print(f"  ({case}) fetched {figures['fetched'] / size:.3f}x the installer; loopback by blocks / whole"
              f" {loopback:.2f}x: {verdict(loopback <= 1.10)} (<= 1.10x)")
    a = results["a"][2]
    speedup = a[("10 Mbit/s", "whole.json")] / a[("10 Mbit/s", "latest.json")]
    print(f"  (a) at 10 Mbit/s {speedup:.1f}x faster than whole: {verdict(speedup >= 10)} (>= 10x)")
    d_size, _, d = results["d"]
    print(f"  (d) fetched {d['fetched'] / d_size:.3f}x the installer: {verdict(d['fetched'] <= 1.05 * d_size)}"
          " (<= 1.05x)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=3, help="loopback rounds per side (default 3)")
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "delta-bench"))
    parser.add_argument("--target", choices=("native", "wine", "both"), default="both")
    parser.add_argument("--source", default=ROOT, help="the source tree whose installers are measured (default: this one)")
    args = parser.parse_args()
    work = os.path.abspath(args.work)
    source = os.path.abspath(args.source)
    os.makedirs(work, exist_ok=True)
    print("making the product folders ...", flush=True)
    folders = products(work)
    release_build = os.path.join(work, "release-tool")
    cmake_build(source, release_build, "vesko-release", *Native.options)
    release = os.path.join(release_build, "vesko-release")
    site_dir = os.path.join(work, "site")
    os.makedirs(site_dir, exist_ok=True)
    site = Site(site_dir)
    targets = [t for t in (Native, Wine) if args.target in (t.name, "both")]
    for make in targets:
        target = make(work, source)
        try:
            report(target.name, measure(target, folders, release, site, args.runs))
        finally:
            target.stop()


if __name__ == "__main__":
    main()
