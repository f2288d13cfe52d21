"""vesko-release holds each new release to the ones in the field: the same
update channel, a release key in common, a newer version and the same
Authenticode publisher, unless the publisher says a change is meant."""
import json
import subprocess

import pytest

from test_release import Release, authenticode_sign, error, fingerprint, keys, release, tool  # noqa: F401
from test_update import channel  # noqa: F401 (fixture)
from test_update_signed import sign


def built_in_channel(target):
    port = int((target.build_dir / "test-installers" / "channel-loopback.port").read_text())
    return f"http://127.0.0.1:{port}/download/vesko/latest.json"


def fp(target, *names):
    return ", ".join(fingerprint(keys(target) / f"{name}.pub.pem") for name in names)


# Each: the new installer, the earlier ones, the key that signs (a name in
# test-keys, "encrypted": the release key encrypted, None: no --key), extra
# options, and the line of the refusal (None: it passes), {new}/{old} standing
# for the installers' paths.
PREVIOUS = {
    "the next release": ("signed-0.2.0", ["signed"], "release", [], None),
    "the rotation's first step": ("rotated-0.2.0", ["signed"], "release", [], None),
    "the rotation's second step": ("newer-0.3.0", ["rotated-0.2.0"], "newer", [], None),
    "several releases in the field": ("signed-0.2.0", ["signed", "signed-rotated"], "release", [], None),
    "the first release": ("signed", [], "release", ["--first-release"], None),
    "no history given": ("signed-0.2.0", [], "release", [],
                         "manifest needs the releases in the field: --previous INSTALLER for each one still in use, "
                         "or --first-release when there is none"),
    "another channel": ("moved-0.2.0", ["signed"], "release", [],
                        "the update channel differs: {new} asks https://elsewhere.vesko.invalid/latest.json, {old} "
                        "asks {channel} (--new-channel if the move is meant)"),
    "another channel, meant": ("moved-0.2.0", ["signed"], "release", ["--new-channel"], None),
    "no release key": ("dev-0.2.0", ["signed"], "release", ["--new-channel"],
                       "{new} carries no release key, {old} carries {release}: its users' signed updates would be "
                       "off for good"),
    "no key in common (a rotation step skipped)": (
        "newer-0.3.0", ["rotated-0.2.0", "signed"], "newer", [],
        "no release key in common: {new} carries {newer}, {old} carries {release} (keep one key of the earlier "
        "release while rotating)"),
    "not newer": ("signed", ["signed-rotated"], "release", [],
                  "{new} and {old} are vesko 0.1.0 and 0.1.0: the new release is not newer, so no copy would "
                  "update to it"),
    "an older one": ("signed", ["signed-0.2.0"], "release", [],
                     "{new} and {old} are vesko 0.1.0 and 0.2.0: the new release is not newer, so no copy would "
                     "update to it"),
    "signed by a key the release in the field lacks (a rotation finished early)": (
        "rotated-0.2.0", ["signed"], "newer", [],
        "vesko 0.1.0 in the field ({old}) does not carry key {newer}: its copies would refuse this manifest (it "
        "carries {release})"),
    "signed by a key one of the releases in the field lacks": (
        "rotated-0.2.0", ["signed-rotated", "signed"], "newer", [],
        "vesko 0.1.0 in the field ({old}) does not carry key {newer}: its copies would refuse this manifest (it "
        "carries {release})"),
    "not signed for a release that asks a signature": (
        "signed-0.2.0", ["signed"], None, [],
        "vesko 0.1.0 in the field ({old}) carries the release keys {release}: its copies would refuse an unsigned "
        "manifest (sign it with --key)"),
    "an encrypted key without its passphrase": (
        "signed-0.2.0", ["signed"], "encrypted", [],
        "{key} is encrypted: give its passphrase with --pass-file FILE (the passphrase on the file's first line)"),
}


@pytest.fixture(scope="module")
def encrypted_key(target, tmp_path_factory):
    key = tmp_path_factory.mktemp("encrypted") / "release.enc.pem"
    subprocess.run(["openssl", "pkcs8", "-topk8", "-v2", "aes-256-cbc", "-in", str(keys(target) / "release.pem"),
                    "-passout", "pass:correct horse", "-out", str(key)], check=True, capture_output=True)
    return key


