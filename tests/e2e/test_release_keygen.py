"""vesko-release keygen: a new release key pair, the private half encrypted
and the owner's alone, never over an existing file; the key it makes signs
manifests that the release tool's check accepts."""
import hashlib
import os
import stat
import subprocess

import pytest

from harness import with_build_record
from test_release import error, fingerprint, release, tool  # noqa: F401 (fixture)
from test_update import channel  # noqa: F401 (fixture)

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "cmake"))
from embed_update_keys import points  # noqa: E402

PASSPHRASE = "correct horse battery"


@pytest.fixture
def host_only(target):
    if target.wine:
        pytest.skip("the host tool's own work, the same for both trees")


@pytest.fixture
def pass_file(tmp_path):
    path = tmp_path / "pass.txt"
    path.write_text(PASSPHRASE + "\n")
    return path


def test_keygen_writes_an_encrypted_pair_that_signs_what_check_accepts(host_only, tool, channel, tmp_path,
                                                                       pass_file):
    keys = tmp_path / "keys"
    keys.mkdir()
    code, out, err = release(tool, "keygen", "--out", keys / "release-key.pem", "--pass-file", pass_file)
    assert (code, err) == (0, "")
    private, public = keys / "release-key.pem", keys / "release-key.pub.pem"
    assert out == (f"wrote {private} (the private key, encrypted) and {public} (its public half)\n"
                   f"key {fingerprint(public)}\n")
    assert stat.S_IMODE(os.stat(private).st_mode) == 0o600
    assert private.read_text().startswith("-----BEGIN ENCRYPTED PRIVATE KEY-----\n")
    # PKCS#8 under PBES2 with AES-256, and it opens with the passphrase alone.
    parsed = subprocess.run(["openssl", "asn1parse", "-in", str(private)], capture_output=True, text=True,
                            check=True).stdout
    assert "PBES2" in parsed and "aes-256-cbc" in parsed, parsed
    opened = subprocess.run(["openssl", "pkey", "-in", str(private), "-passin", f"file:{pass_file}", "-pubout"],
                            capture_output=True, check=True).stdout
    assert opened == public.read_bytes()
    assert subprocess.run(["openssl", "pkey", "-in", str(private), "-passin", "pass:wrong", "-noout"],
                          capture_output=True).returncode != 0

    # An installer that carries the new key (a build record naming it), its
    # manifest signed with the new key, checked as a copy holding it would.
    installer = tmp_path / "vesko-setup-0.2.0.exe"
    key_points = [point.hex() for point in points(public.read_text(), str(public))]
    installer.write_bytes(with_build_record(b"MZ" + bytes(4096), "0.2.0", "", key_points))
    site = tmp_path / "site"
    site.mkdir()
    code, out, err = release(tool, "manifest", installer, "--url", channel.url("/setup.exe"), "--first-release",
                             "--unsigned-installer", "--key", private, "--pass-file", pass_file, "-o",
                             site / "latest.json")
    assert (code, err) == (0, ""), err
    assert out.endswith(f"signed by key {fingerprint(public)}\n")
    channel.routes["/setup.exe"] = (200, installer.read_bytes(), {})
    for name in ("latest.json", "latest.json.sig"):
        channel.routes["/" + name] = (200, (site / name).read_bytes(), {})
    # The block map the manifest links, at the installer's URL with ".blocks" added.
    channel.routes["/setup.exe.blocks"] = (200, (site / (installer.name + ".blocks")).read_bytes(), {})
    temp = tmp_path / "temp"
    temp.mkdir()
    code, out, err = release(tool, "check", channel.url("/latest.json"), "--key", public, "--unsigned-installer",
                             tmp=temp)
    assert (code, err) == (0, ""), (err, channel.requests)
    assert out.endswith(f"the channel offers vesko 0.2.0, {installer.stat().st_size} bytes\n")


# Each: what stands where keygen would write (private, public), and which
# name the refusal gives.
TAKEN = {
    "the private key's name": ({"new.pem": b"an older key"}, "new.pem"),
    "the public half's name": ({"new.pub.pem": b"an older public key"}, "new.pub.pem"),
    "a link to nowhere at the private key's name": ({"new.pem": "elsewhere"}, "new.pem"),
}


@pytest.mark.parametrize("case", TAKEN)
def test_keygen_never_writes_over_anything(host_only, tool, tmp_path, pass_file, case):
    there, named = TAKEN[case]
    keys = tmp_path / "keys"
    keys.mkdir()
    for name, content in there.items():
        if isinstance(content, bytes):
            (keys / name).write_bytes(content)
        else:
            (keys / name).symlink_to(tmp_path / content)
    before = {p.name: (p.is_symlink(), p.read_bytes() if p.exists() else None) for p in keys.iterdir()}
    assert release(tool, "keygen", "--out", keys / "new.pem", "--pass-file", pass_file) == (
        1, "", error(f"{keys / named} is there already: a release key is never written over (give --out another "
                     "name)"))
    assert {p.name: (p.is_symlink(), p.read_bytes() if p.exists() else None) for p in keys.iterdir()} == before
    assert not (tmp_path / "elsewhere").exists()


def test_keygen_without_a_passphrase_or_a_terminal_writes_nothing(host_only, tool, tmp_path):
    empty = tmp_path / "empty.txt"
    empty.write_text("\nsecond line\n")
    assert release(tool, "keygen", "--out", tmp_path / "k.pem", "--pass-file", empty) == (
        1, "", error(f"{empty} holds no passphrase on its first line"))
    # No --pass-file: the passphrase would be typed at the terminal, and there is none.
    done = subprocess.run([str(tool), "keygen", "--out", str(tmp_path / "k.pem")], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, start_new_session=True, env={"PATH": "/usr/bin:/bin"},
                          timeout=60)
    assert done.returncode == 1
    assert done.stderr.endswith(error("no passphrase for the new key: give --pass-file FILE (the passphrase on its "
                                      "first line), or run keygen at a terminal to type it")), done.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == ["empty.txt"]
