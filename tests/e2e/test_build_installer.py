"""The packer, payload/build-installer, run on its own: product folder in,
payload bytes out."""
import gzip
import importlib.machinery
import importlib.util
import os
import random
import re
import struct
import subprocess
import zlib
from pathlib import Path

import pytest

PACKER = Path(__file__).resolve().parents[2] / "payload" / "build-installer"
LAYOUT_HEADER = Path(__file__).resolve().parents[2] / "src" / "folder" / "layout.h"
PYTHON = "/usr/bin/python3"
HEADER = bytes([0x1F, 0x8B, 8, 4, 0, 0, 0, 0, 2, 0xFF])  # FLG FEXTRA, MTIME 0, XFL 2, OS 255
MiB = 1 << 20


def pack(folder, output, *extra):
    return subprocess.run([PYTHON, str(PACKER), str(folder), "-o", str(output), *extra],
                          capture_output=True, text=True)


def split_header(payload):
    """The listed points (deflate offset, record, offset, left) and the
    deflate data, after checking the packer's fixed header."""
    assert payload[:10] == HEADER
    (xlen,) = struct.unpack_from("<H", payload, 10)
    extra = payload[12:12 + xlen]
    assert extra[:2] == b"VP"
    (length,) = struct.unpack_from("<H", extra, 2)
    assert length == xlen - 4 and length % 32 == 0
    points = [struct.unpack_from("<QQQQ", extra, 4 + at) for at in range(0, length, 32)]
    return points, payload[12 + xlen:]


def records(payload):
    """The (name, contents) pairs of a payload, after checking that it is one
    gzip member with the packer's fixed header and nothing after it."""
    _, deflate = split_header(payload)
    inflater = zlib.decompressobj(-zlib.MAX_WBITS)
    data = inflater.decompress(deflate)
    assert gzip.decompress(payload) == data  # any gzip reader reads one member
    assert inflater.eof
    trailer = inflater.unused_data
    assert trailer == struct.pack("<II", zlib.crc32(data), len(data) & 0xFFFFFFFF)
    out, pos = [], 0
    while pos < len(data):
        (name_len,) = struct.unpack_from("<I", data, pos)
        name = data[pos + 4:pos + 4 + name_len].decode("utf-8")
        pos += 4 + name_len
        (size,) = struct.unpack_from("<Q", data, pos)
        pos += 8
        out.append((name, data[pos:pos + size]))
        pos += size
    assert pos == len(data)
    return out


def write(path, data):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)


@pytest.fixture
def product(tmp_path):
    folder = tmp_path / "product"
    write(folder / "vesko.exe", b"MZ\x00\x01")
    write(folder / "wheels" / "b.whl", b"PK" * 1000)
    write(folder / "wheels" / "a.whl", b"")
    write(folder / "vesko-desk.exe", os.urandom(5000))
    write(folder / "\u00fc.txt", "\u00fc".encode())
    write(folder / "a" / "b" / "c", b"deep")
    return folder


def test_packs_every_file_sorted_by_name_bytes(product, tmp_path):
    result = pack(product, tmp_path / "out.gz", "--any-files")
    assert result.returncode == 0, result.stderr
    entries = records((tmp_path / "out.gz").read_bytes())
    assert [name for name, _ in entries] == [
        "a/b/c", "vesko-desk.exe", "vesko.exe", "wheels/a.whl", "wheels/b.whl", "\u00fc.txt"]
    for name, contents in entries:
        assert contents == (product / name).read_bytes()


def test_same_folder_gives_the_same_bytes(product, tmp_path):
    assert pack(product, tmp_path / "one.gz", "--any-files").returncode == 0
    for path in product.rglob("*"):
        os.utime(path, (1_000_000_000, 1_000_000_000))
    assert pack(product, tmp_path / "two.gz", "--any-files").returncode == 0
    assert (tmp_path / "one.gz").read_bytes() == (tmp_path / "two.gz").read_bytes()


