"""vesko-release, the release engineer's host tool: `inspect` reads what a
built installer carries (natively: the Linux build; with --target wine: the
Windows .exe, still read on Linux), `manifest` writes and signs the channel's
document from the installer itself, and `check` runs an installed copy's
update against a live channel without installing."""
import base64
import hashlib
import json
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from block_maps import block_map, link
from test_update import Channel, _server_context, channel  # noqa: F401 (fixture)

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests"))
from check_exe import PE  # noqa: E402
from signed_release import make_certificates  # noqa: E402

RT_VERSION = 16
NOT_BASE64_DER = "is not the base64 text of a DER ECDSA signature (write it with vesko-release manifest --key)"


@pytest.fixture(scope="session")
def tool(target):
    """The native tree's vesko-release (the Windows tree names it in a file)."""
    if target.wine:
        named = target.build_dir / "test-installers" / "release-tool.path"
        path = Path(named.read_text())
        assert path.exists(), f"{path} is missing: build the native preset before testing the Windows tree"
        return path
    return target.build_dir / "vesko-release"


def release(tool, *args, cwd=None, tmp=None):
    env = {"PATH": "/usr/bin:/bin"}
    if tmp is not None:
        env["TMPDIR"] = str(tmp)
    done = subprocess.run([str(tool), *map(str, args)], capture_output=True, cwd=cwd, env=env, timeout=300)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


def openssl(*args, **kwargs):
    return subprocess.run(["openssl", *map(str, args)], check=True, capture_output=True, **kwargs).stdout


def fingerprint(public_pem):
    return hashlib.sha256(openssl("pkey", "-pubin", "-in", public_pem, "-outform", "DER")).hexdigest()


def keys(target):
    return target.build_dir / "test-keys"


def error(message):
    return f"vesko-release: {message}\n"


# --- the command line ---------------------------------------------------------------

def test_help_lists_the_commands(tool):
    code, out, err = release(tool, "help")
    assert (code, err) == (0, "")
    assert [line.split()[0] for line in out.splitlines() if line.startswith("  ") and not line.startswith("   ")] == [
        "inspect", "manifest", "check", "keygen", "help"]


@pytest.mark.parametrize("args, message", [
    ([], "no command given (see vesko-release help)"),
    (["publish"], "unknown command: publish (see vesko-release help)"),
    (["inspect"], "inspect needs an installer first"),
    (["check", "--key", "k.pem"], "check needs a channel URL first"),
    (["check", "https://x.invalid/latest.json", "--key", "a.pem", "--keys-of", "b.exe"],
     "check takes --key or --keys-of, not both"),
    (["manifest", "setup.exe", "--url"], "--url needs a value"),
    (["manifest", "setup.exe", "--url", "https://x.invalid/s.exe", "--force"], "manifest: unknown option --force"),
])
def test_a_command_line_it_cannot_use_is_one_error_line(tool, tmp_path, args, message):
    assert release(tool, *args, cwd=tmp_path) == (1, "", error(message))
    assert list(tmp_path.iterdir()) == []


# --- inspect ------------------------------------------------------------------------

def test_inspect_lists_version_channel_keys_signature_and_payload(target, tool):
    code, out, err = release(tool, "inspect", target.installer("dev"))
    assert (code, err) == (0, "")
    product = target.build_dir / "dev-product"
    files = sorted((p for p in product.rglob("*") if p.is_file()), key=lambda p: p.relative_to(product).as_posix())
    listed = [f"{p.stat().st_size} {p.relative_to(product).as_posix()}" for p in files]
    assert out.splitlines() == [
        "version 0.1.0",
        "channel https://downloads.vesko.invalid/download/vesko/latest.json",
        "key none",
        "authenticode unsigned",
        f"payload {len(files)} files, {sum(p.stat().st_size for p in files)} bytes",
    ] + listed


@pytest.mark.parametrize("variant, lines", [
    ("dev-0.2.0", ["version 0.2.0"]),
    ("channel-none", ["version 0.1.0", "channel none", "key none"]),
    ("signed-rotated", ["version 0.1.0", "channel http://127.0.0.1:{port}/download/vesko/latest.json",
                        "key {newer}", "key {release}"]),
    ("empty", ["authenticode unsigned", "payload 0 files, 0 bytes"]),
])
def test_inspect_reads_each_build_as_it_was_built(target, tool, variant, lines):
    port = (target.build_dir / "test-installers" / "channel-loopback.port").read_text()
    wanted = [line.format(port=port, newer=fingerprint(keys(target) / "newer.pub.pem"),
                          release=fingerprint(keys(target) / "release.pub.pem")) for line in lines]
    code, out, err = release(tool, "inspect", target.installer(variant))
    assert (code, err) == (0, "")
    got = out.splitlines()
    start = got.index(wanted[0])
    assert got[start:start + len(wanted)] == wanted, out


