#!/usr/bin/env python3
"""Measures what setting the old release aside costs an install, against the
write floor, for one or two source trees side by side.

    bench/swap_bench.py [--runs N] [--work DIR] [--source DIR]...

For each --source (default: this tree) it builds the native release
installer of bench.py's 95 MB product and times, against the write floor
(the same bytes written from memory by bench/write_floor.c):
- `install --portable --dest DIR` into a fresh folder;
- the same install over a release already there (what an update does: every
  file of the old release is replaced).
Give the tree before a change and the tree after it to compare the two.
Not a test: it reports.
"""
import argparse
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402  (bench.py beside this file: the product, the builds and the timing)
from bench_common import build_native_double  # noqa: E402

ROOT = bench.ROOT


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "swap-bench"))
    parser.add_argument("--source", action="append", help="a source tree to measure (repeatable; default this one)")
    args = parser.parse_args()
    sources = [os.path.abspath(s) for s in (args.source or [ROOT])]
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)

    double = os.path.join(work, "double")
    build_native_double(double)
    write_floor = os.path.join(work, "write_floor")
    bench.run(["gcc", "-O2", "-pthread", os.path.join(ROOT, "bench", "write_floor.c"), "-o", write_floor])
    product = os.path.join(work, "product")
    bench.make_product(product, double)
    release = ["-DCMAKE_BUILD_TYPE=Release", "-DVESKO_SANITIZE=OFF"]
    setups = []
    for n, source in enumerate(sources):
        setups.append(bench.installer_for(source, os.path.join(work, f"native-{n}"), product,
                                          os.path.join(work, f"setup-{n}"), *release))
    plain = bench.tar_of(os.path.join(work, "written.tar"), product, (setups[0], "vesko-setup.exe"))

    dest = os.path.join(work, "dest")

    def fresh():
        shutil.rmtree(dest, ignore_errors=True)
        os.makedirs(dest)

    def installed(setup):
        def prepare():
            fresh()
            subprocess.run([setup, "install", "--portable", "--quiet", "--dest", dest], check=True)
        return prepare

    print(f"timing, {args.runs} rounds each; load average before: {bench.load()}", flush=True)
    results = []
    for source, setup in zip(sources, setups):
        install_cmd = [setup, "install", "--portable", "--dest", dest]
        new, floor_new = bench.side_by_side(args.runs, install_cmd, [write_floor, plain, dest], prepare=fresh)
        over, floor_over = bench.side_by_side(args.runs, install_cmd, [write_floor, plain, dest],
                                              prepare=installed(setup))
        results.append((source, new, floor_new, over, floor_over))
    shutil.rmtree(dest, ignore_errors=True)
    print(f"results (medians; load average after: {bench.load()})")
    for source, new, floor_new, over, floor_over in results:
        print(f"  {source}")
        for label, ours, base in (("fresh folder", new, floor_new), ("over a release", over, floor_over)):
            print(f"    {label:15} wall {ours[0] * 1000:7.1f} / {base[0] * 1000:7.1f} ms = {ours[0] / base[0]:.2f}x;"
                  f" cpu {ours[1] * 1000:7.1f} / {base[1] * 1000:7.1f} ms")


if __name__ == "__main__":
    main()
