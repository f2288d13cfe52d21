#!/usr/bin/env python3
"""Benchmarks the installer against its floors, side by side in one run.

    bench/bench.py [--runs N] [--work DIR] [--source DIR]

Builds a benchmark product of about 95 MB (Windows DLLs from Debian's Wine,
two compressed wheels, the test double as uv.exe and vesko.exe), the same
product with 5,000 small files more, and one with four times its DLLs;
native release installers (no sanitizers) carrying each, a Windows release
installer carrying the first and one without a payload (all from --source,
by default this tree), and small floor programs of our own; then prints,
each as a ratio:

- `vesko-setup version` against one zlib inflate of the same gzip member;
- `vesko-setup install --portable --dest DIR` (fresh folder) against the
  write floor (bench/write_floor.c: the same files, the product and the
  installer's own copy, written from memory by one thread per usable core),
  on every core and held to two cores (`taskset -c 0,1`);
- the same install against `tar -xf` of an uncompressed tar of the same
  bytes onto the same file system, on every core, and against `tar -xzf` of
  the product, both held to two cores;
- the install of the product with 5,000 small files against `tar -xf`;
- under Wine: the Windows installer's `help` against a hello-world .exe, and
  its install against the native install of the same product (with the
  doubles built for Windows);
- the peak memory of install for this product and for one four times as
  large, against each other and the installer's size;
- the Windows installer's size without a payload.

The two sides of each ratio run alternately, round after round, so that a
busy machine slows both alike; the medians are compared. Not a test: nothing
here fails on a missed goal; it reports.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import statistics
import tarfile
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_common import MIB, ROOT, build_native_double, cmake_build, run, verdict  # noqa: E402,F401 (used here and by swap_bench)

WINE_DLLS = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"
WHEELS = "/usr/share/python-wheels"
PRODUCT_SIZE = 95 * 2**20
PACKAGES = ["util-linux", "time", "wine64", "python3-pip-whl", "python3-setuptools-whl", "zlib1g-dev",
            "g++-mingw-w64-x86-64-posix", "libz-mingw-w64-dev", "cmake", "g++",
            "libcurl4-openssl-dev", "libssl-dev"]


def ensure_packages():
    run([os.path.join(ROOT, "tools", "require-packages.sh"), *PACKAGES])


def make_product(folder, double, copies=1, small_files=0):
    """The six entry names of a release plus a lib/ folder of DLLs, ~95 MB;
    with `copies` > 1 the lib/ folder is there that many times over; with
    `small_files`, that many files of 1 to 16 KiB more (slices of the DLLs),
    100 to a folder under site/."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "wheels"))
    os.makedirs(os.path.join(folder, "lib"))
    wheels = sorted(f for f in os.listdir(WHEELS) if f.endswith(".whl"))
    pip = next(f for f in wheels if f.startswith("pip-"))
    setuptools = next(f for f in wheels if f.startswith("setuptools-"))
    shutil.copyfile(os.path.join(WHEELS, pip), os.path.join(folder, "wheels", "vesko_search-0.1.0-py3-none-any.whl"))
    shutil.copyfile(os.path.join(WHEELS, setuptools),
                    os.path.join(folder, "wheels", "tarnwick-0.0.0.post12.dev0+69ca2f6-py3-none-any.whl"))
    shutil.copyfile(double, os.path.join(folder, "uv.exe"))
    shutil.copyfile(double, os.path.join(folder, "vesko.exe"))
    shutil.copyfile(os.path.join(WINE_DLLS, "wined3d.dll"), os.path.join(folder, "vesko-desk.exe"))
    with open(os.path.join(folder, "vesko.ico"), "wb") as f:
        f.write(bytes([0, 0, 1, 0, 0, 0]))
    total = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(folder) for f in fs)
    for name in sorted(os.listdir(WINE_DLLS)):
        if not name.endswith(".dll") or name == "wined3d.dll":
            continue
        size = os.path.getsize(os.path.join(WINE_DLLS, name))
        if total + size > PRODUCT_SIZE:
            continue
        shutil.copyfile(os.path.join(WINE_DLLS, name), os.path.join(folder, "lib", name))
        total += size
    for n in range(1, copies):
        shutil.copytree(os.path.join(folder, "lib"), os.path.join(folder, f"lib{n}"))
    if small_files:
        source = open(os.path.join(folder, "vesko-desk.exe"), "rb").read()
        for n in range(small_files):
            size = 1024 + (n * 7919) % (15 * 1024)
            at = (n * 104729) % (len(source) - size)
            sub = os.path.join(folder, "site", f"pkg{n // 100:02}")
            os.makedirs(sub, exist_ok=True)
            with open(os.path.join(sub, f"mod{n % 100:03}.py"), "wb") as f:
                f.write(source[at:at + size])
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(folder) for f in fs)


