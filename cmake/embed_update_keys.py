#!/usr/bin/env python3
"""Turns a PEM file of ECDSA P-256 public keys (SubjectPublicKeyInfo blocks,
as `openssl ec -pubout` writes them) into the C++ initializer of UPDATE_KEYS: each
key's uncompressed point X||Y, printed as "{count}|{initializers}". Anything else in the file (another curve or
algorithm, a compressed point, a point off the curve, a private key, broken
base64, no key at all) fails the build with a line that says why, so a bad
key file never reaches a user.

    embed_update_keys.py KEY.pem"""
import base64
import binascii
import re
import sys

# SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING (65 bytes, no unused bits) }:
# the whole DER form up to the point's first byte, 0x04 for an uncompressed point.
P256_SPKI_PREFIX = bytes.fromhex("3059301306072a8648ce3d020106082a8648ce3d030107034200" "04")
P = 0xFFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF
B = 0x5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B
BLOCK = re.compile(r"-----BEGIN ([A-Z0-9 ]+)-----\r?\n(.*?)-----END \1-----", re.S)


def fail(message):
    sys.exit(f"VESKO_UPDATE_KEY: {message}")


def points(text, path):
    blocks = BLOCK.findall(text)
    # Text outside the blocks may be comments, but not a damaged block.
    if "-----BEGIN" in BLOCK.sub("", text) or "-----END" in BLOCK.sub("", text):
        fail(f"{path}: a PEM block is not closed or is malformed")
    if not blocks:
        fail(f"{path}: holds no PUBLIC KEY block")
    for number, (label, body) in enumerate(blocks, 1):
        where = f"{path}: key {number}"
        if label != "PUBLIC KEY":
            fail(f"{where}: a \"{label}\" block, where only PUBLIC KEY blocks belong")
        try:
            der = base64.b64decode("".join(body.split()), validate=True)
        except binascii.Error:
            fail(f"{where}: its base64 text is broken")
        if len(der) != len(P256_SPKI_PREFIX) + 64 or not der.startswith(P256_SPKI_PREFIX):
            fail(f"{where}: not an ECDSA P-256 public key with an uncompressed point "
                 "(make it with `openssl ec -in KEY -pubout`)")
        point = der[len(P256_SPKI_PREFIX):]
        x, y = int.from_bytes(point[:32], "big"), int.from_bytes(point[32:], "big")
        if x >= P or y >= P or (y * y - (x * x * x - 3 * x + B)) % P != 0:
            fail(f"{where}: the point is not on the P-256 curve")
        yield point


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: embed_update_keys.py KEY.pem")
    path = sys.argv[1]
    try:
        with open(path, encoding="ascii") as f:
            text = f.read()
    except (OSError, UnicodeDecodeError) as e:
        fail(f"{path}: {e}")
    keys = list(points(text, path))
    rows = ", ".join("UpdateKey{{" + ", ".join(f"0x{b:02x}" for b in key) + "}}" for key in keys)
    print(f"{len(keys)}|{rows}", end="")


if __name__ == "__main__":
    main()
