"""An update that reuses the installed copy: the block map beside the
installer, the running copy's own blocks taken, only the rest fetched by
byte ranges; and every way that road fails ends in the whole download (or
the usual refusal) with one line, the old release untouched."""
import hashlib
import json
import time

import pytest

from block_maps import block_map, link
from test_update import (AVAILABLE, channel, download_path, install_dir, installed,  # noqa: F401 (fixtures)
                         update)

INSTALLER = "/vesko-setup-0.2.0.exe"
WHOLE = "downloading the whole installer: "


# How long the map's body takes to arrive. The update weighs the server's
# rate, as the map shows it, against its scan of the installed copy: at this
# pace the whole installer would take minutes, which leaves every scan ample
# room, so the road by blocks is always taken here.
MAP_PAUSE = 1.0


def paced(body):
    """A route that sends `body` in two halves, MAP_PAUSE apart."""
    def route(handler):
        handler.send_response(200)
        handler.send_header("Content-Length", str(len(body)))
        handler.send_header("Connection", "close")
        handler.end_headers()
        handler.wfile.write(body[:len(body) // 2])
        handler.wfile.flush()
        time.sleep(MAP_PAUSE)
        handler.wfile.write(body[len(body) // 2:])
    return route


def serve(channel, data, map_bytes=None, linked_map=None, map_path=INSTALLER + ".blocks"):
    """The installer at INSTALLER, its map at `map_path` (sent slowly, see
    MAP_PAUSE), and a manifest whose blocks member links `linked_map` (the
    map served, unless told)."""
    map_bytes = block_map(data) if map_bytes is None else map_bytes
    linked_map = map_bytes if linked_map is None else linked_map
    channel.routes[INSTALLER] = (200, data, {})
    channel.routes[map_path] = paced(map_bytes)
    document = {"version": "0.2.0", "url": channel.url(INSTALLER), "sha256": hashlib.sha256(data).hexdigest(),
                "blocks": link(channel.url(INSTALLER + ".blocks"), linked_map)}
    channel.routes["/latest.json"] = (200, json.dumps(document).encode(), {})


CHANGED = 100  # bytes of the new release's payload that the installed copy lacks


@pytest.fixture
def new_build(setup):
    return setup.target.installer("dev-0.2.0").read_bytes()


@pytest.fixture
def installed_copy(setup, new_build):
    """An install of 0.1.0 whose own vesko-setup.exe differs from the new
    release's installer in CHANGED bytes in the middle of its payload, and
    nowhere else: the stretch an update must fetch. (Two builds of different
    versions differ in more places, and by how much depends on the
    compiler's options.) Returns the copy and the stretch."""
    assert setup.run("dev", ["install", "--quiet"])[0] == 0
    assert (install_dir(setup) / "VERSION").read_text() == "0.1.0"
    payload = (setup.target.build_dir / "dev-product.payload").read_bytes()
    start = new_build.find(payload[:64])
    assert start > 0 and new_build[start:start + len(payload)] == payload
    first = start + len(payload) // 2
    seed = bytearray(new_build)
    for i in range(first, first + CHANGED):
        seed[i] ^= 0x5A
    copy = install_dir(setup) / "vesko-setup.exe"
    copy.write_bytes(bytes(seed))
    return copy, (first, first + CHANGED - 1)


def blocks_around(stretch, size, block=8192):
    first, last = stretch
    return first // block * block, min((last // block + 1) * block, size) - 1


def test_an_update_fetches_only_what_the_installed_copy_lacks(setup, channel, installed_copy, new_build):
    copy, changed = installed_copy
    serve(channel, new_build)
    code, out, err = setup.run(copy, ["update", "--url", channel.url("/latest.json")])
    assert (code, err) == (0, b""), out + err
    assert out.startswith(AVAILABLE + b"checked; installing\n"), out
    # One range, of the blocks around the changed bytes; no whole download.
    first, last = blocks_around(changed, len(new_build))
    assert channel.ranges == [(INSTALLER, f"bytes={first}-{last}")]
    assert channel.paths() == ["/latest.json", INSTALLER + ".blocks", INSTALLER]
    # The same file as a whole download, and so the same install.
    assert (install_dir(setup) / "VERSION").read_text() == "0.2.0"
    assert (install_dir(setup) / "vesko-setup.exe").read_bytes() == new_build
    assert not download_path(setup).exists()


def damaged(map_bytes):
    return map_bytes[:-1]


CASES = [
    ("the server ignores Range", "the server does not send byte ranges"),
    ("no map", "reading the block map: {map_url}: status code 404"),
    ("a damaged map", "the block map is damaged (its length does not fit the block count)"),
    ("a map that is not the linked one", "the block map's SHA-256 does not match the manifest"),
    ("a map of another file", "what was put together from blocks does not match the manifest"),
    ("a block that arrives wrong", "a block from the server does not match the block map"),
]


@pytest.mark.parametrize("case, reason", CASES, ids=[case for case, _ in CASES])
def test_every_failure_of_the_block_road_downloads_whole(setup, channel, installed_copy, new_build, case, reason):
    copy, _ = installed_copy
    good_map = block_map(new_build)
    if case == "the server ignores Range":
        serve(channel, new_build)
        channel.serves_ranges = False
    elif case == "no map":
        serve(channel, new_build, map_path="/elsewhere.blocks")
    elif case == "a damaged map":
        serve(channel, new_build, map_bytes=damaged(good_map))
    elif case == "a block that arrives wrong":
        serve(channel, new_build)
        channel.damages_ranges = True
    elif case == "a map that is not the linked one":
        other = good_map[:-1] + bytes([good_map[-1] ^ 1])  # the same size
        serve(channel, new_build, map_bytes=good_map, linked_map=other)
    else:  # well formed and linked rightly, but of the installed copy: nothing is fetched
        serve(channel, new_build, map_bytes=block_map(copy.read_bytes()))
    code, out, err = setup.run(copy, ["update", "--url", channel.url("/latest.json")])
    assert (code, err) == (0, b""), out + err
    line = WHOLE + reason.format(map_url=channel.url(INSTALLER + ".blocks"))
    assert out.startswith(AVAILABLE + line.encode() + b"\nchecked; installing\n"), out
    assert channel.requests[-1][0] == INSTALLER  # the whole download, last
    assert (install_dir(setup) / "VERSION").read_text() == "0.2.0"
    assert (install_dir(setup) / "vesko-setup.exe").read_bytes() == new_build


def test_a_release_that_changed_almost_whole_is_downloaded_whole(setup, channel, installed_copy):
    """The new installer is the stand-in installer, nothing like the
    installed copy: fetching by blocks would cost more than the whole."""
    copy, _ = installed_copy
    serve(channel, setup.target.next_release("dev"))
    code, out, err = setup.run(copy, ["update", "--url", channel.url("/latest.json")])
    assert (code, err) == (0, b""), out + err
    assert out.startswith(AVAILABLE + (WHOLE + "more than 70 % of it has changed\nchecked; installing\n").encode())
    assert channel.ranges == []
    assert [call["program"] for call in setup.calls()][-1] == "vesko-setup-0.2.0"
