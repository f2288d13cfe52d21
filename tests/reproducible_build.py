#!/usr/bin/env python3
"""Two clean builds of the Windows installer give the same bytes.

Copies the sources to two different paths, makes the same product folder
twice (files written in a different order, with different times), configures
and builds the release installer in each, and compares the two exe files.
Different paths catch a build that embeds where it ran; different times and
order catch a packer that records them.

    reproducible_build.py --source DIR --work DIR [--generator NAME]
"""
import argparse
import filecmp
import os
import shutil
import subprocess
import sys

SOURCE_PARTS = ["CMakeLists.txt", "CMakePresets.json", "cmake", "src", "scripts", "payload"]

PRODUCT = {
    "vesko-desk.exe": b"MZ" + bytes(range(256)) * 64,
    "vesko.exe": b"MZ vesko",
    "vesko.ico": b"\0\0\1\0icon",
    "uv.exe": b"MZ uv" * 100,
    "wheels/vesko_search-0.1.0-py3-none-any.whl": b"PK\3\4search",
    "wheels/tarnwick-0.0.0.post12.dev0+69ca2f6-py3-none-any.whl": b"PK\3\4tarnwick",
}


def copy_sources(source, dest):
    os.makedirs(dest)
    for part in SOURCE_PARTS:
        src = os.path.join(source, part)
        if os.path.isdir(src):
            shutil.copytree(src, os.path.join(dest, part))
        elif os.path.exists(src):
            shutil.copy2(src, os.path.join(dest, part))


def make_product(folder, reverse, mtime):
    for name in sorted(PRODUCT, reverse=reverse):
        path = os.path.join(folder, *name.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(PRODUCT[name])
        os.utime(path, (mtime, mtime))


def build(source, build_dir, product, generator):
    configure = ["cmake", "-S", source, "-B", build_dir,
                 "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(source, "cmake", "mingw-w64.cmake"),
                 "-DCMAKE_BUILD_TYPE=MinSizeRel", "-DBUILD_TESTING=OFF", "-DVESKO_PRODUCT_DIR=" + product]
    if generator:
        configure += ["-G", generator]
    for cmd in (configure, ["cmake", "--build", build_dir, "-j4", "--target", "vesko-setup"]):
        done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if done.returncode != 0:
            sys.exit(f"{' '.join(cmd)} failed:\n{done.stdout}")
    return os.path.join(build_dir, "vesko-setup.exe")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--generator", default="")
    args = parser.parse_args()

    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    exes = []
    for i, (tree, reverse, mtime) in enumerate([("one/src", False, 1_000_000_000), ("second-tree/deeper/checkout", True, 1_700_000_000)]):
        source = os.path.join(work, tree)
        copy_sources(os.path.abspath(args.source), source)
        product = os.path.join(work, f"product-{i}")
        make_product(product, reverse, mtime)
        exes.append(build(source, source + "-build", product, args.generator))

    if not filecmp.cmp(exes[0], exes[1], shallow=False):
        a, b = (open(p, "rb").read() for p in exes)
        first = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
        sys.exit(f"the two builds differ: {exes[0]} ({len(a)} bytes) and {exes[1]} ({len(b)} bytes), "
                 f"first at offset {first:#x}")
    print(f"identical: {os.path.getsize(exes[0])} bytes")
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