def installer_for(source, build, product, keep_as, *options):
    """Builds the tree's installer carrying `product` (none for "") and keeps
    a copy of it as `keep_as`: one tree serves every product."""
    cmake_build(source, build, "vesko-setup", "-DVESKO_PRODUCT_DIR=" + product, *options)
    name = "vesko-setup.exe" if os.path.exists(os.path.join(build, "vesko-setup.exe")) else "vesko-setup"
    shutil.copy2(os.path.join(build, name), keep_as)
    return keep_as


def tar_of(path, folder, *extra):
    """An uncompressed ustar archive of the folder's entries (and `extra`, as
    (file, name) pairs), as the write floor reads it."""
    with tarfile.open(path, "w", format=tarfile.USTAR_FORMAT) as tar:
        for name in sorted(os.listdir(folder)):
            tar.add(os.path.join(folder, name), arcname=name)
        for file, name in extra:
            tar.add(file, arcname=name)
    return path


def timed(cmd):
    """Wall seconds, CPU seconds (user + system) and peak KiB of one run. The
    peak comes from /usr/bin/time: a child forked from this script would count
    the script's own pages up to its exec."""
    with tempfile.NamedTemporaryFile("r") as peak:
        begin = time.perf_counter()
        child = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak.name, *cmd], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - begin
        child.returncode = os.waitstatus_to_exitcode(status)
        if child.returncode != 0:
            sys.exit(f"{' '.join(cmd)} failed:\n{child.stderr.read().decode()}")
        child.stderr.close()
        return wall, usage.ru_utime + usage.ru_stime, int(peak.read().split()[-1])


def side_by_side(runs, a, b, prepare=None):
    """Runs the two commands alternately (after two warm-up rounds), so that
    the load of a shared machine falls on both alike; the medians of each."""
    samples = ([], [])
    for i in range(runs + 2):
        for side, cmd in enumerate((a, b)):
            if prepare:
                prepare()
            result = timed(cmd)
            if i >= 2:
                samples[side].append(result)
    return [tuple(statistics.median(s[k] for s in side) for k in range(3)) for side in samples]


