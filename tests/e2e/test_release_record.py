"""Each release records the names it placed (vesko-release.txt), and the next
release, an update and the uninstall remove exactly those: a user's files
that look like vesko's (wheels with its prefixes, a folder in bin that a
changed receipt names) survive every road; nothing of the old release stays
after it."""
import time

import pytest

from test_uninstall import PENDING, wait_until_gone
from test_update import Channel

RECORD = "vesko-release.txt"
USERS = {
    "wheels/tarnwick-9.9-py3-none-any.whl": b"the user's tarnwick",
    "wheels/vesko_search-9.9-py3-none-any.whl": b"the user's search wheel",
    "bin/mydata/notes.txt": b"the user's notes",
    "bin/mine.cmd": b"@echo the user's",
}


def install_root(setup):
    return setup.localappdata / "Programs" / "vesko"


def files_under(root):
    return {str(p.relative_to(root)).replace("\\", "/"): p.read_bytes() for p in sorted(root.rglob("*")) if p.is_file()}


def name_in_receipt(root, name):
    """Adds `name` in bin to uv's receipt, as uv lists its commands there."""
    receipt = root / "python" / "tools" / "vesko-search" / "uv-receipt.toml"
    text = receipt.read_text()
    line = next(line for line in text.splitlines() if "install-path" in line)
    command = line.split('install-path = "')[1].split('"')[0]
    extra = line.replace(command, command.rsplit("/", 1)[0] + "/" + name)
    receipt.write_text(text.replace(line, line + "\n" + extra))


def record_of(root):
    return (root / RECORD).read_text().splitlines()


def install_over(setup, root):
    assert setup.run("dev-next", ["install", "--quiet"]) == (0, b"", b"")
    assert (root / "VERSION").read_bytes() == b"0.2.0"


def update(setup, root):
    channel = Channel()
    try:
        channel.serve_installer(setup.target.installer("dev-0.2.0").read_bytes(), path="/vesko-setup-0.2.0.exe")
        code, out, err = setup.run(root / "vesko-setup.exe", ["update", "--quiet", "--url", channel.url("/latest.json")])
        assert (code, err) == (0, b""), out + err
    finally:
        channel.close()
    assert (root / "VERSION").read_bytes() == b"0.2.0"


def uninstall(setup, root):
    assert setup.run(root / "vesko-setup.exe", ["uninstall", "--quiet"], output_files=True) == (0, b"", b"")
    assert wait_until_gone(root / PENDING)


@pytest.mark.parametrize("road", [install_over, update, uninstall], ids=lambda road: road.__name__)
def test_the_users_files_that_look_like_veskos_survive_every_road(setup, road):
    root = install_root(setup)
    assert setup.run("dev", ["install", "--quiet"]) == (0, b"", b"")
    old_wheels = sorted(p.name for p in (root / "wheels").iterdir())
    command = setup.target.tool_command()
    record = record_of(root)
    assert (record[0], record[-1]) == ("vesko-release 1", "end")
    assert sorted(line for line in record if line.startswith(("wheel ", "command "))) == \
        [f"command {command}"] + [f"wheel {name}" for name in old_wheels]
    assert {"file vesko.exe", "file uv.exe"} <= set(record)
    for name, data in USERS.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_bytes(data)
    name_in_receipt(root, "mydata")
    name_in_receipt(root, "mine.cmd")

    road(setup, root)

    left = files_under(root)
    assert {name: left.get(name) for name in USERS} == USERS
    if road is uninstall:
        time.sleep(1)  # the delayed removal is done: nothing else went
        assert files_under(root) == USERS
    else:
        # The old release's own wheels went with it: what is left is the new
        # release's, as its record lists them, and the user's.
        new_wheels = {line.removeprefix("wheel ") for line in record_of(root) if line.startswith("wheel ")}
        assert {name for name in left if name.startswith("wheels/")} == \
            {f"wheels/{name}" for name in new_wheels} | {name for name in USERS if name.startswith("wheels/")}
        assert f"command {command}" in record_of(root)
        assert f"bin/{command}" in left
        # Nothing of the old release stays once its copy has ended (an
        # update's ran from the set-aside folder until the new install was done).
        assert wait_until_gone(root / "vesko-set-aside", 60)
        assert wait_until_gone(root / PENDING, 60)
        assert {name: data for name, data in files_under(root).items() if name in USERS} == USERS