@pytest.mark.parametrize("make, message", [
    (lambda p: p.write_bytes(b"MZ" + bytes(5000)), "{path} is not a vesko installer: it carries no build information"),
    (lambda p: None, "cannot read {path}: No such file or directory"),
])
def test_inspect_of_what_is_no_installer_fails_with_one_line(tool, tmp_path, make, message):
    path = tmp_path / "other.exe"
    make(path)
    assert release(tool, "inspect", path) == (1, "", error(message.format(path=path)))


def test_the_windows_installer_carries_its_version_resource_and_reads_signed(target, tool, tmp_path):
    if not target.wine:
        pytest.skip("a Windows program's resource and Authenticode signature")
    exe = target.installer("dev-0.2.0")
    resource = PE(exe.read_bytes()).resource(RT_VERSION, 1)
    assert resource is not None, "no version resource"
    # VS_FIXEDFILEINFO after its signature: file and product version, 0.2.0.0.
    fixed = resource[resource.index(b"\xbd\x04\xef\xfe"):]
    assert fixed[8:24] == bytes.fromhex("02000000000000000200000000000000")
    text = resource.decode("utf-16-le", errors="replace")
    names = ("FileVersion", "ProductVersion", "ProductName", "OriginalFilename", "FileDescription")
    strings = {k: m.group(1) for k in names if (m := re.search(k + r"\x00+([^\x00]+)\x00", text))}
    assert {k: strings.get(k) for k in names[:4]} == {
        "FileVersion": "0.2.0", "ProductVersion": "0.2.0", "ProductName": "vesko",
        "OriginalFilename": "vesko-setup.exe"}
    assert strings.get("FileDescription")

    signed = authenticode_sign(exe, tmp_path)
    unsigned_lines = release(tool, "inspect", exe)[1].splitlines()
    code, out, err = release(tool, "inspect", signed, "--ca", tmp_path / "certificates" / "ca.pem")
    assert (code, err) == (0, "")
    assert out.splitlines() == [line.replace("authenticode unsigned", "authenticode signed by "
                                             "O=vesko test,CN=vesko test release, verified")
                                for line in unsigned_lines]


def authenticode_sign(exe, folder, name="signed.exe"):
    """The exe signed by a test code-signing certificate, as a release is."""
    certificates = folder / "certificates"
    if not certificates.exists():
        certificates.mkdir()
        make_certificates(certificates)
    out = folder / name
    subprocess.run(["osslsigncode", "sign", "-certs", "signer.pem", "-key", "signer.key", "-h", "sha256",
                    "-n", "vesko-setup", "-in", str(exe), "-out", str(out)], cwd=certificates, check=True,
                   capture_output=True)
    return out


# --- manifest -----------------------------------------------------------------------

URL = "https://downloads.vesko.invalid/vesko-setup-0.2.0.exe"


def test_manifest_reads_the_installer_and_signs_what_the_update_verifies(target, tool, tmp_path):
    installer = target.installer("dev-0.2.0")
    code, out, err = release(tool, "manifest", installer, "--url", URL, "--key", keys(target) / "release.pem",
                             "--unsigned-installer", "--first-release", cwd=tmp_path)
    assert (code, err) == (0, "")
    digest = hashlib.sha256(installer.read_bytes()).hexdigest()
    manifest = tmp_path / "latest.json"
    map_bytes = block_map(installer.read_bytes())
    assert (tmp_path / f"{installer.name}.blocks").read_bytes() == map_bytes
    assert json.loads(manifest.read_bytes()) == {"version": "0.2.0", "url": URL, "sha256": digest,
                                                 "blocks": link(URL + ".blocks", map_bytes)}
    signature = tmp_path / "latest.json.sig"
    der = tmp_path / "sig.der"
    der.write_bytes(base64.b64decode(signature.read_bytes(), validate=False))
    openssl("dgst", "-sha256", "-verify", keys(target) / "release.pub.pem", "-signature", der, manifest)
    assert out == (f"wrote latest.json: vesko 0.2.0, {installer.stat().st_size} bytes, sha256 {digest}\n"
                   f"wrote {installer.name}.blocks: the block map, {len(map_bytes)} bytes, to upload beside the "
                   "installer\n"
                   f"wrote latest.json.sig: signed by key {fingerprint(keys(target) / 'release.pub.pem')}\n")
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(
        ["latest.json", "latest.json.sig", "sig.der", f"{installer.name}.blocks"])


