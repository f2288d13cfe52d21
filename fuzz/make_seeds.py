#!/usr/bin/env python3
"""Writes the payload targets' seed corpus (fuzz/corpus/payload_*_fuzzer/).

Kept as a script so the seeds can be read and made again; run it from
anywhere. The files are small on purpose: the fuzzer grows them.
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def record(name, contents):
    if isinstance(name, str):
        name = name.encode()
    return struct.pack("<I", len(name)) + name + struct.pack("<Q", len(contents)) + contents


def member(data, flags=0, extra=b"", fname=b"", comment=b"", hcrc=False):
    header = bytes([0x1F, 0x8B, 8, flags | (0x02 if hcrc else 0), 0, 0, 0, 0, 2, 0xFF])
    if flags & 0x04:
        header += struct.pack("<H", len(extra)) + extra
    if flags & 0x08:
        header += fname + b"\0"
    if flags & 0x10:
        header += comment + b"\0"
    if hcrc:
        header += struct.pack("<H", zlib.crc32(header) & 0xFFFF)
    c = zlib.compressobj(9, zlib.DEFLATED, -zlib.MAX_WBITS)
    body = c.compress(data) + c.flush()
    return header + body + struct.pack("<II", zlib.crc32(data), len(data) & 0xFFFFFFFF)


RECORDS = {
    "empty": b"",
    "one": record("vesko.exe", b"MZ\x90\x00"),
    "product": b"".join(record(n, c) for n, c in [
        ("uv.exe", b"MZ uv"), ("vesko-desk.exe", b"MZ desk"), ("vesko.exe", b"MZ cli"), ("vesko.ico", b"\0\0\1\0"),
        ("wheels/tarnwick-0.0.0.post12.dev0+69ca2f6-py3-none-any.whl", b"PK\3\4"),
        ("wheels/vesko_search-0.1.0-py3-none-any.whl", b"PK\3\4")]),
    "duplicate": record("a", b"1") + record("a", b"2"),
    "empty-contents": record("a/./b", b""),
    "leftover": record("a..", b"x") + b"\1\2\3",
    "cut-after-name-len": struct.pack("<I", 5),
    "cut-in-contents": record("a", b"xyz")[:-1],
    "empty-name": record(b"", b"x"),
    "dotdot": record("a/../b", b"x"),
    "drive": record("c:x", b"x"),
    "backslash": record("a\\b", b"x"),
    "bad-utf8": record(b"\xc3\x28", b"x"),
    "cut-utf8": record(b"ab\xe2\x82", b"x"),
    "huge-size": struct.pack("<I", 1) + b"a" + struct.pack("<Q", 1 << 62),
}

def flushed_member(records):
    """A member with a full flush after each record but the last, as the
    packer writes large payloads: the reader can split it there."""
    c = zlib.compressobj(9, zlib.DEFLATED, -zlib.MAX_WBITS)
    body = b"".join(c.compress(r) + c.flush(zlib.Z_FULL_FLUSH) for r in records[:-1])
    body += c.compress(records[-1]) + c.flush()
    data = b"".join(records)
    header = bytes([0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 2, 0xFF])
    return header + body + struct.pack("<II", zlib.crc32(data), len(data) & 0xFFFFFFFF)


GZIP = {
    "product": member(RECORDS["product"]),
    "empty-member": member(b""),
    "no-bytes": b"",
    "all-fields": member(RECORDS["one"], flags=0x1C, extra=b"ab", fname=b"payload", comment=b"hi", hcrc=True),
    "bad-header-crc": member(RECORDS["one"], hcrc=True)[:10] + b"\0\0" + member(RECORDS["one"])[10:],
    "trailing-bytes": member(RECORDS["duplicate"]) + b"garbage",
    "bad-crc": member(RECORDS["one"])[:-8] + b"\0\0\0\0" + member(RECORDS["one"])[-4:],
    "cut-short": member(RECORDS["product"])[:40],
    "reserved-flag": member(RECORDS["one"], flags=0x20),
    "unsafe": member(RECORDS["dotdot"]),
    "flushed": flushed_member([record("a", b"MZ" * 40), record("b", b"PK" * 30), record("c", b"x")]),
}


def write(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


write("payload_records_fuzzer", RECORDS)
write("payload_gzip_fuzzer", GZIP)
