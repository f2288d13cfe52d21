"""What a hostile or careless channel cannot do: turn the https rule into
plain http to another host, exhaust memory with a manifest, or put control
characters into the download's file name."""

import pytest

from harness import error_line, temp_entries, update_error_line
from test_faults import server  # noqa: F401 (fixture)
from test_update import AVAILABLE, channel, installed, release  # noqa: F401 (fixtures)


class EndlessReply:
    """A reply (for RawServer) of 200, `prefix`, then `chunk` over and over
    until the client goes away (or `limit` bytes, so a test that fails still
    ends), counting what it sent."""

    def __init__(self, prefix, chunk, limit=256 * 1024 * 1024):
        self.prefix, self.chunk, self.limit = prefix, chunk, limit
        self.sent = 0

    def __call__(self, conn):
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n")
        conn.sendall(self.prefix)
        self.sent += len(self.prefix)
        while self.sent < self.limit:
            conn.sendall(self.chunk)
            self.sent += len(self.chunk)


# --- the https rule: user info never passes, and is never shown -----------------

def _bad_urls(port):
    """Each URL with user info, and how a message shows it."""
    return [
        (f"http://127.0.0.1:1@127.0.0.1:{port}/x", f"http://***@127.0.0.1:{port}/x"),
        (f"http://localhost:9@127.0.0.1:{port}/x", f"http://***@127.0.0.1:{port}/x"),
        (f"https://user@127.0.0.1:{port}/x", f"https://***@127.0.0.1:{port}/x"),
        (f"https://user:s3cr/et@127.0.0.1:{port}/x", f"https://***@127.0.0.1:{port}/x"),
    ]


@pytest.mark.parametrize("role", ["channel", "redirect", "installer"])
@pytest.mark.parametrize("which", range(4))
def test_user_info_is_refused_wherever_a_url_is_taken(setup, channel, release, role, which):
    bad, shown = _bad_urls(channel.port)[which]
    url = channel.url("/latest.json")
    if role == "channel":
        expected = (1, b"", update_error_line("the update channel must not carry user info: " + shown))
        result = setup.run("empty", ["update", "--url", bad])
    elif role == "redirect":
        channel.routes["/latest.json"] = (302, b"", {"Location": bad})
        expected = (1, b"", update_error_line(f"reading the update channel: {url}: refusing the redirect to {shown}"
                                              " (user info is not allowed)"))
        result = setup.run("empty", ["update", "--url", url])
    else:
        channel.manifest("0.2.0", bad, release)
        expected = (1, AVAILABLE, update_error_line("the installer URL must not carry user info: " + shown))
        result = setup.run("empty", ["update", "--url", url])
    assert result == expected
    assert "/x" not in channel.paths()
    assert setup.calls() == []


# --- no manifest can exhaust memory -------------------------------------------------

ENDLESS = {
    "nested brackets": (b"", b"[" * 65536, "Failed to read JSON: nested more than 64 deep at line 1 column 65"),
    "nested objects": (b"\n", b'{"a": ' * 8192, "Failed to read JSON: nested more than 64 deep at line 2 column 385"),
    "a string in a member": (b'{"version": "', b"a" * 65536, "the manifest is larger than 1 MiB"),
    "white space after the value": (b'{"version": "0.2.0", "url": "u", "sha256": "s"}', b" " * 65536,
                                    "the manifest is larger than 1 MiB"),
}


@pytest.mark.parametrize("variant", ["empty", "signed"])
@pytest.mark.parametrize("case", ENDLESS)
def test_an_endless_manifest_ends_with_its_line(setup, server, variant, case):
    prefix, chunk, message = ENDLESS[case]
    if variant == "signed":
        message = "the manifest is larger than 64 KiB"  # a signed manifest is read whole first
    reply = server.routes["/latest.json"] = EndlessReply(prefix, chunk)
    installed(setup, "0.1.0")
    result = setup.run(variant, ["update", "--check", "--url", server.url("/latest.json")])
    assert result == (1, b"", error_line(message))
    # The program stopped reading long before the server's limit: what was
    # sent beyond the limit sat in socket buffers.
    assert reply.sent < 64 * 1024 * 1024


# --- the version becomes a file name --------------------------------------------------

@pytest.mark.parametrize("json_text, shown", [
    ("0.2.0\\u0000", "0.2.0\\u0000"),
    ("0.2.0\\u001b[2J", "0.2.0\\u001B[2J"),
    ("0.2.0\\t", "0.2.0\\u0009"),
    ("0.2.0\\u0085", "0.2.0\\u0085"),
])
def test_control_characters_in_the_version_are_refused_before_the_download(setup, channel, release, json_text,
                                                                              shown):
    channel.manifest(json_text, channel.url("/setup.exe"), release)
    # The line that names the version shows it escaped as the error line does.
    assert setup.run("empty", ["update", "--url", channel.url("/latest.json")]) == (
        1, b"vesko " + shown.encode() + b" is available (installed: 0.1.0)\n",
        update_error_line(f"the release version {shown} cannot be part of a file name"))
    assert "/setup.exe" not in channel.paths()
    assert temp_entries(setup.temp) == []
    assert setup.calls() == []


# --- members the program ignores ------------------------------------------------------

def test_a_number_out_of_range_in_an_ignored_member_is_accepted(setup, channel, release):
    body = (f'{{"n": 1e999999, "m": [-1e400, {"1" * 400}], "version": "0.2.0", '
            f'"url": "{channel.url("/setup.exe")}", "sha256": "{release}"}}').encode()
    channel.routes["/latest.json"] = (200, body, {})
    assert setup.run("empty", ["update", "--check", "--url", channel.url("/latest.json")]) == (0, AVAILABLE, b"")