def test_manifest_without_a_key_writes_the_manifest_alone(target, tool, tmp_path):
    code, out, err = release(tool, "manifest", target.installer("dev"), "--url", URL, "-o", tmp_path / "c.json",
                             "--unsigned-installer", "--first-release")
    assert (code, err) == (0, "")
    assert json.loads((tmp_path / "c.json").read_bytes())["version"] == "0.1.0"
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(["c.json", f"{target.installer('dev').name}.blocks"])


def test_manifest_leaves_no_stale_signature_and_replaces_its_own_unfinished_files(target, tool, tmp_path):
    """An earlier run's .sig would not match a new unsigned manifest: refused,
    nothing written. A .new that a run left behind is the tool's own and
    does not block the next run."""
    if target.wine:
        pytest.skip("the tool's own checks, the same for both builds")
    stale = tmp_path / "latest.json.sig"
    stale.write_bytes(b"an earlier signature\n")
    args = ["manifest", target.installer("dev"), "--url", URL, "--unsigned-installer", "--first-release"]
    code, out, err = release(tool, *args, cwd=tmp_path)
    assert (code, out) == (1, "")
    assert err == error("latest.json.sig is there, and would not match the new manifest: sign with --key, or "
                        "remove it for a channel without signatures")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["latest.json.sig"]

    stale.unlink()
    (tmp_path / "latest.json.new").write_bytes(b"cut short")
    code, _, err = release(tool, *args, cwd=tmp_path)
    assert (code, err) == (0, "")
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(["latest.json", f"{target.installer('dev').name}.blocks"])
    assert json.loads((tmp_path / "latest.json").read_bytes())["version"] == "0.1.0"


@pytest.fixture(scope="module")
def other_keys(tmp_path_factory):
    folder = tmp_path_factory.mktemp("other-keys")
    openssl("ecparam", "-name", "secp384r1", "-genkey", "-noout", "-out", folder / "p384.pem")
    openssl("genpkey", "-algorithm", "ed25519", "-out", folder / "ed25519.pem")
    openssl("ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", folder / "stranger.pem")
    openssl("ec", "-in", folder / "stranger.pem", "-pubout", "-out", folder / "stranger.pub.pem")
    return folder


NOT_A_KEY = (" is not an ECDSA P-256 private key in PEM (sign with the private half of a release key that the "
             "installers carry)")


@pytest.mark.parametrize("args, message", [
    (["--url", "http://downloads.vesko.invalid/x.exe", "--unsigned-installer"],
     "the installer URL must be https (or plain http to 127.0.0.1 or localhost with a port), as every update "
     "checks: http://downloads.vesko.invalid/x.exe"),
    (["--url", URL], "{installer} has no Authenticode signature: sign it first, since the manifest's digest must be "
                     "of the signed file (--unsigned-installer for a test channel)"),
    (["--url", URL, "--unsigned-installer", "--key", "{keys}/p384.pem"], "{keys}/p384.pem" + NOT_A_KEY),
    (["--url", URL, "--unsigned-installer", "--key", "{keys}/ed25519.pem"], "{keys}/ed25519.pem" + NOT_A_KEY),
    (["--url", URL, "--unsigned-installer", "--key", "{keys}/stranger.pub.pem"], "{keys}/stranger.pub.pem" + NOT_A_KEY),
    (["--unsigned-installer"], "manifest needs --url, the URL the installer will be downloaded from"),
])
def test_manifest_refuses_a_release_mistake_and_writes_nothing(target, tool, tmp_path, other_keys, args, message):
    if target.wine:
        pytest.skip("the tool's own checks, the same for both builds")
    installer = target.installer("dev")
    args = [a.format(keys=other_keys) for a in args]
    code, out, err = release(tool, "manifest", installer, *args, "--first-release", cwd=tmp_path)
    assert (code, out, err) == (1, "", error(message.format(installer=installer, keys=other_keys)))
    assert list(tmp_path.iterdir()) == []


# --- check --------------------------------------------------------------------------

def sign(key_file, data):
    der = subprocess.run(["openssl", "dgst", "-sha256", "-sign", str(key_file)], input=data,
                         capture_output=True, check=True).stdout
    return base64.encodebytes(der)