@pytest.mark.parametrize("case", PREVIOUS)
def test_manifest_holds_the_new_release_to_each_previous_one(target, tool, tmp_path, encrypted_key, case):
    new, earlier, signer, extra, message = PREVIOUS[case]
    args = [a for name in earlier for a in ("--previous", target.installer(name))]
    key = encrypted_key if signer == "encrypted" else keys(target) / f"{signer}.pem"
    if signer is not None:
        args += ["--key", key]
    out_folder = tmp_path / "out"
    out_folder.mkdir()
    code, out, err = release(tool, "manifest", target.installer(new), "--url", "https://x.invalid/setup.exe",
                             "--unsigned-installer", "-o", out_folder / "latest.json", *args, *extra)
    if message is None:
        assert (code, err) == (0, ""), err
        assert (out_folder / "latest.json").exists()
        if "--new-channel" in extra:
            assert "meant: the update channel differs: " in out
            assert json.loads((out_folder / "latest.json").read_bytes())["channel"] == \
                "https://elsewhere.vesko.invalid/latest.json"
        # One line for each release in the field, in the order given.
        versions = [target.installer(name) for name in earlier]
        held = [line for line in out.splitlines() if line.startswith("held to vesko ")]
        assert len(held) == len(versions), out
        if case == "the next release":
            assert held == ["held to vesko 0.1.0: same channel, keys in common, both unsigned, newer"]
        return
    refused_by = target.installer(earlier[-1] if "skipped" in case or "one of" in case else earlier[0]) \
        if earlier else None
    assert (code, out, err) == (1, "", error(message.format(
        new=target.installer(new), old=refused_by, release=fp(target, "release"), newer=fp(target, "newer"),
        channel=built_in_channel(target), key=key)))
    assert list(out_folder.iterdir()) == []


@pytest.fixture
def field(target, tool, channel, tmp_path):
    if target.wine:
        pytest.skip("the channel is checked by the host tool on the native tree's installers")
    return Release(target, tool, channel, tmp_path)


def serve_release(field, name, signer="release", **members):
    """The channel offers the installer, its manifest (with further
    `members`) signed by the key."""
    data = field.target.installer(name).read_bytes()
    field.installer = data
    field.channel.routes["/setup.exe"] = (200, data, {})
    version = {"newer-0.3.0": "0.3.0", "signed": "0.1.0"}.get(name, "0.2.0")
    manifest = field.manifest(version=version, **members)
    field.serve(manifest, sign(keys(field.target) / f"{signer}.pem", manifest))


# Each: what the channel offers (installer, manifest signer), the releases in
# the field, extra options, and the refusal (None: it passes).
KEYS_OF = {
    "the next release": ("signed-0.2.0", "release", ["signed"], [], None),
    "the rotation's second step": ("newer-0.3.0", "newer", ["rotated-0.2.0"], [], None),
    "a copy that skipped the rotation's first step": (
        "newer-0.3.0", "newer", ["rotated-0.2.0", "signed"], [],
        "no release key in common: {setup} carries {newer}, {signed} carries {release} (keep one key of the "
        "earlier release while rotating)"),
    "a release without keys": (
        "dev-0.2.0", "release", ["signed"], [],
        "the installer at {setup} carries none of the release keys {release} (it carries none): every signed "
        "copy would refuse to start it"),
    "another channel": ("moved-0.2.0", "release", ["signed"], [],
                        "the update channel differs: {setup} asks https://elsewhere.vesko.invalid/latest.json, "
                        "{signed} asks {channel} (--new-channel if the move is meant)"),
    "another channel, meant but not named in the manifest": (
        "moved-0.2.0", "release", ["signed"], ["--new-channel"],
        "a copy of {signed} would refuse it: the new installer would move this copy to another update channel "
        "(https://elsewhere.vesko.invalid/latest.json); nothing was installed"),
    "another channel, named in the signed manifest": (
        "moved-0.2.0", ("release", {"channel": "https://elsewhere.vesko.invalid/latest.json"}), ["signed"], [], None),
    "not newer than a release in the field": (
        "signed", "release", ["signed-0.2.0"], [],
        "{setup} and {signed_next} are vesko 0.1.0 and 0.2.0: the new release is not newer, so no copy would "
        "update to it"),
    "the version expected": ("signed-0.2.0", "release", ["signed"], ["--expect-version", "0.2.0"], None),
    "another version than expected": ("signed-0.2.0", "release", ["signed"], ["--expect-version", "0.3.0"],
                                      "the channel offers vesko 0.2.0, not 0.3.0"),
}


