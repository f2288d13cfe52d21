#!/usr/bin/env python3
"""Prints the size of the Windows installer without a payload, and what it is made of.

    bench/size_bench.py [--source DIR] [--work DIR] [--top N]

Builds the installer without a payload from `--source` (by default this
tree) as a release is built (MinSizeRel, with mingw-w64), in `--work` (by
default a temporary folder), with the linker's map beside it; the map does
not change a byte of the program. Prints the file's size against the goal
(under 1.1 MiB), then the bytes that each origin adds (our own code, the C++
library by piece, zlib, winpthread, the C runtime) and the `--top` largest
single contributors: one of our object files, or one member of a library.
The bytes are those of the linked sections, before the padding between them.
Not a test: it reports, so that growth shows when it happens.
"""
import argparse
import collections
import os
import re
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_common import MIB, ROOT, cmake_build, run, verdict  # noqa: E402

GOAL = int(1.1 * MIB)
COMPILER = "x86_64-w64-mingw32-g++-posix"

# Pieces of the C++ library, by the name of the archive member.
LIBRARY_PIECES = [
    ("locale", re.compile(r"locale|facets|codecvt|ctype|monetary|numeric_members|time_members|messages|collate")),
    ("filesystem", re.compile(r"^fs_|^cow-fs_")),
    ("streams", re.compile(r"stream|^ios|streambuf")),
    ("strings", re.compile(r"string")),
    ("exceptions", re.compile(r"^eh_|except|system_error|functexcept|cp-demangle|vterminate")),
    ("threads", re.compile(r"thread|mutex|condition_variable|future|shared_ptr")),
]


def members(archive):
    return set(run(["x86_64-w64-mingw32-ar", "t", archive]).split())


def library_members(build):
    """Archive member names of the libraries the program links, by origin."""
    def compiler_file(name):
        return run([COMPILER, f"-print-file-name={name}"]).strip()

    zlib = re.search(r"^VESKO_ZLIB:FILEPATH=(.*)$", open(os.path.join(build, "CMakeCache.txt")).read(), re.M)
    return [
        ("C++ library", members(compiler_file("libstdc++.a"))),
        ("zlib", members(zlib.group(1))),
        ("winpthread", members(compiler_file("libpthread.a"))),
        ("gcc runtime", members(compiler_file("libgcc.a")) | members(compiler_file("libgcc_eh.a"))),
    ]


def input_sizes(map_file):
    """Bytes per input file (an object file, or an archive member) in lld's map."""
    sizes = collections.Counter()
    line_format = re.compile(r"^[0-9a-f]+ +([0-9a-f]+) +\d+ {9}(\S.*):\(.*\)$")
    for line in open(map_file, encoding="utf-8", errors="replace"):
        match = line_format.match(line.rstrip("\n"))
        if match:
            sizes[match.group(2)] += int(match.group(1), 16)
    return sizes


def origin_of(name, libraries):
    if name.endswith(".obj"):
        return "our code", os.path.basename(name)
    for library, names in libraries:
        if name in names:
            return library, name
    return "C runtime and startup", os.path.basename(name)


def piece_of(member):
    for piece, pattern in LIBRARY_PIECES:
        if pattern.search(member):
            return piece
    return "other"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", default=ROOT, help="the tree to build (default: this one)")
    parser.add_argument("--work", help="the build folder (default: a temporary one, removed after)")
    parser.add_argument("--top", type=int, default=25, help="single contributors to list (default 25)")
    args = parser.parse_args()

    work = args.work or tempfile.mkdtemp(prefix="vesko-size-")
    try:
        map_file = os.path.join(os.path.abspath(work), "vesko-setup.map")
        cmake_build(args.source, work, "vesko-setup",
                    "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(args.source, "cmake", "mingw-w64.cmake"),
                    "-DCMAKE_BUILD_TYPE=MinSizeRel", "-DVESKO_PRODUCT_DIR=", "-DVESKO_PAYLOAD_FILE=",
                    "-DCMAKE_EXE_LINKER_FLAGS=-Wl,-Map," + map_file)
        size = os.path.getsize(os.path.join(work, "vesko-setup.exe"))
        libraries = library_members(work)
        by_origin = collections.Counter()
        by_piece = collections.Counter()
        single = collections.Counter()
        for name, bytes_ in input_sizes(map_file).items():
            origin, part = origin_of(name, libraries)
            by_origin[origin] += bytes_
            single[f"{origin}: {part}"] += bytes_
            if origin == "C++ library":
                by_piece[piece_of(part)] += bytes_
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)

    print(f"Windows installer, no payload: {size} bytes ({size / 1024:.1f} KiB)"
          f"  (goal < 1.1 MiB, {GOAL} bytes: {verdict(size < GOAL)})")
    print("linked bytes by origin:")
    for origin, bytes_ in by_origin.most_common():
        print(f"  {bytes_:9d}  {origin}")
        if origin == "C++ library":
            for piece, piece_bytes in by_piece.most_common():
                print(f"  {'':9s}  {piece_bytes:9d}  {piece}")
    print(f"the {args.top} largest single contributors:")
    for part, bytes_ in single.most_common(args.top):
        print(f"  {bytes_:9d}  {part}")


if __name__ == "__main__":
    main()