class Release:
    """The 0.2.0 build served on a loopback channel with a signed manifest
    that `manifest` wrote; each case then spoils one thing."""

    def __init__(self, target, tool, channel, folder):
        self.target, self.tool, self.channel, self.folder = target, tool, channel, folder
        self.installer = target.installer("signed-0.2.0").read_bytes()
        self.channel.routes["/setup.exe"] = (200, self.installer, {})
        self.url = channel.url("/latest.json")
        self.temp = folder / "temp"
        self.temp.mkdir()
        code, _, err = release(tool, "manifest", target.installer("signed-0.2.0"), "--url", channel.url("/setup.exe"),
                               "--key", keys(target) / "release.pem", "--unsigned-installer", "--previous",
                               target.installer("signed"), "-o", folder / "latest.json")
        assert (code, err) == (0, ""), err
        self.map = (folder / f"{target.installer('signed-0.2.0').name}.blocks").read_bytes()
        self.channel.routes["/setup.exe.blocks"] = (200, self.map, {})
        self.serve((folder / "latest.json").read_bytes(), (folder / "latest.json.sig").read_bytes())

    def serve(self, manifest, signature):
        self.channel.routes["/latest.json"] = (200, manifest, {"Content-Type": "application/json"})
        if signature is None:
            self.channel.routes.pop("/latest.json.sig", None)
        else:
            self.channel.routes["/latest.json.sig"] = (200, signature, {})

    def serve_signed(self, manifest):
        self.serve(manifest, sign(keys(self.target) / "release.pem", manifest))

    def manifest(self, **changes):
        document = {"version": "0.2.0", "url": self.channel.url("/setup.exe"),
                    "sha256": hashlib.sha256(self.installer).hexdigest()}
        document.update(changes)
        return json.dumps({k: v for k, v in document.items() if v is not None}).encode()

    def check(self, *args, url=None):
        return release(self.tool, "check", url or self.url, "--keys-of", self.target.installer("signed"),
                       "--unsigned-installer", *args, tmp=self.temp)


@pytest.fixture
def served(target, tool, channel, tmp_path):
    if target.wine:
        pytest.skip("the channel is checked by the host tool; the Windows build's own updates are proven in "
                    "test_update*.py and the release road below")
    return Release(target, tool, channel, tmp_path)


def test_check_of_a_good_channel_names_what_it_offers(served):
    code, out, err = served.check()
    assert (code, err) == (0, "")
    blocks = (len(served.installer) + 8191) // 8192
    assert out.splitlines() == [f"manifest: vesko 0.2.0 at {served.channel.url('/setup.exe')}, signed by a release key",
                                f"block map: {blocks} blocks of 8192 bytes, matching the installer",
                                "the installer's server answers byte ranges (206 with the asked Content-Range)",
                                f"the channel offers vesko 0.2.0, {len(served.installer)} bytes"]
    assert served.channel.paths() == ["/latest.json", "/latest.json.sig", "/setup.exe", "/setup.exe.blocks",
                                      "/setup.exe"]
    middle = len(served.installer) // 2
    assert served.channel.ranges == [("/setup.exe", f"bytes={middle}-{middle + 15}")]
    assert list(served.temp.iterdir()) == [], "the download was not removed"


@pytest.mark.parametrize("spoil, line", [
    ("ranges", "the installer's server does not answer byte ranges (status 200, Content-Range none): updates will "
               "download whole"),
    ("map", "vesko-release: the block map at {map_url} is not the installer's (write it again with vesko-release "
            "manifest)"),
    ("link", "the manifest links no block map: updates will download whole"),
])
def test_check_tells_whether_updates_can_reuse_blocks(served, spoil, line):
    map_url = served.channel.url("/setup.exe.blocks")
    if spoil == "ranges":
        served.channel.serves_ranges = False
    elif spoil == "map":  # a map of another installer, linked rightly
        other = block_map(served.installer[:-1] + b"x")
        served.channel.routes["/setup.exe.blocks"] = (200, other, {})
        served.serve_signed(served.manifest(blocks=link(map_url, other)))
    else:
        served.serve_signed(served.manifest())
    code, out, err = served.check()
    if spoil == "map":
        assert (code, err) == (1, line.format(map_url=map_url) + "\n")
    else:
        assert (code, err) == (0, "")
        assert line in out.splitlines()
    assert list(served.temp.iterdir()) == [], "the download was not removed"