@pytest.mark.parametrize("case", KEYS_OF)
def test_check_holds_the_offered_release_to_every_release_in_the_field(field, case):
    name, signer, in_field, extra, message = KEYS_OF[case]
    signer, members = signer if isinstance(signer, tuple) else (signer, {})
    serve_release(field, name, signer, **members)
    args = [a for n in in_field for a in ("--keys-of", field.target.installer(n))]
    code, out, err = release(field.tool, "check", field.url, *args, "--unsigned-installer", *extra, tmp=field.temp)
    if message is None:
        assert (code, err) == (0, ""), err
        assert out.endswith(" bytes\n")
        assert ("meant: the update channel differs" in out) == ("channel" in members)
        if members:
            assert f"the manifest names the new update channel {members['channel']}\n" in out
    else:
        assert (code, err) == (1, error(message.format(
            setup=field.channel.url("/setup.exe"), signed=field.target.installer("signed"),
            signed_next=field.target.installer("signed-0.2.0"), release=fp(field.target, "release"),
            newer=fp(field.target, "newer"),
            channel=built_in_channel(field.target)))), out
    assert list(field.temp.iterdir()) == []


# --- Authenticode ---------------------------------------------------------------------

def patched(path, out):
    """The signed file with one byte of its code changed after signing."""
    data = bytearray(path.read_bytes())
    data[0x400] ^= 0x01
    out.write_bytes(bytes(data))
    return out


def signature_changed(path, out):
    """The signed file with one byte of its signature value changed: the code
    and the signed digest of it stay intact."""
    data = bytearray(path.read_bytes())
    optional_header = int.from_bytes(data[0x3C:0x40], "little") + 24
    assert data[optional_header:optional_header + 2] == b"\x0b\x02"  # PE32+
    table = int.from_bytes(data[optional_header + 144:optional_header + 148], "little")
    der = table + 8  # after WIN_CERTIFICATE's length, revision and type
    assert data[der:der + 2] == b"\x30\x82"
    end = der + 4 + int.from_bytes(data[der + 2:der + 4], "big")
    # Without unsigned attributes the signer's RSA signature is the last field.
    data[end - 10] ^= 0x01
    out.write_bytes(bytes(data))
    return out


TSA_EXTENSIONS = """basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=critical,timeStamping
"""


