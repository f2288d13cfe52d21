#!/usr/bin/env python3
"""Moves the payload section of a linked Windows image to a file offset on a
4 KiB page boundary, in place.

    page_align_payload.py IMAGE.exe

The loader maps a section straight from the file only where its data starts
on a page boundary (Wine copies any other section into memory whole, at every
start); the linker places sections on 512-byte boundaries. Zero bytes go in
before the payload section, and the file offsets that point at or past it
(later sections, the symbol table, debug data) move with it; addresses in
memory stay as they are. The image checksum is computed again when the
linker wrote one. An image without a payload section, or whose payload
section is aligned already, is left as it is."""
import struct
import sys

SECTION = b".payload"
PAGE = 4096
CERTIFICATE_DIRECTORY = 4
DEBUG_DIRECTORY = 6


def checksum(data, checksum_at):
    """The image checksum: the 16-bit words summed with end-around carry (the
    checksum field left out), plus the file's length."""
    even = len(data) - len(data) % 2
    total = sum(memoryview(data)[:even].cast("H")) - sum(struct.unpack_from("<HH", data, checksum_at))
    if len(data) % 2:
        total += data[-1]
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def align(path):
    data = bytearray(open(path, "rb").read())
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[:2] != b"MZ" or data[pe:pe + 4] != b"PE\0\0":
        sys.exit(f"{path}: not a PE image")
    coff = pe + 4
    count, symbols_at, optional_size = struct.unpack_from("<H4xI4xH", data, coff + 2)
    optional = coff + 20
    if struct.unpack_from("<H", data, optional)[0] != 0x20B:
        sys.exit(f"{path}: not a PE32+ image")
    file_alignment = struct.unpack_from("<I", data, optional + 36)[0]
    checksum_at = optional + 64
    directories = optional + 112
    directory_count = struct.unpack_from("<I", data, optional + 108)[0]
    table = optional + optional_size
    sections = [table + 40 * i for i in range(count)]

    payload = next((s for s in sections if data[s:s + 8] == SECTION), None)
    if payload is None or struct.unpack_from("<I", data, payload + 16)[0] == 0:
        return
    start = struct.unpack_from("<I", data, payload + 20)[0]
    pad = -start % PAGE
    if pad == 0:
        return
    if pad % file_alignment:
        sys.exit(f"{path}: section data on {file_alignment}-byte boundaries cannot be moved to a page")
    if directory_count > CERTIFICATE_DIRECTORY and any(struct.unpack_from("<II", data, directories + 8 * CERTIFICATE_DIRECTORY)):
        sys.exit(f"{path}: already signed; align the payload before signing")

    def shift(at):
        value = struct.unpack_from("<I", data, at)[0]
        if value >= start:
            struct.pack_into("<I", data, at, value + pad)

    def file_offset(rva):
        for s in sections:
            vsize, vaddr, raw_size, raw = struct.unpack_from("<IIII", data, s + 8)
            if vaddr <= rva < vaddr + max(vsize, raw_size):
                return raw + rva - vaddr
        sys.exit(f"{path}: RVA {rva:#x} is in no section")

    # The debug entries are found through the old offsets, before any moves.
    if directory_count > DEBUG_DIRECTORY:
        rva, size = struct.unpack_from("<II", data, directories + 8 * DEBUG_DIRECTORY)
        if rva:
            entries = file_offset(rva)
            for entry in range(entries, entries + size, 28):
                shift(entry + 24)
    for s in sections:
        if struct.unpack_from("<I", data, s + 20)[0]:
            shift(s + 20)
    if symbols_at:
        shift(coff + 8)
    data[start:start] = bytes(pad)
    if struct.unpack_from("<I", data, checksum_at)[0]:
        struct.pack_into("<I", data, checksum_at, checksum(data, checksum_at))
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__.split("\n\n")[1].strip())
    align(sys.argv[1])
