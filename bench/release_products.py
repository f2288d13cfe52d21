#!/usr/bin/env python3
"""Product folders shaped like a real release, and how much of a payload
changes from one release to the next.

    bench/release_products.py [--work DIR] [--block N] [--averages K,K,...]
                              [--packer PATH ...]

As a module: make_release(folder, case) writes a product folder: release
0.1.0 with case None, else release 0.2.0 of one of CASES. The content is
real binary code from this machine (ELF files under /usr/lib and /usr/bin,
taken in a fixed order and cut into one deterministic stream), so it
compresses as programs do, and the wheels are real zip files of Python
sources:

    uv.exe            40 MB     vesko-desk.exe  15 MB     vesko.exe  2 MB
    vesko.ico         a few KB
    wheels/vesko_search-<version>-py3-none-any.whl   about 1.6 MB
    wheels/tarnwick-0.3.1-py3-none-any.whl          about 0.8 MB

The cases, each from 0.1.0 to 0.2.0:

    a  a new vesko_search wheel (every module rebuilt, new version)
    b  vesko-desk.exe with 100 KB inserted in its middle
    c  only the installer's own code changed: the product is the same
    d  uv.exe replaced by another binary of the same size

As a script: packs 0.1.0 and each case's 0.2.0 with each packer given (by
default this tree's payload/build-installer; --packer adds others, such as
an older tree's) and, for a packer with content-defined stretches, once per
average stretch in --averages; then prints, per case, how many bytes of the
0.2.0 payload an update would still have to fetch when it reuses every
block of the new payload found anywhere in the old one (blocks of --block
bytes at the new payload's block boundaries, looked for at any offset of
the old payload, as an rsync-style block matcher does). Not a test; it
reports.
"""
import argparse
import importlib.machinery
import importlib.util
import os
import struct
import sys
import time
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MB = 1000 * 1000
MIB = 1 << 20
BINARY_SOURCES = ("/usr/lib/x86_64-linux-gnu", "/usr/lib", "/usr/bin")
PYTHON_SOURCES = ("/usr/lib/python3.11", "/usr/lib/python3")

SIZES = {"uv.exe": 40 * MB, "vesko-desk.exe": 15 * MB, "vesko.exe": 2 * MB}
INSERTED = 100 * 1000
SEARCH_WHEEL_BYTES = 6 * MB  # of sources, before the zip compresses them
TARNWICK_WHEEL_BYTES = 3 * MB
TARNWICK_WHEEL = "tarnwick-0.3.1-py3-none-any.whl"
CASES = {
    "a": "a new vesko_search wheel",
    "b": "vesko-desk.exe with 100 KB inserted in the middle",
    "c": "only the installer's own code changed",
    "d": "uv.exe replaced by another binary",
}
# A fixed time for every zip entry, so the same sources give the same wheel.
ZIP_TIME = (2024, 1, 1, 0, 0, 0)


def files_under(tops, accept):
    """Regular files under `tops` (symbolic links and second names of one
    file left out) that `accept(path, first_bytes)`, in a fixed order."""
    seen = set()
    for top in tops:
        for dirpath, dirnames, filenames in os.walk(top):
            dirnames.sort()
            for name in sorted(filenames):
                path = os.path.join(dirpath, name)
                try:
                    info = os.lstat(path)
                    if not os.path.isfile(path) or os.path.islink(path) or (info.st_dev, info.st_ino) in seen:
                        continue
                    seen.add((info.st_dev, info.st_ino))
                    with open(path, "rb") as f:
                        head = f.read(4)
                except OSError:
                    continue
                if accept(path, head):
                    yield path


class Stream:
    """One long deterministic stream of bytes from files, read in turn."""

    def __init__(self, tops, accept):
        self.tops = tops
        self.paths = files_under(tops, accept)

    def take(self, size):
        out = bytearray()
        while len(out) < size:
            path = next(self.paths, None)
            if path is None:
                sys.exit(f"release_products: not enough files under {', '.join(self.tops)} for {size} bytes")
            try:
                with open(path, "rb") as f:
                    out += f.read(size - len(out))
            except OSError:
                continue
        return bytes(out)


def binary_stream():
    return Stream(BINARY_SOURCES, lambda path, head: head == b"\x7fELF")


