"""Runs on one install folder at the same time: install and uninstall take
turns on the folder, a run that waits too long gives up with the busy line, a
killed run blocks nobody, and updates at once each keep their own download.

A run is held at a chosen point by a double that waits for a gate file, so
that what overlaps is decided by the test, not by timing."""
import contextlib
import os
import shutil
import time

import pytest

from harness import error_line, temp_entries
from test_install import assert_installed, default_root, full_output
from test_update import Channel

WAIT_LIMIT = 30  # seconds


def waiting_line(setup, root):
    return f"waiting for another vesko-setup to finish with {setup.path(root)}\n".encode()


def busy_line(setup, root):
    return error_line(f"another vesko-setup is working on {setup.path(root)}; try again when it has finished")


def programs(calls):
    return [c["program"] for c in calls]


def test_two_installs_at_once_take_turns(setup):
    root = default_root(setup)
    gate = setup.tmp / "gate"
    first = setup.start("dev", ["install"], env={"DOUBLE_UV_WAIT_FOR_FILE": gate})
    setup.wait_for_calls(lambda calls: programs(calls) == ["uv"])  # the first is writing the folder
    second = setup.start("dev", ["install"])
    second.wait_for_output(waiting_line(setup, root))
    assert programs(setup.calls()) == ["uv"]
    gate.touch()

    assert first.finish() == (0, full_output(setup.path(root)), b"")
    assert second.finish() == (0, waiting_line(setup, root) + full_output(setup.path(root)), b"")
    # The second began only when the first had ended: it found the first's
    # vesko.exe to stop, and no step of the two runs interleaved.
    assert programs(setup.calls()) == ["uv", *["powershell"] * 3, "vesko", "uv", *["powershell"] * 3]
    assert_installed(setup, root)
    assert sorted(p.name for p in root.parent.iterdir()) == ["vesko"]


def test_runs_that_find_the_folder_busy_give_up_after_the_wait(setup):
    root = default_root(setup)
    gate = setup.tmp / "gate"
    holder = setup.start("dev", ["install"], env={"DOUBLE_UV_WAIT_FOR_FILE": gate})
    setup.wait_for_calls(lambda calls: programs(calls) == ["uv"])
    began = time.monotonic()
    waiters = [setup.start("dev", [command]) for command in ("install", "uninstall")]
    results = [w.finish(timeout=WAIT_LIMIT + 90) for w in waiters]
    waited = time.monotonic() - began
    gate.touch()

    for result in results:
        assert result == (1, waiting_line(setup, root), busy_line(setup, root))
    assert waited >= WAIT_LIMIT - 1
    assert programs(setup.calls()) == ["uv"]  # neither did anything to the folder
    assert holder.finish() == (0, full_output(setup.path(root)), b"")
    assert_installed(setup, root)


def test_an_install_started_during_an_uninstall_waits_then_installs(setup):
    root = default_root(setup)
    assert setup.run("dev", ["install", "--quiet"])[0] == 0
    setup.log.unlink()
    gate = setup.tmp / "gate"
    # The uninstall is held in its last script, which then fails: it leaves
    # no delayed removal behind, whose own guard is not what this is about.
    uninstall = setup.start("dev", ["uninstall"], env={
        "DOUBLE_POWERSHELL_IF_STDIN_CONTAINS": "Remove-Item -Recurse", "DOUBLE_POWERSHELL_WAIT_FOR_FILE": gate,
        "DOUBLE_POWERSHELL_EXIT": "1", "DOUBLE_POWERSHELL_STDERR": "held\n"})
    setup.wait_for_calls(lambda calls: programs(calls) == ["vesko", *["powershell"] * 3])
    install = setup.start("dev", ["install"])
    install.wait_for_output(waiting_line(setup, root))
    gate.touch()

    code, out, err = uninstall.finish()
    assert (code, err) == (1, error_line(
        "PowerShell: held; already removed: the shortcuts, the PATH entry; still there: the Apps entry and vesko's "
        "files; run `vesko-setup uninstall` again to finish"))
    assert install.finish() == (0, waiting_line(setup, root) + full_output(setup.path(root)), b"")
    assert programs(setup.calls()) == ["vesko", *["powershell"] * 3, "vesko", "uv", *["powershell"] * 3]
    assert_installed(setup, root)