def load():
    return " / ".join(f"{x:.1f}" for x in os.getloadavg())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=10, help="timed runs per command (default 10)")
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "bench"), help="work folder (default build/bench)")
    parser.add_argument("--source", default=ROOT, help="the source tree whose installers are measured (default: this one)")
    args = parser.parse_args()
    ensure_packages()
    work = os.path.abspath(args.work)
    source = os.path.abspath(args.source)
    os.makedirs(work, exist_ok=True)

    print("building the doubles, the floor programs, the products and the installers ...", flush=True)
    double = os.path.join(work, "double")
    # The double hashes files for the PowerShell role: OpenSSL natively, CNG on Windows.
    build_native_double(double)
    floor = os.path.join(work, "floor")
    run(["gcc", "-O2", os.path.join(ROOT, "bench", "floor.c"), "-o", floor, "-lz"])
    write_floor = os.path.join(work, "write_floor")
    run(["gcc", "-O2", "-pthread", os.path.join(ROOT, "bench", "write_floor.c"), "-o", write_floor])
    windows_double = os.path.join(work, "double.exe")
    run(["x86_64-w64-mingw32-g++-posix", "-std=c++23", "-O2", "-static", "-municode",
         os.path.join(ROOT, "tests", "doubles", "double.cpp"), "-o", windows_double, "-lbcrypt"])
    hello = os.path.join(work, "hello.exe")
    run(["x86_64-w64-mingw32-gcc", "-O2", "-s", os.path.join(ROOT, "bench", "hello.c"), "-o", hello])
    product = os.path.join(work, "product")
    product_bytes = make_product(product, double)
    large_product = os.path.join(work, "product-4x")
    large_bytes = make_product(large_product, double, copies=4)
    # The same product for Windows: the doubles as Windows programs.
    windows_product = os.path.join(work, "product-windows")
    make_product(windows_product, windows_double)
    small_product = os.path.join(work, "product-small-files")
    make_product(small_product, double, small_files=5000)

    native = os.path.join(work, "native")
    release = ["-DCMAKE_BUILD_TYPE=Release", "-DVESKO_SANITIZE=OFF"]
    setup = installer_for(source, native, product, os.path.join(work, "setup"), *release)
    payload = os.path.join(work, "payload.gz")
    shutil.copyfile(os.path.join(native, "vesko-setup.variant", "payload.gz"), payload)
    large_setup = installer_for(source, native, large_product, os.path.join(work, "setup-4x"), *release)
    small_setup = installer_for(source, native, small_product, os.path.join(work, "setup-small-files"), *release)
    windows = os.path.join(work, "windows")
    mingw = ["-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(source, "cmake", "mingw-w64.cmake"),
             "-DCMAKE_BUILD_TYPE=MinSizeRel"]
    windows_setup = installer_for(source, windows, windows_product, os.path.join(work, "setup.exe"), *mingw)
    windows_empty = installer_for(source, windows, "", os.path.join(work, "setup-no-payload.exe"), *mingw)
    windows_size = os.path.getsize(windows_empty)

    archive = os.path.join(work, "product.tar.gz")
    with tarfile.open(archive, "w:gz", compresslevel=9) as tar:
        for name in sorted(os.listdir(product)):
            tar.add(os.path.join(product, name), arcname=name)
    # What each install writes, uncompressed: the product and the installer's own copy.
    plain = tar_of(os.path.join(work, "written.tar"), product, (setup, "vesko-setup.exe"))
    small_plain = tar_of(os.path.join(work, "written-small-files.tar"), small_product,
                         (small_setup, "vesko-setup.exe"))

    payload_size = os.path.getsize(payload)
    setup_size = os.path.getsize(setup)
    print(f"product: {product_bytes / MIB:.1f} MiB in {sum(len(fs) for _, _, fs in os.walk(product))} files; "
          f"payload {payload_size / MIB:.1f} MiB; installer {setup_size / MIB:.1f} MiB; "
          f"tar.gz {os.path.getsize(archive) / MIB:.1f} MiB; 4x product {large_bytes / MIB:.1f} MiB, "
          f"its installer {os.path.getsize(large_setup) / MIB:.1f} MiB; "
          f"with small files {sum(len(fs) for _, _, fs in os.walk(small_product))} files", flush=True)

    dest = os.path.join(work, "dest")

    def fresh():
        shutil.rmtree(dest, ignore_errors=True)
        os.makedirs(dest)

    wine_run = os.path.join(windows, "wine-run")
    run([os.path.join(windows, "wine-server")])
    wine_dest = "Z:" + dest.replace("/", "\\")

    two = ["taskset", "-c", "0,1"]
    install_cmd = [setup, "install", "--portable", "--dest", dest]
    floor_cmd = [write_floor, plain, dest]
    print(f"timing, {args.runs} rounds each; load average before: {load()} ...", flush=True)
    version, inflate = side_by_side(args.runs, [setup, "version"], [floor, payload])
    install, written = side_by_side(args.runs, install_cmd, floor_cmd, prepare=fresh)
    install2, written2 = side_by_side(args.runs, two + install_cmd, two + floor_cmd, prepare=fresh)
    install_t, untar = side_by_side(args.runs, install_cmd, ["tar", "-xf", plain, "-C", dest], prepare=fresh)
    install_t2, untar_gz2 = side_by_side(args.runs, two + install_cmd, two + ["tar", "-xzf", archive, "-C", dest],
                                         prepare=fresh)
    small, small_untar = side_by_side(args.runs, [small_setup, "install", "--portable", "--dest", dest],
                                      ["tar", "-xf", small_plain, "-C", dest], prepare=fresh)
    wine_help, wine_hello = side_by_side(args.runs, [wine_run, windows_setup, "help"], [wine_run, hello])
    wine_install, native_install = side_by_side(
        max(2, args.runs // 2), [wine_run, windows_setup, "install", "--portable", "--dest", wine_dest], install_cmd,
        prepare=fresh)
    install_large, _ = side_by_side(max(2, args.runs // 3), [large_setup, "install", "--portable", "--dest", dest],
                                    ["true"], prepare=fresh)
    shutil.rmtree(dest, ignore_errors=True)
    subprocess.run([os.path.join(windows, "wine-server"), "stop"])  # what it says once stopped does not matter

    print()
    print(f"results ({len(os.sched_getaffinity(0))} cores; load average after: {load()}): medians; "
          "ratio = installer / floor, by wall time and by CPU time (user + system)")
    for label, ours, base, goal in (("version vs one inflate", version, inflate, 1.10),
                                    ("install vs write floor", install, written, 1.50),
                                    ("2 cores: vs write floor", install2, written2, 2.20),
                                    ("install vs tar -xf", install_t, untar, 1.30),
                                    ("2 cores: vs tar -xzf", install_t2, untar_gz2, 0.60),
                                    ("5,000 small: vs tar -xf", small, small_untar, 1.00),
                                    ("wine: help vs hello.exe", wine_help, wine_hello, 1.30),
                                    ("wine: install vs native", wine_install, native_install, 2.50)):
        wall, cpu = ours[0] / base[0], ours[1] / base[1]
        print(f"  {label:24} wall {ours[0] * 1000:7.1f} / {base[0] * 1000:7.1f} ms = {wall:.2f}x;"
              f" cpu {ours[1] * 1000:7.1f} / {base[1] * 1000:7.1f} ms = {cpu:.2f}x"
              f"  (goal <= {goal:.2f}x: {verdict(wall <= goal)})")
    print(f"  peak memory, version:    {version[2] / 1024:7.1f} MiB (floor {inflate[2] / 1024:.1f} MiB)")
    print(f"  peak memory, wine help:  {wine_help[2] / 1024:7.1f} MiB (hello.exe {wine_hello[2] / 1024:.1f} MiB)")
    budget_kib = (setup_size + 64 * MIB) / 1024
    print(f"  peak memory, install:    {install[2] / 1024:7.1f} MiB (write floor {written[2] / 1024:.1f} MiB); budget "
          f"{budget_kib / 1024:.1f} MiB = installer file + 64 MiB: {verdict(install[2] <= budget_kib)}")
    growth = install_large[2] / install[2]
    print(f"  peak memory, 4x product: {install_large[2] / 1024:7.1f} MiB = {growth:.2f}x the 95 MB product's"
          f"  (goal within 10 %, less the larger installer file mapped: "
          f"{verdict(install_large[2] - (os.path.getsize(large_setup) - setup_size) / 1024 <= install[2] * 1.10)})")
    print(f"  Windows installer, no payload: {windows_size} bytes ({windows_size / 1024:.1f} KiB)"
          f"  (goal < 1.1 MiB, {int(1.1 * MIB)} bytes: {verdict(windows_size < 1.1 * MIB)})")

    # The update's download against curl, natively and under Wine.
    print(flush=True)
    import update_bench  # noqa: E402
    update_bench.measure(os.path.join(work, "update"), runs=max(3, args.runs // 2))


if __name__ == "__main__":
    main()
