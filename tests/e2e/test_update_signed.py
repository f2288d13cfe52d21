"""The signed update channel: installers built with release keys (made by
openssl when the build tree was configured, see tests/CMakeLists.txt) update
only to a manifest whose signature, fetched from beside it, verifies."""
import base64
import hashlib
import subprocess
import sys
from pathlib import Path

import pytest

from harness import error_line, temp_entries, update_error_line
from test_update import (AVAILABLE, channel, download_path, fixed_channel, install_dir,  # noqa: F401 (fixtures)
                         installed)

NOT_SIGNED = "the update channel's manifest is not signed by a vesko release key"
CHANNEL_PATH = "/download/vesko/latest.json"
KEYS_OFF = ("the new installer would turn off signed updates (it carries none of this copy's release keys); "
            "nothing was installed")

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "cmake"))
from embed_update_keys import points  # noqa: E402


def key(target, name):
    return target.build_dir / "test-keys" / f"{name}.pem"


def sign(key_file, data):
    """What a release engineer runs: openssl dgst -sha256 -sign KEY FILE | base64."""
    der = subprocess.run(["openssl", "dgst", "-sha256", "-sign", str(key_file)], input=data,
                         capture_output=True, check=True).stdout
    return base64.encodebytes(der)


def der_of(signature_text):
    return base64.b64decode(signature_text)


@pytest.fixture(scope="session")
def stranger_key(tmp_path_factory):
    """A P-256 key that no installer embeds."""
    path = tmp_path_factory.mktemp("stranger") / "stranger.pem"
    subprocess.run(["openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", str(path)], check=True)
    return path


def manifest_bytes(channel, digest, version="0.2.0"):
    return (f'{{"version": "{version}", "url": "{channel.url("/setup.exe")}", '
            f'"sha256": "{digest}"}}\n').encode()


def serve(channel, body, signature, path="/latest.json"):
    channel.routes[path] = (200, body, {"Content-Type": "application/json"})
    if signature is not None:
        channel.routes[path + ".sig"] = (200, signature, {})


def key_points(key_files):
    """The public keys' points in hexadecimal, as a build record lists them."""
    found = []
    for key_file in key_files:
        public = subprocess.run(["openssl", "ec", "-in", str(key_file), "-pubout"], capture_output=True,
                                check=True).stdout.decode()
        found += [point.hex() for point in points(public, str(key_file))]
    return found


def serve_installer(channel, data):
    channel.routes["/setup.exe"] = (200, data, {})
    return hashlib.sha256(data).hexdigest()


@pytest.fixture
def new_release(setup, channel):
    """The double carrying the release key as the newer release's installer,
    and its digest."""
    installed(setup, "0.1.0")
    data = setup.target.next_release("signed", keys=key_points([key(setup.target, "release")]))
    return serve_installer(channel, data)


def test_a_signed_manifest_updates(setup, channel, new_release):
    body = manifest_bytes(channel, new_release)
    serve(channel, body, sign(key(setup.target, "release"), body))
    code, out, err = setup.run("signed", ["update", "--url", channel.url("/latest.json")])
    assert (code, out, err) == (0, AVAILABLE + b"checked; installing\n", b"")
    assert [c["program"] for c in setup.calls()] == ["powershell", "vesko-setup-0.2.0"]
    # The signature comes right after the manifest, with the same user agent, before any download.
    assert channel.requests == [("/latest.json", "vesko-setup"), ("/latest.json.sig", "vesko-setup"),
                                ("/setup.exe", "vesko-setup")]
    assert not download_path(setup).exists()


