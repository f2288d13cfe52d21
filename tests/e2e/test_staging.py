"""The install's program files go through a staging folder inside the install
folder: nothing of the installed release changes until the new one is
decoded, written and checked whole, and a failure part-way through moving it
into place puts the installed release back."""
import os
import time

import pytest

from harness import error_line

PAYLOAD_FILES = ["uv.exe", "vesko-desk.exe", "vesko.exe", "vesko.ico",
                 "wheels/tarnwick-0.0.0.post12.dev0+69ca2f6-py3-none-any.whl",
                 "wheels/vesko_search-0.1.0-py3-none-any.whl"]


def files_under(root):
    """Every file under the folder with its bytes."""
    return {str(p.relative_to(root)): p.read_bytes() for p in sorted(root.rglob("*")) if p.is_file()}


def native_path(setup, root, name):
    return setup.path(root) + ("\\" if setup.target.wine else "/") + name.replace("/", "\\" if setup.target.wine else "/")


@pytest.fixture
def installed(setup):
    """A portable 0.1.0 install, and the bytes of every file in it."""
    root = setup.tmp / "vesko"
    assert setup.run("dev", ["install", "--portable", "--quiet", "--dest", root]) == (0, b"", b"")
    return root, files_under(root)


@pytest.mark.parametrize("stem", ["trailer-crc-mismatch", "trailer-size-mismatch", "truncated-trailer",
                                  "truncated-deflate", "cut-inside-record", "unsafe-name"])
def test_a_damaged_payload_leaves_the_installed_release_byte_for_byte(setup, installed, stem):
    root, before = installed
    status, out, err = setup.run(f"payload-{stem}", ["install", "--portable", "--dest", root])
    assert (status, out) == (1, b"")
    assert err.startswith(b"vesko-setup: ") and err.count(b"\n") == 1
    assert files_under(root) == before
    assert not (root / ".staging").exists()


def test_a_staging_folder_left_by_an_earlier_run_is_replaced(setup, installed):
    root, before = installed
    (root / ".staging" / "deep").mkdir(parents=True)
    (root / ".staging" / "0").write_bytes(b"half of an old file")
    (root / ".staging" / "deep" / "x").write_bytes(b"x")
    assert setup.run("dev", ["install", "--portable", "--quiet", "--dest", root]) == (0, b"", b"")
    assert files_under(root) == before
    assert not (root / ".staging").exists()


def test_a_folder_at_a_file_name_fails_the_install_and_keeps_the_old_release(setup, installed):
    """A folder where a payload file goes cannot be replaced by it: the run
    fails, every file of the release that was there is back, and once the
    folder is gone the next run completes."""
    root, before = installed
    (root / "vesko-desk.exe").write_bytes(b"old desk")
    (root / "vesko.ico").write_bytes(b"old icon")
    (root / "vesko.exe").unlink()
    (root / "vesko.exe").mkdir()
    (root / "vesko.exe" / "in the way").write_bytes(b"")
    kept = files_under(root)
    status, out, err = setup.run("dev", ["install", "--portable", "--dest", root])
    assert status == 1
    # A folder in the way is no running vesko: no hint about one.
    assert err.startswith(error_line(f"writing {native_path(setup, root, 'vesko.exe')}: ")[:-1]), err
    assert err.endswith(b"; vesko 0.1.0 is still installed\n"), err
    assert files_under(root) == kept
    assert not (root / ".staging").exists() and not (root / "vesko-set-aside").exists()

    (root / "vesko.exe" / "in the way").unlink()
    (root / "vesko.exe").rmdir()
    assert setup.run("dev", ["install", "--portable", "--quiet", "--dest", root]) == (0, b"", b"")
    assert files_under(root) == before


@pytest.mark.skipif("config.getoption('--target') != 'wine'", reason="a running program's file is busy on Windows")
def test_a_busy_target_while_moving_names_the_final_path_and_a_rerun_completes(setup, installed):
    root, before = installed
    running = root / "vesko.exe"
    running.write_bytes(setup.target.double.read_bytes())
    holder = setup.start(running, env={"DOUBLE_VESKO_SLEEP_MS": "8000"})
    try:
        time.sleep(1.5)
        status, out, err = setup.run("dev", ["install", "--portable", "--dest", root])
        assert status == 1
        prefix = error_line(f"writing {native_path(setup, root, 'vesko.exe')} (is vesko still running?)")[:-1]
        assert err.startswith(prefix + b": ") and err.endswith(b"(os error 32); vesko 0.1.0 is still installed\n"), err
        assert not (root / ".staging").exists()
        assert files_under(root) == {**before, "vesko.exe": setup.target.double.read_bytes()}
    finally:
        holder.finish(timeout=30)
    assert setup.run("dev", ["install", "--portable", "--quiet", "--dest", root]) == (0, b"", b"")
    assert files_under(root) == before


# Windows renames a link itself (a reparse point) when the old release is set
# aside; Wine shows a Unix link as a plain file and moves what it points to.
@pytest.mark.skipif("config.getoption('--target') == 'wine'", reason="Wine cannot make a Windows link")
@pytest.mark.parametrize("name", ["vesko.ico", "VERSION"])
def test_a_link_at_a_file_name_is_replaced_not_written_through(setup, installed, name):
    root, before = installed
    outside = setup.tmp / "outside"
    outside.mkdir()
    (outside / "x").write_bytes(b"not the installer's")
    (root / name).unlink()
    os.symlink(outside / "x", root / name)
    assert setup.run("dev", ["install", "--portable", "--quiet", "--dest", root]) == (0, b"", b"")
    assert (outside / "x").read_bytes() == b"not the installer's"
    assert not (root / name).is_symlink()
    assert (root / name).read_bytes() == before[name]


@pytest.mark.parametrize("in_the_way", [None, 3])
def test_a_very_deep_dest_fails_with_an_error_line(setup, in_the_way):
    """15,000 missing folders, with or without a plain file a few levels
    down: the install ends with its one error line (the folder is far too
    long for Windows programs) before it makes or climbs through any
    level, never with a stack overflow or minutes of path walking."""
    dest = setup.tmp.joinpath(*(["d"] * 15000))
    if in_the_way:
        blocker = setup.tmp.joinpath(*(["d"] * in_the_way))
        blocker.parent.mkdir(parents=True)
        blocker.write_bytes(b"a file where a folder goes")
    status, out, err = setup.run("dev", ["install", "--portable", "--dest", dest])
    assert (status, out) == (1, b"")
    assert err.startswith(b"vesko-setup: ") and err.count(b"\n") == 1, err[:300]
    if in_the_way is None:
        assert not (setup.tmp / "d").exists()
    else:
        assert blocker.read_bytes() == b"a file where a folder goes"