def test_check_with_the_public_key_file_or_no_key(served, target):
    code, out, err = release(served.tool, "check", served.url, "--key", keys(target) / "rotated.pub.pem",
                             "--unsigned-installer", tmp=served.temp)
    assert (code, err) == (0, "")
    served.serve(served.manifest(), None)
    code, out, err = release(served.tool, "check", served.url, "--unsigned-installer", tmp=served.temp)
    assert (code, err) == (0, ""), err
    assert "(no signature asked for)" in out


def other_digest(served):
    return hashlib.sha256(served.installer + b"unsigned").hexdigest()


# Each release mistake: how the channel is spoilt, and the words that name it.
MISTAKES = {
    "no signature file": (lambda s: s.serve(s.manifest(), None),
                          "reading the manifest's signature: {url}.sig: status code 404"),
    "a signature that is not base64": (lambda s: s.serve(s.manifest(), b"not base64!\n"),
                                       "the manifest's signature at {url}.sig " + NOT_BASE64_DER),
    "base64 of what is not DER": (lambda s: s.serve(s.manifest(), base64.encodebytes(b"\x30\x03abc")),
                                  "the manifest's signature at {url}.sig " + NOT_BASE64_DER),
    "signed by another key": (lambda s: s.serve(s.manifest(), sign(s.folder / "stranger.pem", s.manifest())),
                              "the manifest's signature at {url}.sig verifies with none of the keys {release}"),
    "a manifest that is not JSON": (lambda s: s.serve_signed(b"version: 0.2.0\n"),
                                    "Failed to read JSON: expected value at line 1 column 1"),
    "a member missing": (lambda s: s.serve_signed(s.manifest(sha256=None)), "the manifest has no sha256"),
    "a member not a string": (lambda s: s.serve_signed(s.manifest(version=2)), "the manifest has no version"),
    "an installer URL the rule refuses": (
        lambda s: s.serve_signed(s.manifest(url="http://downloads.vesko.invalid/setup.exe")),
        "the installer URL must be https: http://downloads.vesko.invalid/setup.exe"),
    "a digest with a prefix": (lambda s: s.serve_signed(s.manifest(sha256="sha256:" + "a" * 64)),
                               "the manifest's sha256 is not 64 hexadecimal digits alone (no prefix, no blanks, no "
                               "file name): \"sha256:" + "a" * 64 + "\""),
    "a sha256sum line": (lambda s: s.serve_signed(s.manifest(sha256="a" * 64 + "  vesko-setup.exe")),
                         "the manifest's sha256 is not 64 hexadecimal digits alone (no prefix, no blanks, no "
                         "file name): \"" + "a" * 64 + "  vesko-setup.exe\""),
    "the digest of other bytes": (lambda s: s.serve_signed(s.manifest(sha256=other_digest(s))),
                                  "the installer's SHA-256 does not match the manifest: the file at {setup} has "
                                  "{digest}, the manifest says {other}"),
    "a version other than the installer's": (
        lambda s: s.serve_signed(s.manifest(version="0.3.0")),
        "the installer at {setup} is vesko 0.2.0 but the manifest says 0.3.0: every update would install it again"),
}


@pytest.mark.parametrize("mistake", MISTAKES)
def test_check_names_each_release_mistake(served, other_keys, mistake):
    shutil.copyfile(other_keys / "stranger.pem", served.folder / "stranger.pem")
    spoil, message = MISTAKES[mistake]
    spoil(served)
    code, out, err = served.check()
    assert (code, err) == (1, error(message.format(
        url=served.url, setup=served.channel.url("/setup.exe"), digest=hashlib.sha256(served.installer).hexdigest(),
        other=other_digest(served), release=fingerprint(keys(served.target) / "release.pub.pem")))), out
    assert list(served.temp.iterdir()) == []
    if "digest" in mistake and "other bytes" not in mistake:
        assert "/setup.exe" not in served.channel.paths(), "a malformed digest is caught before the download"


def test_check_refuses_an_unsigned_installer_and_a_plain_http_channel(served):
    code, out, err = release(served.tool, "check", served.url, "--keys-of", served.target.installer("signed"),
                             tmp=served.temp)
    assert (code, err) == (1, error(f"the installer at {served.channel.url('/setup.exe')} has no Authenticode "
                                    "signature (--unsigned-installer for a test channel)"))
    assert served.check(url="http://downloads.vesko.invalid/latest.json")[::2] == (
        1, error("the update channel must be https: http://downloads.vesko.invalid/latest.json"))


