#!/usr/bin/env python3
"""Measures what an install of many small files costs against `tar -xf` of
the same bytes, and which system calls it makes per file, for one or more
source trees side by side.

    bench/small_files_bench.py [--runs N] [--work DIR] [--source DIR]...

For each --source (default: this tree) it builds the native release
installer of bench.py's product with 5,000 small files more and, into a
fresh folder each time:
- times `install --portable --dest DIR` against `tar -xf` of an
  uncompressed tar of what the install writes (the product and the
  installer's own copy), alternately, and prints the ratio of the medians;
- counts, under `strace -f -c`, its fsync, rename and unlink calls (and
  tar's), per file of the product;
- sums the bytes its write calls wrote (strace's successful write, pwrite64,
  writev, pwritev and copy_file_range), against the bytes of the product.
Give the tree before a change and the tree after it to compare the two.
Not a test: nothing fails on a missed goal; it reports.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402  (bench.py beside this file: the product, the builds and the timing)
from bench_common import build_native_double  # noqa: E402

ROOT = bench.ROOT
SMALL_FILES = 5000
GOAL = 1.30
COUNTED = {"fsync": ("fsync", "fdatasync", "sync_file_range"),
           "rename": ("rename", "renameat", "renameat2"),
           "unlink": ("unlink", "unlinkat", "rmdir")}
WRITES = ("write", "pwrite64", "writev", "pwritev", "pwritev2", "copy_file_range")


def syscall_counts(cmd, prepare):
    """Calls per syscall name of one run of `cmd`, its threads and children
    included (strace -f -c)."""
    prepare()
    with tempfile.NamedTemporaryFile("r") as out:
        bench.run(["strace", "-f", "-c", "-o", out.name, *cmd])
        counts = {}
        for line in out.read().splitlines():
            fields = line.split()
            if len(fields) >= 5 and fields[3].isdigit():
                counts[fields[-1]] = int(fields[3])
    return {label: sum(counts.get(name, 0) for name in names) for label, names in COUNTED.items()}


def bytes_written(cmd, prepare):
    """The bytes the successful write calls of one run of `cmd` wrote."""
    prepare()
    with tempfile.NamedTemporaryFile("r") as out:
        bench.run(["strace", "-f", "-qq", "-e", "trace=" + ",".join(WRITES), "-e", "status=successful",
                   "-o", out.name, *cmd])
        return sum(int(m.group(1)) for m in re.finditer(r"= (\d+)$", out.read(), re.MULTILINE))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=10, help="timed runs per command (default 10)")
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "small-files-bench"))
    parser.add_argument("--source", action="append", help="a source tree to measure (repeatable; default this one)")
    args = parser.parse_args()
    if not shutil.which("strace"):
        sys.exit("strace is needed for the system call counts (apt-get install strace)")
    sources = [os.path.abspath(s) for s in (args.source or [ROOT])]
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)

    double = os.path.join(work, "double")
    build_native_double(double)
    product = os.path.join(work, "product")
    product_bytes = bench.make_product(product, double, small_files=SMALL_FILES)
    files = sum(len(fs) for _, _, fs in os.walk(product))
    release = ["-DCMAKE_BUILD_TYPE=Release", "-DVESKO_SANITIZE=OFF"]
    setups = [bench.installer_for(source, os.path.join(work, f"native-{n}"), product, os.path.join(work, f"setup-{n}"),
                                  *release) for n, source in enumerate(sources)]
    dest = os.path.join(work, "dest")

    def fresh():
        shutil.rmtree(dest, ignore_errors=True)
        os.makedirs(dest)

    print(f"product: {product_bytes / bench.MIB:.1f} MiB in {files} files; timing, {args.runs} rounds each; "
          f"load average before: {bench.load()}", flush=True)
    results = []
    for source, setup in zip(sources, setups):
        written = bench.tar_of(os.path.join(work, "written.tar"), product, (setup, "vesko-setup.exe"))
        untar = ["tar", "-xf", written, "-C", dest]
        install = [setup, "install", "--portable", "--quiet", "--dest", dest]
        ours, theirs = bench.side_by_side(args.runs, install, untar, prepare=fresh)
        results.append((source, ours, theirs, syscall_counts(install, fresh), syscall_counts(untar, fresh),
                        bytes_written(install, fresh), bytes_written(untar, fresh)))
    shutil.rmtree(dest, ignore_errors=True)

    print(f"results (medians; load average after: {bench.load()})")
    for source, ours, theirs, calls, tar_calls, ours_bytes, tar_bytes in results:
        ratio = ours[0] / theirs[0]
        print(f"  {source}")
        print(f"    install vs tar -xf: wall {ours[0] * 1000:7.1f} / {theirs[0] * 1000:7.1f} ms = {ratio:.2f}x; "
              f"cpu {ours[1] * 1000:7.1f} / {theirs[1] * 1000:7.1f} ms  (goal <= {GOAL:.2f}x: "
              f"{bench.verdict(ratio <= GOAL)})")
        for label in COUNTED:
            print(f"    {label:7} calls: install {calls[label]:6} ({calls[label] / files:.2f} per file), "
                  f"tar {tar_calls[label]:6} ({tar_calls[label] / files:.2f} per file)")
        print(f"    bytes written: install {ours_bytes / bench.MIB:7.1f} MiB, tar {tar_bytes / bench.MIB:7.1f} MiB, "
              f"the product {product_bytes / bench.MIB:.1f} MiB")


if __name__ == "__main__":
    main()