# Each: what is served as (manifest, signature) from the signed manifest and a
# good signature of it, and the line.
FAILURES = {
    "no signature (404)": (lambda body, sig, s: (body, None),
                           "reading the manifest's signature: {url}.sig: status code 404"),
    "a signature of other bytes": (lambda body, sig, s: (body, sign(s.release, body + b" ")), NOT_SIGNED),
    "the manifest changed by one byte after signing": (
        lambda body, sig, s: (body.replace(b"0.2.0", b"0.3.0"), sig), NOT_SIGNED),
    "a signature by a key not embedded": (lambda body, sig, s: (body, sign(s.stranger, body)), NOT_SIGNED),
    "an empty signature": (lambda body, sig, s: (body, b""), NOT_SIGNED),
    "white space only": (lambda body, sig, s: (body, b" \r\n"), NOT_SIGNED),
    "text that is not base64": (lambda body, sig, s: (body, b"not a signature\n"), NOT_SIGNED),
    "the DER signature with a trailing byte": (
        lambda body, sig, s: (body, base64.encodebytes(der_of(sig) + b"\0")), NOT_SIGNED),
    "the signature's raw DER bytes": (lambda body, sig, s: (body, der_of(sig)), NOT_SIGNED),
    "a manifest over 64 KiB, signed": (
        lambda body, sig, s: (body + b" " * 65536, sign(s.release, body + b" " * 65536)),
        "the manifest is larger than 64 KiB"),
    "a signature redirected to plain http": (
        lambda body, sig, s: (body, (302, b"", {"Location": "http://downloads.vesko.invalid/latest.json.sig"})),
        "reading the manifest's signature: {url}.sig: refusing the redirect to "
        "http://downloads.vesko.invalid/latest.json.sig (only https is allowed)"),
}


class Keys:
    def __init__(self, target, stranger):
        self.release = key(target, "release")
        self.stranger = stranger


@pytest.mark.parametrize("case", FAILURES)
def test_anything_but_a_good_signature_fails_before_any_download(setup, channel, new_release, stranger_key, case):
    make, message = FAILURES[case]
    good = manifest_bytes(channel, new_release)
    body, signature = make(good, sign(key(setup.target, "release"), good), Keys(setup.target, stranger_key))
    channel.routes["/latest.json"] = (200, body, {})
    if isinstance(signature, tuple):
        channel.routes["/latest.json.sig"] = signature
    elif signature is not None:
        channel.routes["/latest.json.sig"] = (200, signature, {})
    url = channel.url("/latest.json")
    assert setup.run("signed", ["update", "--url", url]) == (
        1, b"", update_error_line(message.format(url=url)))
    assert "/setup.exe" not in channel.paths()
    assert setup.calls() == []
    assert temp_entries(setup.temp) == []
    # Over 64 KiB, the manifest alone is read: no signature is asked for.
    if "64 KiB" in message:
        assert channel.paths() == ["/latest.json"]
    # A signature that is read and refused is read again once, with the
    # manifest, before the update gives up; a missing one is not.
    if message == NOT_SIGNED:
        assert channel.paths() == ["/latest.json", "/latest.json.sig"] * 2


def test_a_signature_replaced_a_moment_after_its_manifest_is_read_again(setup, channel, new_release):
    """A publisher's two uploads: the new manifest is there, its signature not
    yet (the first request of it gets the old one). The update reads both
    again after a pause and goes on."""
    old = manifest_bytes(channel, new_release, version="0.1.5")
    new = manifest_bytes(channel, new_release)
    signatures = [sign(key(setup.target, "release"), old), sign(key(setup.target, "release"), new)]
    served = []

    def signature(handler):
        body = signatures[min(len(served), 1)]
        served.append(body)
        handler.send_response(200)
        handler.send_header("Content-Length", str(len(body)))
        handler.send_header("Connection", "close")
        handler.end_headers()
        handler.wfile.write(body)

    channel.routes["/latest.json"] = (200, new, {})
    channel.routes["/latest.json.sig"] = signature
    code, out, err = setup.run("signed", ["update", "--url", channel.url("/latest.json")])
    assert (code, out, err) == (0, AVAILABLE + b"checked; installing\n", b"")
    assert channel.paths() == ["/latest.json", "/latest.json.sig", "/latest.json", "/latest.json.sig", "/setup.exe"]
    assert served == signatures


@pytest.mark.parametrize("signer", ["release", "newer"])
def test_a_build_with_two_keys_takes_a_signature_by_either(setup, channel, new_release, signer):
    body = manifest_bytes(channel, new_release)
    serve(channel, body, sign(key(setup.target, signer), body))
    assert setup.run("signed-rotated", ["update", "--check", "--url", channel.url("/latest.json")]) == (
        0, AVAILABLE, b"")