def python_sources(size, skip=0):
    """(name, bytes) pairs of Python source files, `size` bytes in all, after
    skipping the first `skip` files."""
    out, total = [], 0
    for n, path in enumerate(files_under(PYTHON_SOURCES, lambda path, head: path.endswith(".py"))):
        if n < skip:
            continue
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError:
            continue
        out.append((os.path.relpath(path, "/usr/lib").replace(os.sep, "/"), data))
        total += len(data)
        if total >= size:
            return out
    sys.exit(f"release_products: not enough Python sources under {PYTHON_SOURCES[0]}")


def write_wheel(path, distribution, version, sources, changed=False):
    """A wheel: the sources under the distribution's package, its metadata
    and a RECORD; with `changed`, every module carries one more line."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as wheel:
        names = []
        for name, data in sources:
            if changed:
                data += f"\n# {distribution} {version}\n".encode()
            member = f"{distribution}/{name}"
            wheel.writestr(zipfile.ZipInfo(member, ZIP_TIME), data, zipfile.ZIP_DEFLATED, 9)
            names.append(member)
        info = f"{distribution}-{version}.dist-info"
        metadata = {
            f"{info}/METADATA": f"Metadata-Version: 2.1\nName: {distribution}\nVersion: {version}\n",
            f"{info}/WHEEL": "Wheel-Version: 1.0\nGenerator: release_products\nRoot-Is-Purelib: true\n"
                             "Tag: py3-none-any\n",
        }
        for member, text in metadata.items():
            wheel.writestr(zipfile.ZipInfo(member, ZIP_TIME), text, zipfile.ZIP_DEFLATED, 9)
            names.append(member)
        record = "".join(f"{name},,\n" for name in names) + f"{info}/RECORD,,\n"
        wheel.writestr(zipfile.ZipInfo(f"{info}/RECORD", ZIP_TIME), record, zipfile.ZIP_DEFLATED, 9)


def make_release(folder, case=None):
    """Writes the product folder of release 0.1.0 (case None) or of release
    0.2.0 in one of CASES into `folder`, which must not exist yet. Returns
    the folder."""
    if case is not None and case not in CASES:
        raise ValueError(f"no such case: {case}")
    os.makedirs(os.path.join(folder, "wheels"))
    binaries = binary_stream()
    contents = {name: binaries.take(size) for name, size in SIZES.items()}
    if case == "b":
        desk = contents["vesko-desk.exe"]
        middle = len(desk) // 2
        contents["vesko-desk.exe"] = desk[:middle] + binaries.take(INSERTED) + desk[middle:]
    if case == "d":
        contents["uv.exe"] = binaries.take(SIZES["uv.exe"])
    contents["vesko.ico"] = bytes([0, 0, 1, 0, 1, 0]) + contents["vesko.exe"][:4096]
    for name, data in contents.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    version = "0.2.0" if case == "a" else "0.1.0"
    search_sources = python_sources(SEARCH_WHEEL_BYTES)
    write_wheel(os.path.join(folder, "wheels", f"vesko_search-{version}-py3-none-any.whl"), "vesko_search",
                version, search_sources, changed=case == "a")
    write_wheel(os.path.join(folder, "wheels", TARNWICK_WHEEL), "tarnwick", "0.3.1",
                python_sources(TARNWICK_WHEEL_BYTES, skip=len(search_sources)))
    return folder


# Block matching, as an rsync-style reuse of the old payload would find it.
# Every block of the new payload is looked for at every offset of the old
# one; to do that quickly in Python, each block is known by its first
# anchor: the first place in it where a byte equals ANCHOR_MAP of the next
# (about one place in 256 in compressed bytes), and a copy of the block
# anywhere in the old payload has the same anchor at the same distance from
# its start. A block with no anchor is counted as fetched.
ANCHOR_MAP = bytes((value * 167 + 89) % 256 for value in range(256))
ANCHOR_KEY = 16


def anchors(data):
    """Offsets where data[i] == ANCHOR_MAP[data[i + 1]], ascending."""
    for piece in range(0, max(len(data) - 1, 0), MIB):
        end = min(piece + MIB, len(data) - 1)
        first = int.from_bytes(data[piece:end], "little")
        second = int.from_bytes(data[piece + 1:end + 1].translate(ANCHOR_MAP), "little")
        same = (first ^ second).to_bytes(end - piece, "little")
        at = same.find(0)
        while at >= 0:
            yield piece + at
            at = same.find(0, at + 1)


def bytes_to_fetch(old, new, block):
    """How many bytes of `new` are in no block found in `old`."""
    wanted = {}  # anchor key -> [(block start, anchor distance)]
    next_block = 0
    for at in anchors(new):
        start = at - at % block
        if start < next_block or at + ANCHOR_KEY > min(start + block, len(new)):
            continue
        wanted.setdefault(new[at:at + ANCHOR_KEY], []).append((start, at - start))
        next_block = start + block
    found = set()
    for at in anchors(old):
        for start, distance in wanted.get(old[at:at + ANCHOR_KEY], ()):
            length = min(block, len(new) - start)
            if start not in found and at >= distance and old[at - distance:at - distance + length] == new[start:start + length]:
                found.add(start)
    return len(new) - sum(min(block, len(new) - start) for start in found)


def load_packer(path):
    loader = importlib.machinery.SourceFileLoader(f"packer_{abs(hash(path))}", path)
    spec = importlib.util.spec_from_loader(loader.name, loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def with_average(packer, average):
    """Sets the packer's average stretch, its bounds a quarter and four times
    it, as the packer's own constants relate them."""
    packer.AVERAGE_STRETCH = average
    packer.MIN_STRETCH = average // 4
    packer.MAX_STRETCH = average * 4
    packer.CUT_BELOW = (1 << 32) * 256 // (average - packer.MIN_STRETCH)


