"""VESKO_UPDATE_KEY: the key file is checked when the build is configured, so
a malformed one stops the build instead of reaching a user."""
import base64
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
EMBED = ROOT / "cmake" / "embed_update_keys.py"
PYTHON = "/usr/bin/python3"


def openssl(*args, **kwargs):
    return subprocess.run(["openssl", *args], check=True, capture_output=True, **kwargs).stdout


@pytest.fixture(scope="module")
def keys(tmp_path_factory):
    folder = tmp_path_factory.mktemp("keys")
    private = folder / "key.pem"
    openssl("ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", str(private))
    public = openssl("ec", "-in", str(private), "-pubout")
    der = openssl("ec", "-in", str(private), "-pubout", "-outform", "DER")
    other = openssl("ecparam", "-name", "prime256v1", "-genkey", "-noout")
    other_public = openssl("ec", "-pubout", input=other)
    p384 = openssl("ec", "-pubout", input=openssl("ecparam", "-name", "secp384r1", "-genkey", "-noout"))
    compressed = openssl("ec", "-in", str(private), "-pubout", "-conv_form", "compressed")
    return {"private": private.read_bytes(), "public": public, "der": der, "other": other_public, "p384": p384,
            "compressed": compressed}


def pem(der):
    lines = base64.encodebytes(der).replace(b"\n", b"")
    body = b"\n".join(lines[i:i + 64] for i in range(0, len(lines), 64))
    return b"-----BEGIN PUBLIC KEY-----\n" + body + b"\n-----END PUBLIC KEY-----\n"


def embed(tmp_path, contents):
    key_file = tmp_path / "keys.pem"
    key_file.write_bytes(contents)
    return subprocess.run([PYTHON, str(EMBED), str(key_file)], capture_output=True, text=True)


def test_public_keys_are_embedded_as_their_points(tmp_path, keys):
    result = embed(tmp_path, keys["public"] + b"a comment between blocks\n" + keys["other"])
    assert result.returncode == 0, result.stderr
    count, initializers = result.stdout.split("|")
    assert count == "2"
    first = initializers.split("}}")[0]
    point = bytes(int(b, 16) for b in first.split("{{")[1].split(", "))
    assert point == keys["der"][-64:]


MALFORMED = {
    "a private key": (lambda k: k["private"], 'a "EC PRIVATE KEY" block'),
    "a private key beside a public one": (lambda k: k["public"] + k["private"], 'key 2: a "EC PRIVATE KEY" block'),
    "another curve": (lambda k: k["p384"], "not an ECDSA P-256 public key"),
    "a compressed point": (lambda k: k["compressed"], "not an ECDSA P-256 public key"),
    "a point off the curve": (lambda k: pem(k["der"][:-1] + bytes([k["der"][-1] ^ 1])), "not on the P-256 curve"),
    "broken base64": (lambda k: k["public"].replace(b"M", b"*", 1), "base64"),
    "a block that is not closed": (lambda k: k["public"].split(b"-----END")[0], "not closed"),
    "no key at all": (lambda k: b"", "holds no PUBLIC KEY block"),
}


@pytest.mark.parametrize("case", MALFORMED)
def test_a_malformed_key_file_is_refused_with_the_reason(tmp_path, keys, case):
    make, reason = MALFORMED[case]
    result = embed(tmp_path, make(keys))
    assert result.returncode != 0 and result.stdout == ""
    assert result.stderr.startswith("VESKO_UPDATE_KEY: ") and reason in result.stderr, result.stderr


def test_a_malformed_key_file_stops_the_build(target, tmp_path, keys):
    if target.wine:
        pytest.skip("the build's own step, the same for both targets")
    key_file = tmp_path / "key.pem"
    key_file.write_bytes(keys["private"])
    result = subprocess.run(["cmake", "-S", str(ROOT), "-B", str(tmp_path / "build"), "-DBUILD_TESTING=OFF",
                             f"-DVESKO_UPDATE_KEY={key_file}"], capture_output=True, text=True)
    assert result.returncode != 0
    assert 'a "EC PRIVATE KEY" block' in result.stderr