def test_output_inside_the_folder_is_not_packed(product):
    output = product / "payload.gz"
    assert pack(product, output, "--any-files").returncode == 0
    first = output.read_bytes()
    assert pack(product, output, "--any-files").returncode == 0
    assert output.read_bytes() == first
    assert "payload.gz" not in [name for name, _ in records(first)]


def test_empty_folder_gives_an_empty_member(tmp_path):
    (tmp_path / "empty").mkdir()
    assert pack(tmp_path / "empty", tmp_path / "out.gz", "--any-files").returncode == 0
    assert records((tmp_path / "out.gz").read_bytes()) == []


@pytest.mark.parametrize("name", ["..\\x", "wheels\\a.whl", "c:x", "a:stream", ".staging/x", ".Staging./x"])
def test_refuses_names_the_installer_would_refuse(tmp_path, name):
    folder = tmp_path / "product"
    write(folder / "vesko.exe", b"MZ")
    write(folder / name, b"x")
    result = pack(folder, tmp_path / "out.gz")
    assert result.returncode != 0
    assert result.stderr.startswith(f"build-installer: {name}: the name holds ")
    assert not (tmp_path / "out.gz").exists()


def test_refuses_a_name_that_is_not_utf8(tmp_path):
    folder = tmp_path / "product"
    folder.mkdir()
    with open(os.path.join(os.fsencode(folder), b"bad\xff.txt"), "wb") as f:
        f.write(b"x")
    result = pack(folder, tmp_path / "out.gz")
    assert result.returncode != 0
    assert "the name is not valid UTF-8" in result.stderr
    assert not (tmp_path / "out.gz").exists()


def test_refuses_a_file_it_cannot_read(tmp_path):
    folder = tmp_path / "product"
    write(folder / "vesko.exe", b"MZ")
    (folder / "gone.exe").symlink_to(tmp_path / "nowhere")
    result = pack(folder, tmp_path / "out.gz")
    assert result.returncode != 0
    assert result.stderr.startswith("build-installer: ")
    assert not (tmp_path / "out.gz").exists()


def test_refuses_a_missing_folder(tmp_path):
    result = pack(tmp_path / "nowhere", tmp_path / "out.gz")
    assert result.returncode != 0
    assert "is not a folder" in result.stderr


def test_listed_points_are_full_flushes_where_the_records_stand(tmp_path):
    folder = tmp_path / "product"
    write(folder / "big.bin", os.urandom(3 * MiB + 12345))
    write(folder / "small.txt", b"small")
    write(folder / "zbig.bin", b"abc" * MiB)
    result = pack(folder, tmp_path / "out.gz", "--any-files")
    assert result.returncode == 0, result.stderr
    payload = (tmp_path / "out.gz").read_bytes()
    points, deflate = split_header(payload)
    data = zlib.decompressobj(-zlib.MAX_WBITS).decompress(deflate)
    # Where each record's contents begin and end in the decompressed bytes.
    spans, pos = [], 0
    while pos < len(data):
        (name_len,) = struct.unpack_from("<I", data, pos)
        (size,) = struct.unpack_from("<Q", data, pos + 4 + name_len)
        begin = pos + 12 + name_len
        spans.append((pos, begin, begin + size))
        pos = begin + size
    assert len(points) >= 5  # inside both large files, about every MiB
    inside = 0
    listed_at = 0
    for at, record, offset, left in points:
        start, begin, end = spans[record]
        if left:
            inside += 1
            assert 0 <= offset and begin + offset + left == end
            here = begin + offset
        else:
            assert offset == 0
            here = start
        # Nothing after a point refers back: it decompresses on its own to
        # exactly the rest of the data.
        rest = zlib.decompressobj(-zlib.MAX_WBITS)
        assert rest.decompress(deflate[at:]) == data[here:]
        # The installer splits the output into even shares by counting
        # points: listed points stand about a MiB of records apart.
        assert MiB <= here - listed_at <= MiB + 256 * 1024
        listed_at = here
    assert inside >= 3