def pack(packer, folder):
    records = []
    for name, path in packer.product_files(folder, set()):
        encoded = name.encode("utf-8")
        with open(path, "rb") as f:
            contents = f.read()
        records.append((struct.pack("<I", len(encoded)) + encoded + struct.pack("<Q", len(contents)), contents))
    return packer.gzip_member(records, 9)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "release-products"),
                        help="where the product folders go (default build/release-products)")
    parser.add_argument("--block", type=int, default=8192, help="block size of the matching (default 8192)")
    parser.add_argument("--averages", default="",
                        help="average stretches in KiB to try, comma-separated (default: the packer's own)")
    parser.add_argument("--packer", action="append", default=[],
                        help="another payload/build-installer to measure (repeatable)")
    args = parser.parse_args()
    work = os.path.abspath(args.work)
    folders = {}
    for case in (None, *CASES):
        folder = os.path.join(work, f"0.2.0-{case}" if case else "0.1.0")
        if not os.path.isdir(folder):
            make_release(folder + ".tmp", case)
            os.replace(folder + ".tmp", folder)
        folders[case] = folder
    sizes = {case: sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(folder) for f in fs)
             for case, folder in folders.items()}
    print(f"products in {work}: 0.1.0 {sizes[None] / MB:.1f} MB; block {args.block} bytes")

    configurations = []
    for path in [os.path.join(ROOT, "payload", "build-installer"), *args.packer]:
        packer = load_packer(os.path.abspath(path))
        averages = [int(k) << 10 for k in args.averages.split(",") if k] if hasattr(packer, "AVERAGE_STRETCH") else []
        if not averages:
            label = f"{os.path.relpath(path, ROOT)}" + (
                f" (average {packer.AVERAGE_STRETCH >> 10} KiB)" if hasattr(packer, "AVERAGE_STRETCH") else "")
            configurations.append((label, packer))
        for average in averages:
            packer = load_packer(os.path.abspath(path))
            with_average(packer, average)
            configurations.append((f"{os.path.relpath(path, ROOT)} (average {average >> 10} KiB)", packer))

    for label, packer in configurations:
        started = time.monotonic()
        old = pack(packer, folders[None])
        seconds = time.monotonic() - started
        print(f"\n{label}: 0.1.0 payload {len(old) / MB:.2f} MB, packed in {seconds:.1f} s")
        for case, text in CASES.items():
            new = old if case == "c" else pack(packer, folders[case])
            fetch = bytes_to_fetch(old, new, args.block)
            print(f"  ({case}) {text}: payload {len(new) / MB:.2f} MB, to fetch {fetch / MB:.3f} MB "
                  f"({100 * fetch / len(new):.1f} %)")


if __name__ == "__main__":
    main()
