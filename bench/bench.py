#!/usr/bin/env python3
"""Benchmarks the installer against its floors, side by side in one run.

    bench/bench.py [--runs N] [--work DIR]

Builds a benchmark product of about 95 MB (Windows DLLs from Debian's Wine,
two compressed wheels, the test double as uv.exe and vesko.exe), a native
release installer carrying it (no sanitizers), a Windows release installer
without a payload, and a small floor program; then prints, each as a ratio:

- `vesko-setup version` against one zlib inflate of the same gzip member;
- `vesko-setup install --portable --dest DIR` (fresh folder) against
  `tar -xf` of an uncompressed tar of the same bytes (the product and the
  installer's own copy) onto the same file system, on every core;
- the same install against `tar -xzf` of the product, both held to two
  cores (`taskset -c 0,1`);
- the peak memory of install for this product and for one four times as
  large (a second installer), against each other and the installer's size;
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
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WINE_DLLS = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"
WHEELS = "/usr/share/python-wheels"
PRODUCT_SIZE = 95 * 2**20
MIB = 2**20
PACKAGES = ["util-linux", "wine64", "python3-pip-whl", "python3-setuptools-whl", "zlib1g-dev",
            "g++-mingw-w64-x86-64-posix", "libz-mingw-w64-dev", "cmake", "g++",
            "libcurl4-openssl-dev", "libssl-dev"]


def run(cmd, **kw):
    done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)
    if done.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed:\n{done.stdout}")
    return done.stdout


def ensure_packages():
    run([os.path.join(ROOT, "tools", "require-packages.sh"), *PACKAGES])


def make_product(folder, double, copies=1):
    """The six entry names of a release plus a lib/ folder of DLLs, ~95 MB;
    with `copies` > 1 the lib/ folder is there that many times over."""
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
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(folder) for f in fs)


def cmake_build(source, build, target, *options):
    run(["cmake", "-S", source, "-B", build, "-DBUILD_TESTING=OFF", *options])
    run(["cmake", "--build", build, "-j4", "--target", target])


def timed(cmd):
    """Wall seconds, CPU seconds (user + system) and peak KiB of one run."""
    begin = time.perf_counter()
    child = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - begin
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed:\n{child.stderr.read().decode()}")
    child.stderr.close()
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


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


def verdict(ok):
    return "meets the goal" if ok else "MISSES the goal"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=10, help="timed runs per command (default 10)")
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "bench"), help="work folder (default build/bench)")
    args = parser.parse_args()
    ensure_packages()
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)

    print("building the doubles, the floor program, the product and the installers ...", flush=True)
    double = os.path.join(work, "double")
    run(["g++", "-std=c++23", "-O2", os.path.join(ROOT, "tests", "doubles", "double.cpp"), "-o", double])
    floor = os.path.join(work, "floor")
    run(["gcc", "-O2", os.path.join(ROOT, "bench", "floor.c"), "-o", floor, "-lz"])
    product = os.path.join(work, "product")
    product_bytes = make_product(product, double)

    native = os.path.join(work, "native")
    cmake_build(ROOT, native, "vesko-setup", "-DCMAKE_BUILD_TYPE=Release", "-DVESKO_SANITIZE=OFF",
                "-DVESKO_PRODUCT_DIR=" + product)
    setup = os.path.join(native, "vesko-setup")
    payload = os.path.join(native, "vesko-setup.variant", "payload.gz")
    large_product = os.path.join(work, "product-4x")
    large_bytes = make_product(large_product, double, copies=4)
    large = os.path.join(work, "native-4x")
    cmake_build(ROOT, large, "vesko-setup", "-DCMAKE_BUILD_TYPE=Release", "-DVESKO_SANITIZE=OFF",
                "-DVESKO_PRODUCT_DIR=" + large_product)
    large_setup = os.path.join(large, "vesko-setup")
    windows = os.path.join(work, "windows")
    cmake_build(ROOT, windows, "vesko-setup", "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(ROOT, "cmake", "mingw-w64.cmake"),
                "-DCMAKE_BUILD_TYPE=MinSizeRel")
    windows_size = os.path.getsize(os.path.join(windows, "vesko-setup.exe"))

    archive = os.path.join(work, "product.tar.gz")
    plain = os.path.join(work, "written.tar")  # what install writes, uncompressed
    with tarfile.open(archive, "w:gz", compresslevel=9) as tar:
        for name in sorted(os.listdir(product)):
            tar.add(os.path.join(product, name), arcname=name)
    with tarfile.open(plain, "w") as tar:
        for name in sorted(os.listdir(product)):
            tar.add(os.path.join(product, name), arcname=name)
        tar.add(setup, arcname="vesko-setup.exe")

    payload_size = os.path.getsize(payload)
    setup_size = os.path.getsize(setup)
    print(f"product: {product_bytes / MIB:.1f} MiB in {sum(len(fs) for _, _, fs in os.walk(product))} files; "
          f"payload {payload_size / MIB:.1f} MiB; installer {setup_size / MIB:.1f} MiB; "
          f"tar.gz {os.path.getsize(archive) / MIB:.1f} MiB; 4x product {large_bytes / MIB:.1f} MiB, "
          f"its installer {os.path.getsize(large_setup) / MIB:.1f} MiB", flush=True)

    dest = os.path.join(work, "dest")

    def fresh():
        shutil.rmtree(dest, ignore_errors=True)
        os.makedirs(dest)

    two = ["taskset", "-c", "0,1"]
    install_cmd = [setup, "install", "--portable", "--dest", dest]
    print(f"timing, {args.runs} rounds each ...", flush=True)
    version, inflate = side_by_side(args.runs, [setup, "version"], [floor, payload])
    install, untar = side_by_side(args.runs, install_cmd, ["tar", "-xf", plain, "-C", dest], prepare=fresh)
    install2, untar_gz2 = side_by_side(args.runs, two + install_cmd, two + ["tar", "-xzf", archive, "-C", dest],
                                       prepare=fresh)
    install_large, _ = side_by_side(max(2, args.runs // 3), [large_setup, "install", "--portable", "--dest", dest],
                                    ["true"], prepare=fresh)
    shutil.rmtree(dest, ignore_errors=True)

    print()
    print(f"results ({os.cpu_count()} cores): medians; ratio = installer / floor, by wall time and by CPU time "
          "(user + system)")
    for label, ours, base, goal in (("version vs one inflate", version, inflate, 1.10),
                                    ("install vs tar -xf", install, untar, 1.30),
                                    ("2 cores: vs tar -xzf", install2, untar_gz2, 0.60)):
        wall, cpu = ours[0] / base[0], ours[1] / base[1]
        print(f"  {label:24} wall {ours[0] * 1000:7.1f} / {base[0] * 1000:7.1f} ms = {wall:.2f}x;"
              f" cpu {ours[1] * 1000:7.1f} / {base[1] * 1000:7.1f} ms = {cpu:.2f}x"
              f"  (goal <= {goal:.2f}x: {verdict(wall <= goal)})")
    print(f"  peak memory, version:    {version[2] / 1024:7.1f} MiB (floor {inflate[2] / 1024:.1f} MiB)")
    budget_kib = (setup_size + 64 * MIB) / 1024
    print(f"  peak memory, install:    {install[2] / 1024:7.1f} MiB (tar {untar[2] / 1024:.1f} MiB); budget "
          f"{budget_kib / 1024:.1f} MiB = installer file + 64 MiB: {verdict(install[2] <= budget_kib)}")
    growth = install_large[2] / install[2]
    print(f"  peak memory, 4x product: {install_large[2] / 1024:7.1f} MiB = {growth:.2f}x the 95 MB product's"
          f"  (goal within 10 %, less the larger installer file mapped: "
          f"{verdict(install_large[2] - (os.path.getsize(large_setup) - setup_size) / 1024 <= install[2] * 1.10)})")
    print(f"  Windows installer, no payload: {windows_size / 1024:.0f} KiB"
          f"  (goal <= 1024 KiB: {verdict(windows_size <= MIB)})")


if __name__ == "__main__":
    main()
