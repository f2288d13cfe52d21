"""The installed copy takes only what its publisher meant: a downloaded
installer whose digest matches the manifest still runs only when it carries
this copy's release keys, is the version the manifest names, stays on this
copy's update channel, and, when this copy is Authenticode-signed, is signed
by the same publisher. A planned change of channel or publisher passes where
the manifest signed by a release key names it. Each refusal deletes the
download and leaves the installed release as it was."""
import hashlib
import json
import subprocess

import pytest

from harness import error_line
from test_update import AVAILABLE, channel, download_path, install_dir, installed  # noqa: F401 (fixture)
from test_update_signed import key, key_points, sign

NOTHING = "; nothing was installed"
# The test publisher's subject as the program shows it (RFC 4514: the last name first).
PUBLISHER = "O=vesko test,CN=vesko test release"

CA_EXTENSIONS = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
SIGNER_EXTENSIONS = ("basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                     "extendedKeyUsage=codeSigning\n")


def openssl(*args, cwd):
    subprocess.run(["openssl", *map(str, args)], cwd=cwd, check=True, capture_output=True)


class Certificates:
    """A code-signing CA made for the run, and signers it issues."""

    def __init__(self, folder):
        self.folder = folder
        (folder / "ca.ext").write_text(CA_EXTENSIONS)
        (folder / "signer.ext").write_text(SIGNER_EXTENSIONS)
        openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.csr",
                "-subj", "/CN=vesko test code-signing CA", cwd=folder)
        openssl("x509", "-req", "-in", "ca.csr", "-signkey", "ca.key", "-days", "2", "-sha256",
                "-extfile", "ca.ext", "-out", "ca.pem", cwd=folder)

    def signer(self, name, subject):
        """A new key and a certificate for `subject` (the same subject twice
        is a renewed certificate)."""
        openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key", "-out", f"{name}.csr",
                "-subj", subject, cwd=self.folder)
        openssl("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                "-days", "2", "-sha256", "-extfile", "signer.ext", "-out", f"{name}.pem", cwd=self.folder)
        return name

    def sign(self, signer, data, out):
        unsigned = out.with_suffix(".unsigned")
        unsigned.write_bytes(data)
        subprocess.run(["osslsigncode", "sign", "-certs", f"{signer}.pem", "-key", f"{signer}.key", "-h", "sha256",
                        "-n", "vesko-setup", "-in", str(unsigned), "-out", str(out)], cwd=self.folder, check=True,
                       capture_output=True)
        return out.read_bytes()


@pytest.fixture(scope="module")
def certificates(tmp_path_factory):
    made = Certificates(tmp_path_factory.mktemp("certificates"))
    made.signer("publisher", "/CN=vesko test release/O=vesko test")
    made.signer("renewed", "/CN=vesko test release/O=vesko test")
    made.signer("stranger", "/CN=someone else/O=elsewhere")
    return made


def serve(setup, channel, data, version="0.2.0", vouched=None):
    """The installer and a manifest for it, signed by the release key, with
    the further members `vouched` names."""
    channel.routes["/setup.exe"] = (200, data, {})
    manifest = {"version": version, "url": channel.url("/setup.exe"), "sha256": hashlib.sha256(data).hexdigest(),
                **(vouched or {})}
    body = json.dumps(manifest).encode()
    channel.routes["/latest.json"] = (200, body, {})
    channel.routes["/latest.json.sig"] = (200, sign(key(setup.target, "release"), body), {})


def assert_refused(setup, outcome, message):
    assert outcome == (1, AVAILABLE, error_line(message))
    # The digest was checked; the installer never ran and is gone.
    assert [c["program"] for c in setup.calls()] == ["powershell"]
    assert not download_path(setup).exists()
    assert (install_dir(setup) / "VERSION").read_bytes() == b"0.1.0"


def assert_installed(setup, outcome):
    assert outcome == (0, AVAILABLE + b"checked; installing\n", b"")
    assert [c["program"] for c in setup.calls()] == ["powershell", "vesko-setup-0.2.0"]
    assert not download_path(setup).exists()


MOVED = "https://elsewhere.vesko.invalid/download/vesko/latest.json"

# Each: the running copy, the new installer's build record (beside the
# running copy's own), the manifest's version and further members, and the
# refusal (None: it installs).
CHANNEL_AND_VERSION = {
    "the same channel": ("signed", {}, "0.2.0", {}, None),
    "the same channel, its scheme in capitals": (
        "signed", {"channel": "HTTP://127.0.0.1:{port}/download/vesko/latest.json"}, "0.2.0", {}, None),
    "another channel": ("signed", {"channel": MOVED}, "0.2.0", {},
                        f"the new installer would move this copy to another update channel ({MOVED}){NOTHING}"),
    "another channel, named by the signed manifest": ("signed", {"channel": MOVED}, "0.2.0", {"channel": MOVED}, None),
    "another channel, named by a manifest nobody signed": (
        "channel-loopback", {"channel": MOVED}, "0.2.0", {"channel": MOVED},
        f"the new installer would move this copy to another update channel ({MOVED}){NOTHING}"),
    "the manifest names another version than the file": (
        "signed", {"version": "0.1.0"}, "0.2.0", {},
        f"the manifest names vesko 0.2.0, the installer is vesko 0.1.0{NOTHING}"),
    "an unsigned copy to an unsigned installer on its channel": ("channel-loopback", {}, "0.2.0", {}, None),
}


@pytest.mark.parametrize("case", CHANNEL_AND_VERSION)
def test_the_new_installer_keeps_the_channel_and_is_the_version_named(setup, channel, case):
    variant, record, version, members, refusal = CHANNEL_AND_VERSION[case]
    installed(setup, "0.1.0")
    port = (setup.target.build_dir / "test-installers" / "channel-loopback.port").read_text()
    record = {k: v.format(port=port) for k, v in record.items()}
    data = setup.target.next_release(variant, **record)
    if variant == "channel-loopback":
        # A copy without release keys reads the manifest unsigned.
        channel.routes["/setup.exe"] = (200, data, {})
        manifest = {"version": version, "url": channel.url("/setup.exe"),
                    "sha256": hashlib.sha256(data).hexdigest(), **members}
        channel.routes["/latest.json"] = (200, json.dumps(manifest).encode(), {})
    else:
        serve(setup, channel, data, version, members)
    outcome = setup.run(variant, ["update", "--url", channel.url("/latest.json")])
    if refusal is None:
        assert_installed(setup, outcome)
    else:
        assert_refused(setup, outcome, refusal)


def cut_signature(data):
    """The signed file without the end of its signature."""
    return data[:-200]


def patched(data):
    """One byte of the signed file's middle changed."""
    middle = len(data) // 2
    return data[:middle] + bytes([data[middle] ^ 1]) + data[middle + 1:]


NOT_SIGNED_BY = f"the new installer is not signed by {PUBLISHER}, the publisher of this copy ("
# Each: who signs the new installer (None: nobody), what is done to the
# signed file, the manifest's further members, and the refusal's found
# part (None: it installs; "": any).
PUBLISHERS = {
    "the same subject": ("publisher", None, {}, None),
    "a renewed certificate with the same subject": ("renewed", None, {}, None),
    "another subject": ("stranger", None, {}, "signed by O=elsewhere,CN=someone else, verified"),
    "another subject, named by the signed manifest": (
        "stranger", None, {"publisher": "O=elsewhere,CN=someone else"}, None),
    "unsigned": (None, None, {}, "unsigned"),
    "the signature cut": ("publisher", cut_signature, {}, ""),
    "a byte patched after signing": ("publisher", patched, {}, ""),
}


@pytest.mark.parametrize("case", PUBLISHERS)
def test_a_signed_copy_takes_only_its_publishers_installer(setup, channel, certificates, tmp_path, case):
    if not setup.target.wine:
        pytest.skip("Authenticode signs Windows programs: the Windows build under Wine")
    signer, damage, members, found = PUBLISHERS[case]
    copy = tmp_path / "vesko-setup-0.1.0.exe"
    certificates.sign("publisher", setup.target.installer("release-0.1.0").read_bytes(), copy)
    installed(setup, "0.1.0")
    data = setup.target.next_release("release-0.1.0")
    if signer is not None:
        data = certificates.sign(signer, data, tmp_path / "new.exe")
    if damage is not None:
        data = damage(data)
    serve(setup, channel, data, vouched=members)
    outcome = setup.run(copy, ["update", "--url", channel.url("/latest.json")])
    if found is None:
        assert_installed(setup, outcome)
        return
    code, out, err = outcome
    line = err.decode()
    assert line.startswith("vesko-setup: " + NOT_SIGNED_BY) and line.endswith(f"){NOTHING}\n"), line
    assert found in line
    assert_refused(setup, outcome, line[len("vesko-setup: "):-1])


def test_version_says_whose_updates_a_signed_copy_takes(setup, certificates, tmp_path):
    if not setup.target.wine:
        pytest.skip("Authenticode signs Windows programs: the Windows build under Wine")
    copy = tmp_path / "vesko-setup.exe"
    certificates.sign("publisher", setup.target.installer("release-0.1.0").read_bytes(), copy)
    code, out, err = setup.run(copy, ["version"])
    assert (code, err) == (0, b"")
    assert out.decode().splitlines()[1] == f"updates must be signed by {PUBLISHER}, the publisher of this copy"
