"""The block map's documented format, computed here from the bytes alone, so
that the tests hold the program to the format rather than to itself."""
import hashlib
import struct

BLOCK_SIZE = 8192


def weak_checksum(block):
    a = sum(block) & 0xFFFF
    n = len(block)
    b = sum((n - i) * byte for i, byte in enumerate(block)) & 0xFFFF
    return a | (b << 16)


def block_map(data, block_size=BLOCK_SIZE):
    blocks = [data[i:i + block_size] for i in range(0, len(data), block_size)]
    out = b"VKBLOCK1" + struct.pack("<QII", len(data), block_size, len(blocks))
    for block in blocks:
        out += struct.pack("<I", weak_checksum(block)) + hashlib.sha256(block).digest()[:16]
    return out


def link(url, map_bytes):
    return {"url": url, "size": len(map_bytes), "sha256": hashlib.sha256(map_bytes).hexdigest()}