def test_the_signature_is_beside_the_manifest_before_its_query(setup, channel, new_release):
    body = manifest_bytes(channel, new_release)
    serve(channel, body, sign(key(setup.target, "release"), body))
    # The test server routes on the whole path: the query must be kept on both.
    channel.routes["/latest.json?channel=beta"] = channel.routes.pop("/latest.json")
    channel.routes["/latest.json.sig?channel=beta"] = channel.routes.pop("/latest.json.sig")
    assert setup.run("signed", ["update", "--check", "--url", channel.url("/latest.json?channel=beta")]) == (
        0, AVAILABLE, b"")
    assert channel.paths() == ["/latest.json?channel=beta", "/latest.json.sig?channel=beta"]


def test_every_channel_source_is_held_to_the_key(setup, channel, fixed_channel, new_release):
    """A manifest without a signature from --url, VESKO_UPDATE_URL, update.json
    and the built-in channel alike: pointing elsewhere bypasses nothing."""
    for path in ("/option.json", "/env.json", "/file.json"):
        serve(channel, manifest_bytes(channel, new_release), None, path)
    serve(fixed_channel, manifest_bytes(channel, new_release), None, CHANNEL_PATH)
    config = install_dir(setup) / "update.json"
    sources = [
        (["--url", channel.url("/option.json")], {}, channel.url("/option.json")),
        ([], {"VESKO_UPDATE_URL": channel.url("/env.json")}, channel.url("/env.json")),
        ([], {}, channel.url("/file.json")),
        ([], {}, fixed_channel.url(CHANNEL_PATH)),
    ]
    for args, env, url in sources:
        if url.endswith("/file.json"):
            config.write_text(f'{{"url": "{url}"}}')
        elif config.exists():
            config.unlink()
        assert setup.run("signed", ["update", "--check", *args], env=env) == (
            1, b"", error_line(f"reading the manifest's signature: {url}.sig: status code 404")), url
    assert "/setup.exe" not in channel.paths()


def test_a_build_without_a_key_asks_for_no_signature(setup, channel, new_release):
    body = manifest_bytes(channel, new_release)
    serve(channel, body, b"ignored")
    assert setup.run("empty", ["update", "--check", "--url", channel.url("/latest.json")]) == (0, AVAILABLE, b"")
    assert channel.paths() == ["/latest.json"]


# Each: the release keys the new installer's build record lists (None: it
# carries no record at all), and whether the "signed" copy starts it.
NEW_INSTALLER_KEYS = {
    "the same key": (["release"], True),
    "a newer key beside the same one": (["newer", "release"], True),
    "no key": ([], False),
    "only another key": (["newer"], False),
    "no build record": (None, False),
}


@pytest.mark.parametrize("case", NEW_INSTALLER_KEYS)
def test_an_installer_without_the_copys_keys_is_never_started(setup, channel, case):
    names, started = NEW_INSTALLER_KEYS[case]
    installed(setup, "0.1.0")
    data = setup.target.double.read_bytes()
    if names is not None:
        data = setup.target.next_release("signed", keys=key_points([key(setup.target, name) for name in names]))
    body = manifest_bytes(channel, serve_installer(channel, data))
    serve(channel, body, sign(key(setup.target, "release"), body))
    code, out, err = setup.run("signed", ["update", "--url", channel.url("/latest.json")])
    if started:
        assert (code, out, err) == (0, AVAILABLE + b"checked; installing\n", b"")
        assert [c["program"] for c in setup.calls()] == ["powershell", "vesko-setup-0.2.0"]
    else:
        assert (code, out, err) == (1, AVAILABLE, error_line(KEYS_OFF))
        # The digest was checked first; the installer never ran.
        assert [c["program"] for c in setup.calls()] == ["powershell"]
    assert not download_path(setup).exists()
    assert (install_dir(setup) / "VERSION").read_bytes() == b"0.1.0"


def test_a_copy_without_keys_starts_an_installer_without_any(setup, channel):
    installed(setup, "0.1.0")
    body = manifest_bytes(channel, serve_installer(channel, setup.target.next_release("empty")))
    serve(channel, body, None)
    assert setup.run("empty", ["update", "--url", channel.url("/latest.json")]) == (
        0, AVAILABLE + b"checked; installing\n", b"")
    assert [c["program"] for c in setup.calls()] == ["powershell", "vesko-setup-0.2.0"]
