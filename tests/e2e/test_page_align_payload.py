"""cmake/page_align_payload.py, run on small PE32+ images made here: the
payload section moved to a 4 KiB page of the file, everything else intact."""
import struct
import subprocess
from pathlib import Path

import pytest

ALIGNER = Path(__file__).resolve().parents[2] / "cmake" / "page_align_payload.py"
PYTHON = "/usr/bin/python3"
LFANEW = 0x40
OPTIONAL = LFANEW + 24
OPTIONAL_SIZE = 240
TABLE = OPTIONAL + OPTIONAL_SIZE
CHECKSUM_AT = OPTIONAL + 64


def pe_checksum(data):
    """The image checksum, word by word as the format describes it."""
    total = 0
    for at in range(0, len(data), 2):
        if at in (CHECKSUM_AT, CHECKSUM_AT + 2):
            continue
        total += data[at] | (data[at + 1] << 8 if at + 1 < len(data) else 0)
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def image(sections, signed=False, symbols_at=0):
    """An image with the given (name, raw offset, bytes) sections, one page
    apart in memory; .text holds a debug directory whose one entry points at
    the file's last 16 bytes."""
    end = max(raw + len(body) for _, raw, body in sections)
    data = bytearray(end)
    data[:2] = b"MZ"
    struct.pack_into("<I", data, 0x3C, LFANEW)
    data[LFANEW:LFANEW + 4] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", data, LFANEW + 4, 0x8664, len(sections), 0, symbols_at, 0, OPTIONAL_SIZE, 0x22)
    struct.pack_into("<H", data, OPTIONAL, 0x20B)
    struct.pack_into("<II", data, OPTIONAL + 32, 0x1000, 0x200)
    struct.pack_into("<I", data, OPTIONAL + 108, 16)
    if signed:
        struct.pack_into("<II", data, OPTIONAL + 112 + 8 * 4, end, 8)
    text_rva = None
    for i, (name, raw, body) in enumerate(sections):
        rva = 0x1000 * (i + 1)
        struct.pack_into("<8sIIII", data, TABLE + 40 * i, name, len(body), rva, len(body), raw)
        data[raw:raw + len(body)] = body
        if name == b".text":
            text_rva, text_raw = rva, raw
    struct.pack_into("<II", data, OPTIONAL + 112 + 8 * 6, text_rva, 28)
    struct.pack_into("<IIII", data, text_raw + 12, 2, 16, 0, end - 16)  # type, size, RVA, file offset
    struct.pack_into("<I", data, CHECKSUM_AT, pe_checksum(data))
    return bytes(data)


def section_table(data):
    (count,) = struct.unpack_from("<H", data, LFANEW + 6)
    return {data[TABLE + 40 * i:TABLE + 40 * i + 8].rstrip(b"\0"): struct.unpack_from("<II", data, TABLE + 40 * i + 16)
            for i in range(count)}


def align(tmp_path, data):
    path = tmp_path / "image.exe"
    path.write_bytes(data)
    done = subprocess.run([PYTHON, str(ALIGNER), str(path)], capture_output=True, text=True)
    return done, path.read_bytes()


def body(size, seed):
    return bytes((seed + i * 7) % 251 for i in range(size))


SECTIONS = [(b".text", 0x200, body(0x200, 1)), (b".payload", 0x400, body(0x1234, 2)),
            (b".reloc", 0x1800, body(0x200, 3))]


@pytest.mark.parametrize("symbols_at", [0, 0x1900])
def test_the_payload_moves_to_a_page_and_the_rest_follows(tmp_path, symbols_at):
    before = image(SECTIONS, symbols_at=symbols_at)
    done, after = align(tmp_path, before)
    assert done.returncode == 0, done.stderr
    old, new = section_table(before), section_table(after)
    assert new[b".payload"][1] == 0x1000
    shift = 0x1000 - 0x400
    assert new[b".text"] == old[b".text"]
    assert new[b".reloc"] == (0x200, 0x1800 + shift)
    for name in (b".payload", b".reloc"):
        (size, raw), (_, old_raw) = new[name], old[name]
        assert after[raw:raw + size] == before[old_raw:old_raw + size], name
    assert after[0x400:0x1000] == bytes(shift)
    assert len(after) == len(before) + shift
    # The debug entry's file offset and the symbol table's moved with the data.
    assert after[0x200:0x218] == before[0x200:0x218] and after[0x21C:0x400] == before[0x21C:0x400]
    assert struct.unpack_from("<I", after, 0x200 + 24)[0] == len(after) - 16
    assert struct.unpack_from("<I", after, LFANEW + 12)[0] == (symbols_at + shift if symbols_at else 0)
    assert struct.unpack_from("<I", after, CHECKSUM_AT)[0] == pe_checksum(after)


@pytest.mark.parametrize("what, sections", [
    ("payload aligned already", [SECTIONS[0], (b".payload", 0x1000, body(0x300, 2)), (b".reloc", 0x1400, body(0x200, 3))]),
    ("no payload section", [SECTIONS[0], SECTIONS[2]]),
    ("an empty payload section", [SECTIONS[0], (b".payload", 0x400, b""), (b".reloc", 0x400, body(0x200, 3))]),
])
def test_an_image_with_nothing_to_move_stays_byte_for_byte(tmp_path, what, sections):
    before = image(sections)
    done, after = align(tmp_path, before)
    assert done.returncode == 0, done.stderr
    assert after == before, what


def test_a_signed_image_is_refused_unchanged(tmp_path):
    before = image(SECTIONS, signed=True)
    done, after = align(tmp_path, before)
    assert done.returncode != 0 and "signed" in done.stderr
    assert after == before
