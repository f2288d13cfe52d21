#!/usr/bin/env python3
"""Writes the damaged (and a few odd but good) payloads of tests/payloads/,
one installer each: what `version` must print for each is in
tests/e2e/payload_cases.py. The .bin files are committed; run this to
recreate them after changing a case."""
import os
import struct
import sys
import zlib

FTEXT, FHCRC, FEXTRA, FNAME, FCOMMENT = 0x01, 0x02, 0x04, 0x08, 0x10


def record(name, contents, name_len=None, size=None):
    name = name.encode("utf-8", "surrogateescape") if isinstance(name, str) else name
    name_len = len(name) if name_len is None else name_len
    size = len(contents) if size is None else size
    return struct.pack("<I", name_len) + name + struct.pack("<Q", size) + contents


GOOD = record("vesko.exe", b"MZ\x90\x00fake program") + record("wheels/a.whl", b"PK\x03\x04fake wheel")


def header(id1=0x1F, id2=0x8B, method=8, flags=0, fname=b"", with_crc=False, wrong_crc=False):
    out = bytes([id1, id2, method, flags | (FNAME if fname else 0) | (FHCRC if with_crc else 0),
                 0, 0, 0, 0, 2, 0xFF])
    if fname:
        out += fname + b"\0"
    if with_crc:
        crc = zlib.crc32(out) & 0xFFFF
        out += struct.pack("<H", crc ^ 1 if wrong_crc else crc)
    return out


def deflate(data, flush_at=None):
    """Raw deflate data of `data`, and where the data after a sync flush at
    `flush_at` begins (a byte boundary, so a block header can be damaged)."""
    c = zlib.compressobj(9, zlib.DEFLATED, -zlib.MAX_WBITS, 9)
    split = len(data) if flush_at is None else flush_at
    first = c.compress(data[:split]) + c.flush(zlib.Z_SYNC_FLUSH)
    return first + c.compress(data[split:]) + c.flush(), len(first)


def trailer(data, crc_xor=0, size_xor=0):
    return struct.pack("<II", (zlib.crc32(data) ^ crc_xor) & 0xFFFFFFFF, (len(data) ^ size_xor) & 0xFFFFFFFF)


def member(data, head=None, **trailer_damage):
    return (head or header()) + deflate(data)[0] + trailer(data, **trailer_damage)


def damaged_block(data, flush_at):
    body, after_flush = deflate(data, flush_at)
    body = body[:after_flush] + bytes([0xFF]) + body[after_flush + 1:]  # block type 3: invalid
    return header() + body + trailer(data)


def cut_block(data, flush_at):
    body, after_flush = deflate(data, flush_at)
    return header() + body[:after_flush]


def cases():
    inside_second = len(record("vesko.exe", b"MZ\x90\x00fake program")) + 20
    return {
        "bad-magic": member(GOOD, header(id1=0x1E)),
        "bad-method": member(GOOD, header(method=7)),
        "reserved-flag": member(GOOD, header(flags=0x20)),
        "header-crc-mismatch": member(GOOD, header(fname=b"payload", with_crc=True, wrong_crc=True)),
        "name-field-too-long": member(GOOD, header(fname=b"n" * 65536)),
        "trailer-crc-mismatch": member(GOOD, crc_xor=1),
        "trailer-size-mismatch": member(GOOD, size_xor=1),
        "damaged-deflate": damaged_block(GOOD, 0),
        "damaged-deflate-in-record": damaged_block(GOOD, inside_second),
        "truncated-deflate": cut_block(GOOD, inside_second),
        "truncated-deflate-between-records": cut_block(GOOD, len(record("vesko.exe", b"MZ\x90\x00fake program"))),
        "truncated-trailer": member(GOOD)[:-3],
        "cut-inside-record": member(GOOD[:-5]),
        "huge-size": member(GOOD + record("big.bin", b"only a little", size=1 << 63)),
        "invalid-utf8-name": member(GOOD + record(b"wheels/\xff.whl", b"x")),
        "unsafe-name": member(GOOD + record("../x", b"x")),
        "backslash-name": member(GOOD + record("..\\x", b"x")),
        "empty-name": member(GOOD + record("", b"x")),
        "trailing-garbage": member(GOOD) + b"\x1f\x8b\x08garbage after the member",
        "leftover-bytes": member(GOOD + b"\x01\x02\x03"),
        "empty-member": member(b""),
        "header-fields": member(GOOD, header(flags=FTEXT, fname=b"payload", with_crc=True)),
    }


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "payloads")
    os.makedirs(folder, exist_ok=True)
    for stem, data in cases().items():
        with open(os.path.join(folder, stem + ".bin"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