def timestamped(exe, folder):
    """The exe signed as authenticode_sign does, with an RFC 3161 timestamp
    from a time-stamping authority of the same CA (an unsigned attribute of
    the signature, as a release signed with -ts carries)."""
    certificates = folder / "certificates"
    (certificates / "tsa.ext").write_text(TSA_EXTENSIONS)
    for command in (["openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "tsa.key", "-out",
                     "tsa.csr", "-subj", "/CN=vesko test time-stamping"],
                    ["openssl", "x509", "-req", "-in", "tsa.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                     "-CAcreateserial", "-days", "2", "-sha256", "-extfile", "tsa.ext", "-out", "tsa.pem"],
                    ["osslsigncode", "sign", "-certs", "signer.pem", "-key", "signer.key", "-h", "sha256", "-n",
                     "vesko-setup", "-TSA-certs", "tsa.pem", "-TSA-key", "tsa.key", "-in", str(exe), "-out",
                     str(folder / "stamped.exe")]):
        subprocess.run(command, cwd=certificates, check=True, capture_output=True)
    return folder / "stamped.exe"


@pytest.fixture
def signed(target, tmp_path):
    if not target.wine:
        pytest.skip("Authenticode signs the Windows build's installers")
    exe = target.installer("signed-0.2.0")
    other = tmp_path / "other"
    other.mkdir()
    ours = authenticode_sign(exe, tmp_path)
    return {"ours": ours, "ca": tmp_path / "certificates" / "ca.pem", "stamped": timestamped(exe, tmp_path),
            "theirs": authenticode_sign(exe, other, "theirs.exe"), "folder": tmp_path}


SUBJECT = "O=vesko test,CN=vesko test release"
# Each: the file (from the fixture), whether --ca is given, and inspect's line.
AUTHENTICODE = {
    "signed and verified": ("ours", True, f"authenticode signed by {SUBJECT}, verified"),
    "signed with a timestamp": ("stamped", True, f"authenticode signed by {SUBJECT}, verified"),
    "one byte patched": ("patched", True,
                         f"authenticode signed by {SUBJECT}, hash mismatch (the file changed after it was signed)"),
    "signature changed, code intact": (
        "signature changed", True, f"authenticode signed by {SUBJECT}, bad signature (signature failure)"),
    "signed by a certificate of another CA": (
        "theirs", True, f"authenticode signed by {SUBJECT}, untrusted chain (unable to get local issuer certificate)"),
    "untrusted chain without --ca": (
        "ours", False, f"authenticode signed by {SUBJECT}, untrusted chain (unable to get local issuer certificate)"),
}


@pytest.mark.parametrize("case", AUTHENTICODE)
def test_authenticode_is_verified_and_only_verified_passes(tool, signed, case):
    name, with_ca, line = AUTHENTICODE[case]
    changes = {"patched": patched, "signature changed": signature_changed}
    file = changes[name](signed["ours"], signed["folder"] / "changed.exe") if name in changes else signed[name]
    ca = ["--ca", signed["ca"]] if with_ca else []
    code, out, err = release(tool, "inspect", file, *ca)
    assert (code, err) == (0, "")
    assert line in out.splitlines()
    code, out, err = release(tool, "manifest", file, "--url", "https://x.invalid/setup.exe", "-o",
                             signed["folder"] / "latest.json", "--first-release", *ca)
    if "verified" in line:
        assert (code, err) == (0, ""), err
    else:
        assert (code, out, err) == (1, "", error(f"{file} is {line.removeprefix('authenticode ')}"))
        assert not (signed["folder"] / "latest.json").exists()


def test_another_publisher_or_none_is_refused_unless_meant(tool, signed, target):
    """The same subject from another CA: another public key."""
    both = signed["folder"] / "both-ca.pem"
    both.write_bytes(signed["ca"].read_bytes() + (signed["folder"] / "other" / "certificates" / "ca.pem").read_bytes())
    earlier = authenticode_sign(target.installer("signed"), signed["folder"], "old.exe")
    args = ["--url", "https://x.invalid/setup.exe", "-o", signed["folder"] / "latest.json", "--ca", both,
            "--previous", earlier, "--key", keys(target) / "release.pem"]
    assert release(tool, "manifest", signed["ours"], *args)[::2] == (0, "")
    code, out, err = release(tool, "manifest", signed["theirs"], *args)
    assert (code, out, err) == (1, "", error(
        f"another publisher: {signed['theirs']} is signed by {SUBJECT} with another public key, {earlier} by "
        f"{SUBJECT} (--new-publisher if the change is meant)"))
    # A meant change is written into the manifest the release key signs.
    assert release(tool, "manifest", signed["theirs"], *args, "--new-publisher")[::2] == (0, "")
    assert json.loads((signed["folder"] / "latest.json").read_bytes())["publisher"] == SUBJECT
    # No signature at all after a signed release: Windows would name no publisher.
    unsigned = target.installer("signed-0.2.0")
    code, out, err = release(tool, "manifest", unsigned, *args, "--unsigned-installer")
    assert (code, out, err) == (1, "", error(
        f"{unsigned} has no Authenticode signature, {earlier} is signed by {SUBJECT} (--new-publisher if the change "
        "is meant)"))
    # Nor can it be meant: a signed copy starts only a signed installer.
    code, out, err = release(tool, "manifest", unsigned, *args, "--unsigned-installer", "--new-publisher")
    assert (code, out, err) == (1, "", error(
        f"--new-publisher names the publisher of a signed installer, and {unsigned} is unsigned: a copy signed by its "
        "publisher takes only a signed installer"))


# --- the outputs and the key -------------------------------------------------------------

@pytest.mark.parametrize("output", ["installer", "key", "pass", "pass by its .sig", "previous"])
def test_manifest_never_writes_over_its_inputs(target, tool, tmp_path, output):
    folder = tmp_path / "in"
    folder.mkdir()
    key = folder / "key.pem"
    pass_file = folder / "pass.sig"
    pass_file.write_text("correct horse\n")
    subprocess.run(["openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out",
                                  str(folder / "plain.pem")], check=True)
    subprocess.run(["openssl", "ec", "-in", str(folder / "plain.pem"), "-aes256", "-passout",
                                  f"file:{pass_file}", "-out", str(key)], check=True, capture_output=True)
    installer = folder / "setup.exe"
    installer.write_bytes(target.installer("signed-0.2.0").read_bytes())
    previous = folder / "old.exe"
    previous.write_bytes(target.installer("signed").read_bytes())
    before = {p.name: p.read_bytes() for p in folder.iterdir()}
    # Another spelling of the same place: through a link to the folder.
    (tmp_path / "link").symlink_to(folder)
    named = {"installer": "setup.exe", "key": "key.pem", "pass": "pass.sig", "pass by its .sig": "pass",
             "previous": "old.exe"}[output]
    out_arg = tmp_path / "link" / named
    code, out, err = release(tool, "manifest", installer, "--url", "https://x.invalid/setup.exe", "--key", key,
                             "--pass-file", pass_file, "--previous", previous, "--unsigned-installer", "-o",
                             out_arg)
    assert code == 1 and "would replace the input" in err and out == "", err
    assert {p.name: p.read_bytes() for p in folder.iterdir()} == before


def test_an_encrypted_key_signs_with_its_pass_file_and_files_are_0644(target, tool, tmp_path):
    import os
    import subprocess
    pass_file = tmp_path / "pass.txt"
    pass_file.write_text("correct horse\n")
    subprocess.run(["openssl", "ec", "-in", str(keys(target) / "release.pem"), "-aes256", "-passout",
                    f"file:{pass_file}", "-out", str(tmp_path / "key.pem")], check=True, capture_output=True)
    site = tmp_path / "site"
    site.mkdir()
    args = ["manifest", target.installer("signed-0.2.0"), "--url", "https://x.invalid/setup.exe", "--key",
            tmp_path / "key.pem", "--unsigned-installer", "--first-release", "-o", site / "latest.json"]
    code, out, err = release(tool, *args)
    assert (code, out, err) == (1, "", error(f"{tmp_path / 'key.pem'} is encrypted: give its passphrase with "
                                             "--pass-file FILE (the passphrase on the file's first line)"))
    wrong = tmp_path / "wrong.txt"
    wrong.write_text("wrong\n")
    code, out, err = release(tool, *args, "--pass-file", wrong)
    assert (code, err) == (1, error(f"{tmp_path / 'key.pem'} is not an ECDSA P-256 private key in PEM that the "
                                    f"passphrase in {wrong} opens"))
    code, out, err = release(tool, *args, "--pass-file", pass_file)
    assert (code, err) == (0, ""), err
    assert f"signed by key {fp(target, 'release')}" in out
    for name in ("latest.json", "latest.json.sig"):
        assert os.stat(site / name).st_mode & 0o777 == 0o644


@pytest.mark.parametrize("command", ["manifest", "check"])
def test_an_earlier_release_that_is_no_installer_is_one_line(target, tool, tmp_path, command):
    other = tmp_path / "other.exe"
    other.write_bytes(b"MZ" + bytes(5000))
    if command == "manifest":
        args = ["manifest", target.installer("signed-0.2.0"), "--url", "https://x.invalid/setup.exe",
                "--unsigned-installer", "--previous", other, "-o", tmp_path / "latest.json"]
    else:
        args = ["check", "https://x.invalid/latest.json", "--keys-of", other]
    assert release(tool, *args) == (1, "", error(f"{other} is not a vesko installer: it carries no build information"))