@contextlib.contextmanager
def other_spellings(setup):
    """Pairs of texts that name one folder, not made yet, in a folder that
    exists: natively through a link to its parent; under Wine through a drive
    letter of the prefix that names the parent (as subst does), and as C:\\
    and as a Z:\\ path to the prefix's drive_c."""
    parent = setup.tmp / "real"
    parent.mkdir()
    if not setup.target.wine:
        (setup.tmp / "linked").symlink_to(parent, target_is_directory=True)
        yield [(setup.path(parent / "vesko"), setup.path(setup.tmp / "linked" / "vesko"))]
        return
    prefix = setup.target.build_dir / "wineprefix"
    letter = next(x for x in "stuvwxy" if not os.path.lexists(prefix / "dosdevices" / f"{x}:"))
    drive = prefix / "dosdevices" / f"{letter}:"
    on_c = prefix / "drive_c" / f"vs{os.getpid()}"  # short: the Z:\\ form below must not be too long
    on_c.mkdir()
    drive.symlink_to(parent, target_is_directory=True)
    # drive_c's Z:\ path through a link of the test's own, so that its length
    # does not depend on where the tree is (a long one is refused as too long).
    (setup.tmp / "c").symlink_to(prefix / "drive_c", target_is_directory=True)
    try:
        yield [(setup.path(parent / "vesko"), f"{letter.upper()}:\\vesko"),
               (f"C:\\{on_c.name}\\vesko", setup.path(setup.tmp / "c" / on_c.name / "vesko"))]
    finally:
        drive.unlink()
        shutil.rmtree(on_c)


def test_two_spellings_of_one_folder_take_turns(setup):
    """The folder's lock is named by its final path, whatever the text."""
    with other_spellings(setup) as pairs:
        for first_text, second_text in pairs:
            setup.log.unlink(missing_ok=True)
            gate = setup.tmp / "gate"
            gate.unlink(missing_ok=True)
            first = setup.start("dev", ["install", "--portable", "--dest", first_text],
                                env={"DOUBLE_UV_WAIT_FOR_FILE": gate})
            setup.wait_for_calls(lambda calls: programs(calls) == ["uv"])
            second = setup.start("dev", ["install", "--portable", "--dest", second_text])
            waiting = f"waiting for another vesko-setup to finish with {second_text}\n".encode()
            second.wait_for_output(waiting)
            assert programs(setup.calls()) == ["uv"], (first_text, second_text)
            gate.touch()
            assert first.finish()[0] == 0, (first_text, second_text)
            code, out, err = second.finish()
            assert (code, err) == (0, b""), (first_text, second_text, out)
            assert out.startswith(waiting)
            assert programs(setup.calls()) == ["uv", "vesko", "uv"], (first_text, second_text)


@pytest.mark.parametrize("command", ["install", "uninstall"])
def test_a_run_killed_while_it_holds_the_folder_blocks_nobody(setup, command):
    """Killed by its first PowerShell child, which lives on: neither the dead
    run nor a child it started may keep the folder."""
    root = default_root(setup)
    gate = setup.tmp / "gate"
    killed = setup.start("dev", [command], env={"DOUBLE_POWERSHELL_KILL_PARENT": "1",
                                                 "DOUBLE_POWERSHELL_WAIT_FOR_FILE": gate})
    killed.process.wait(timeout=120)
    assert killed.process.returncode != 0
    assert setup.run("dev", ["install"]) == (0, full_output(setup.path(root)), b"")
    gate.touch()
    code, out, err = killed.finish()
    assert b"is removed" not in out and b"is installed" not in out, (code, out, err)
    assert_installed(setup, root)
    # The lock is no file: nothing but the folder is beside it.
    assert sorted(p.name for p in root.parent.iterdir()) == ["vesko"]


def test_two_updates_at_once_each_run_their_own_download(setup):
    """The second update downloads while the first is still checking its
    download: each must run the file it checked, and neither may delete the
    other's."""
    channel = Channel()
    try:
        assert setup.run("dev", ["install", "--quiet"])[0] == 0
        channel.serve_installer(setup.target.installer("dev-0.2.0").read_bytes(), path="/vesko-setup-0.2.0.exe")
        args = ["update", "--url", channel.url("/latest.json")]
        gate = setup.tmp / "gate"

        def hash_calls(calls):
            return [c for c in calls if c["program"] == "powershell" and "Get-FileHash" in c["stdin"]]

        first = setup.start("empty", args, env={"DOUBLE_POWERSHELL_IF_STDIN_CONTAINS": "Get-FileHash",
                                                "DOUBLE_POWERSHELL_WAIT_FOR_FILE": gate})
        setup.wait_for_calls(lambda calls: len(hash_calls(calls)) == 1)
        second = setup.run("empty", args)
        gate.touch()
        first_result = first.finish()
    finally:
        channel.close()

    available = b"vesko 0.2.0 is available (installed: 0.1.0)\nchecked; installing\n"
    for code, out, err in (first_result, second):
        assert (code, err) == (0, b""), out + err
        assert out.startswith(available)
    downloads = [c["env"]["VESKO_FILE"] for c in hash_calls(setup.calls())]
    assert downloads == [setup.path(setup.temp / "vesko-setup-0.2.0.exe"),
                         setup.path(setup.temp / "vesko-setup-0.2.0-2.exe")]
    assert temp_entries(setup.temp) == []
    assert (default_root(setup) / "VERSION").read_text() == "0.2.0"
