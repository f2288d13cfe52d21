"""Redirects and fragments on the update's way, followed alike by both
builds: a Location is taken relative to the URL that answered (dot segments
resolved), and a fragment is never sent."""
import hashlib

import pytest

from test_update import AVAILABLE, channel, installed, update  # noqa: F401 (fixture)


@pytest.mark.parametrize("location, served", [
    ("../c/x.exe", "/a/c/x.exe"),
    ("./x.exe?v=1#top", "/a/b/x.exe?v=1"),
    ("/a/./b/../c/x.exe", "/a/c/x.exe"),
    ("//127.0.0.1:{port}/a/b/../c/x.exe", "/a/c/x.exe"),
])
def test_a_relative_redirect_of_the_installer_is_resolved_alike(setup, channel, location, served):
    installed(setup, "0.1.0")
    data = setup.target.next_release("empty")
    channel.routes["/a/b/setup.exe"] = (302, b"", {"Location": location.format(port=channel.port)})
    channel.routes[served] = (200, data, {})
    channel.manifest("0.2.0", channel.url("/a/b/setup.exe"), hashlib.sha256(data).hexdigest())
    assert update(setup, ["--url", channel.url("/latest.json")]) == (0, AVAILABLE + b"checked; installing\n", b"")
    assert channel.paths() == ["/latest.json", "/a/b/setup.exe", served]


def test_the_channel_follows_a_relative_redirect_and_sends_no_fragment(setup, channel):
    installed(setup, "0.2.0")
    channel.routes["/a/b/latest.json"] = (301, b"", {"Location": "../c/latest.json#x"})
    channel.manifest("0.2.0", channel.url("/setup.exe"), "00", path="/a/c/latest.json")
    assert update(setup, ["--check", "--url", channel.url("/a/b/latest.json#top")]) == (
        0, b"vesko 0.2.0 is the newest (0.2.0 on the channel)\n", b"")
    assert channel.paths() == ["/a/b/latest.json", "/a/c/latest.json"]