def load_packer():
    loader = importlib.machinery.SourceFileLoader("build_installer", str(PACKER))
    spec = importlib.util.spec_from_loader(loader.name, loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def compressible(size, seed):
    """Text-like bytes that compress as source files do, the same every run."""
    words = [bytes(random.Random(seed + n).choices(range(97, 123), k=1 + n % 9)) for n in range(4000)]
    chooser = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        out += b" ".join(chooser.choices(words, k=12)) + b"\n"
    return bytes(out[:size])


def compressed_stretches(packer, files):
    """The deflate data between full flushes, for (name, contents) pairs."""
    records = [(struct.pack("<I", len(name)) + name + struct.pack("<Q", len(data)), data) for name, data in files]
    body, flushes, _, _ = packer.deflate_stretches(records, 9)
    bounds = [0] + [point[0] for point, _ in flushes] + [len(body)]
    return [body[start:end] for start, end in zip(bounds, bounds[1:])]


FIRST = compressible(2 * MiB, 1)
SECOND = compressible(MiB, 2)


@pytest.mark.parametrize("case, first, changed_most", [
    # Inside the file: the stretch holding the change and the first one,
    # whose record header holds the file's size; a few more around the
    # change until the cuts fall in step again.
    ("insertion early in a file", FIRST[:70000] + b"inserted " * 1000 + FIRST[70000:], 4),
    ("a byte changed in place", FIRST[:900000] + b"#" + FIRST[900001:], 1),
    # At the file's end: its first and last stretches; the next file starts
    # a stretch of its own.
    ("bytes appended at the end of a file", FIRST + b"appended", 2),
])
def test_flush_points_are_content_defined(case, first, changed_most):
    """A change in one file leaves every other compressed stretch of the
    deflate data byte for byte as it was, wherever they now stand: the
    flushes are placed by the bytes, not by counting from the start."""
    packer = load_packer()
    before = compressed_stretches(packer, [(b"first", FIRST), (b"second", SECOND)])
    after = compressed_stretches(packer, [(b"first", first), (b"second", SECOND)])
    assert len(before) >= 20  # many stretches in each file, not one
    known = set(before)
    new = [stretch for stretch in after if stretch not in known]
    assert 1 <= len(new) <= changed_most, case
    assert sum(map(len, new)) < len(b"".join(after)) // 4
    # Unchanged is unchanged all the way to the end, the second file whole.
    assert after[-len(before) // 3:] == before[-len(before) // 3:]


SEARCH_WHEEL = "wheels/vesko_search-0.2.0-py3-none-any.whl"
TARNWICK_WHEEL = "wheels/tarnwick-0.0.0.post12.dev0+69ca2f6-py3-none-any.whl"
WHOLE_PRODUCT = ["vesko-desk.exe", "vesko.exe", "vesko.ico", "uv.exe", SEARCH_WHEEL, TARNWICK_WHEEL]


def product_with(tmp_path, names):
    folder = tmp_path / "product"
    for name in names:
        write(folder / name, b"x")
    return folder


def test_a_whole_product_with_extra_files_is_packed(tmp_path):
    folder = product_with(tmp_path, WHOLE_PRODUCT + ["README.txt", "wheels/notes.txt", "lib/extra.dll",
                                                      "wheels/other_tool-1.0rc1-1-cp312-cp312-win_amd64.whl"])
    result = pack(folder, tmp_path / "out.gz")
    assert result.returncode == 0, result.stderr
    assert len(records((tmp_path / "out.gz").read_bytes())) == 10


def without(name):
    return [n for n in WHOLE_PRODUCT if n != name]


# Each: the folder's names, and the lines of the refusal (each names its file).
BROKEN_PRODUCTS = {
    "no uv.exe": (without("uv.exe"), ["uv.exe: missing (every install needs it)"]),
    "no vesko.exe nor icon": ([n for n in WHOLE_PRODUCT if n not in ("vesko.exe", "vesko.ico")],
                              ["vesko.exe: missing (every install needs it)",
                               "vesko.ico: missing (every install needs it)"]),
    "no vesko-desk.exe": (without("vesko-desk.exe"), ["vesko-desk.exe: missing (every install needs it)"]),
    "no tarnwick wheel": (without(TARNWICK_WHEEL), ["wheels/tarnwick-*.whl: missing (every install needs it)"]),
    "the search wheel outside wheels/": (without(SEARCH_WHEEL) + ["vesko_search-0.2.0-py3-none-any.whl"],
                                         ["wheels/vesko_search-*.whl: missing (every install needs it)"]),
    "two search wheels": (WHOLE_PRODUCT + ["wheels/vesko_search-0.1.0-py3-none-any.whl"],
                          ["wheels/vesko_search-*.whl: more than one (wheels/vesko_search-0.1.0-py3-none-any.whl, "
                           "wheels/vesko_search-0.2.0-py3-none-any.whl); the install would take only the last"]),
    "a hyphen in the search wheel's name": (
        without(SEARCH_WHEEL) + ["wheels/vesko-search-0.2.0-py3-none-any.whl"],
        ["wheels/vesko-search-0.2.0-py3-none-any.whl: not a valid wheel file name "
         "(distribution-version-python-abi-platform.whl, '_' for '-' in the distribution)",
         "wheels/vesko_search-*.whl: missing (every install needs it)"]),
    "a search wheel without tags": (
        without(SEARCH_WHEEL) + ["wheels/vesko_search-0.2.0.whl"],
        ["wheels/vesko_search-0.2.0.whl: not a valid wheel file name "
         "(distribution-version-python-abi-platform.whl, '_' for '-' in the distribution)"]),
    "an extra wheel with a version that is none": (
        WHOLE_PRODUCT + ["wheels/extra-latest-py3-none-any.whl"],
        ["wheels/extra-latest-py3-none-any.whl: not a valid wheel file name "
         "(distribution-version-python-abi-platform.whl, '_' for '-' in the distribution)"]),
    "the search wheel in a different case": (
        without(SEARCH_WHEEL) + ["wheels/Vesko_Search-0.2.0-py3-none-any.whl"],
        ["wheels/vesko_search-*.whl: missing (every install needs it)"]),
    "an empty folder": ([], [f"{name}: missing (every install needs it)" for name in WHOLE_PRODUCT[:4]] +
                        ["wheels/vesko_search-*.whl: missing (every install needs it)",
                         "wheels/tarnwick-*.whl: missing (every install needs it)"]),
}


@pytest.mark.parametrize("case", BROKEN_PRODUCTS)
def test_refuses_a_folder_that_is_not_the_whole_product(tmp_path, case):
    names, lines = BROKEN_PRODUCTS[case]
    folder = product_with(tmp_path, names)
    (tmp_path / "product").mkdir(exist_ok=True)
    result = pack(folder, tmp_path / "out.gz")
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr == "".join(f"build-installer: {line}\n" for line in lines)
    assert not (tmp_path / "out.gz").exists()


def layout_strings(name):
    """The string literals of a constant in the installer's list of what a
    release consists of."""
    found = re.search(r"\b" + name + r"\b[^=;]*=\s*([^;]*);", LAYOUT_HEADER.read_text())
    assert found, name
    return tuple(re.findall(r'"([^"]*)"', found.group(1)))


def test_the_packer_asks_for_what_the_installer_takes_a_release_to_be():
    loader = importlib.machinery.SourceFileLoader("build_installer", str(PACKER))
    packer = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(packer)
    assert packer.REQUIRED_FILES == layout_strings("RELEASE_FILES")
    assert (packer.WHEELS_FOLDER,) == layout_strings("WHEELS_NAME")
    assert packer.REQUIRED_WHEELS == layout_strings("SEARCH_WHEEL_PREFIX") + layout_strings("PLUGIN_WHEEL_PREFIX")