def test_check_over_tls_trusts_the_ca_given_and_names_the_certificate_otherwise(served, tmp_path):
    context, ca = _server_context(tmp_path / "tls", with_ca=True)
    server = Channel(tls_context=context)
    try:
        server.routes = served.channel.routes
        url = server.url("/latest.json")
        # The manifest names the plain loopback installer URL; only the channel is over TLS.
        code, out, err = served.check(url=url)
        assert code == 1 and err.startswith(error(f"reading the update channel: {url}: ")[:-1]), err
        assert "certificate" in err
        code, out, err = served.check("--ca", ca, url=url)
        assert (code, err) == (0, ""), err
    finally:
        server.close()


def test_a_built_in_channel_that_the_update_refuses_stops_the_build(target, tmp_path):
    if target.wine:
        pytest.skip("the build's own step, the same for both targets")
    result = subprocess.run(["cmake", "-S", str(ROOT), "-B", str(tmp_path / "build"), "-DBUILD_TESTING=OFF",
                             "-DVESKO_UPDATE_URL=http://downloads.vesko.invalid/latest.json"],
                            capture_output=True, text=True)
    assert result.returncode != 0
    assert ("VESKO_UPDATE_URL: the update channel must be https (or plain http to 127.0.0.1 or localhost with a "
            "port), as every update checks: http://downloads.vesko.invalid/latest.json") in " ".join(result.stderr.split())


# --- the whole road -----------------------------------------------------------------

def test_a_release_published_with_the_tool_updates_an_installed_copy(target, tool, setup, channel, tmp_path):
    """0.1.0 and 0.2.0 built with the release key and Authenticode-signed;
    the manifest written and signed from the signed 0.2.0, the channel
    checked as an installed 0.1.0 would, then the installed 0.1.0 updates
    itself from that channel."""
    if not target.wine:
        pytest.skip("Authenticode signing and the Windows update: the Windows build under Wine")
    signed_old = authenticode_sign(target.installer("release-0.1.0"), tmp_path, "vesko-setup-0.1.0.exe")
    signed_new = authenticode_sign(target.installer("release-0.2.0"), tmp_path, "vesko-setup-0.2.0.exe")
    site = tmp_path / "site"
    site.mkdir()
    ca = tmp_path / "certificates" / "ca.pem"
    code, out, err = release(tool, "manifest", signed_new, "--url", channel.url("/vesko-setup-0.2.0.exe"),
                             "--key", keys(target) / "release.pem", "--previous", signed_old, "--ca", ca, cwd=site)
    assert (code, err) == (0, "")
    new_bytes = signed_new.read_bytes()
    channel.routes["/vesko-setup-0.2.0.exe"] = (200, new_bytes, {})
    for name in ("latest.json", "latest.json.sig", "vesko-setup-0.2.0.exe.blocks"):
        channel.routes["/" + name] = (200, (site / name).read_bytes(), {})
    url = channel.url("/latest.json")
    checked = tmp_path / "check-temp"
    checked.mkdir()
    code, out, err = release(tool, "check", url, "--keys-of", signed_old, "--ca", ca, tmp=checked)
    assert (code, err) == (0, "")
    assert out.endswith(f"the channel offers vesko 0.2.0, {len(new_bytes)} bytes\n")

    code, out, err = setup.run(signed_old, ["install"])
    assert (code, err) == (0, b""), out + err
    folder = setup.localappdata / "Programs" / "vesko"
    # The PowerShell stand-in hashes the downloaded file itself.
    code, out, err = setup.run(folder / "vesko-setup.exe", ["update", "--url", url])
    assert (code, err) == (0, b""), out + err
    assert out.startswith(b"vesko 0.2.0 is available (installed: 0.1.0)\nchecked; installing\n")
    assert (folder / "VERSION").read_text() == "0.2.0"
    assert (folder / "vesko-setup.exe").read_bytes() == new_bytes
    # The update took what the installed 0.1.0 holds: its installer was only
    # asked for by ranges, and for less than the whole.
    ranged = [asked for path, asked in channel.ranges if path == "/vesko-setup-0.2.0.exe"]
    assert ranged and len(ranged) == channel.paths().count("/vesko-setup-0.2.0.exe") - 1  # the check's download
    fetched = sum(int(b) - int(a) + 1 for a, b in (r.removeprefix("bytes=").split("-") for r in ranged))
    assert fetched < len(new_bytes) // 2
