"""`uninstall` whole or not at all, and of vesko's own files alone: a file
that stays in use leaves everything in place, a killed uninstall is finished
by the next one, the user's files in vesko's folders stay, a linked folder
goes as a link with what it points to untouched, and the copy parked for the
delayed removal acts on no folder."""
import os
import shutil

import pytest

from harness import OWNERSHIP_MARK, error_line, update_error_line
from test_uninstall import PENDING, files_under, removal_scripts, script, wait_until_gone


def default_root(setup):
    return setup.localappdata / "Programs" / "vesko"


def install(setup):
    root = default_root(setup)
    assert setup.run("dev", ["install", "--quiet"])[0] == 0
    setup.log.unlink()
    return root


def contents(folder):
    """Every file under a folder with its bytes."""
    return {name: (folder / name).read_bytes() for name in files_under(folder)}


def uninstall(setup, root, args=("--quiet",), env=None):
    """The folder's own copy uninstalls, as the Apps entry starts it."""
    return setup.run(root / "vesko-setup.exe", ["uninstall", *args], env=env, output_files=True)


def wait_for_delayed_removal(root):
    assert wait_until_gone(root / PENDING)


# Files a user may keep among vesko's: none of them was written by vesko or uv.
USERS_FILES = {
    "bin/my-script.cmd": b"@echo mine\r\n",
    "bin/vesko-search-notes.txt": b"notes",
    "python/notes.txt": b"mine",
    "wheels/mine.whl": b"not vesko's",
    "vesko-setup.exe.old-notes.txt": b"notes",
    "vesko-setup.exe.older": b"older",
    "vesko-setup.exe.old.bak": b"bak",
    "update.json": b'{"url": "https://example.com/latest.json"}',
}


def test_the_users_files_in_veskos_folders_stay(setup):
    root = install(setup)
    for name, data in USERS_FILES.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_bytes(data)
    # What the updater leaves of its own copies goes.
    shutil.copyfile(root / "vesko-setup.exe", root / "vesko-setup.exe.old")
    shutil.copyfile(root / "vesko-setup.exe", root / "vesko-setup.exe.old-12")
    assert uninstall(setup, root) == (0, b"", b"")
    wait_for_delayed_removal(root)
    assert contents(root) == USERS_FILES


@pytest.mark.parametrize("linked", ["wheels", "bin", "python"])
def test_a_linked_folder_goes_as_a_link_and_what_it_points_to_stays(setup, linked):
    """Natively the link goes; under Wine a link to a Unix folder cannot be
    removed by itself (Wine deletes or renames what it points to), so it
    stays. Either way not one file it points to changes."""
    root = install(setup)
    archive = setup.tmp / "archive"
    shutil.copytree(root / linked, archive)
    (archive / "mine.txt").write_bytes(b"mine")
    shutil.rmtree(root / linked)
    os.symlink(archive, root / linked, target_is_directory=True)
    kept = contents(archive)
    assert uninstall(setup, root) == (0, b"", b"")
    wait_for_delayed_removal(root)
    assert contents(archive) == kept
    left = [linked] if setup.target.wine else []
    if setup.target.wine:
        assert os.readlink(root / linked) == str(archive)
    # uv's receipt is not read through a link; the release's record names its
    # command in bin all the same, so that goes too.
    if left:
        assert sorted(os.listdir(root)) == sorted(left)
    else:
        assert wait_until_gone(root)


@pytest.mark.parametrize("held", ["vesko.ico", "vesko-setup.exe", None],
                         ids=["a file held open", "the running copy held open", "the desk running"])
def test_a_file_in_use_leaves_everything_in_place(setup, held):
    """Under Wine, as on Windows, a file that another program holds open
    cannot be moved: after the same waits as an install, nothing is removed
    or unregistered. A running program's own file can be renamed, so the desk
    running counts as gone (its file waits in the pending folder). Natively
    no program holds a file against its removal. The uninstalling copy
    itself is asked, never moved, so no instant leaves the Apps entry without
    its program."""
    root = install(setup)
    (root / "notes.txt").write_bytes(b"mine")
    gate = setup.tmp / "gate"
    env = {"DOUBLE_VESKO_DESK_WAIT_FOR_FILE": gate}
    if held:
        env["DOUBLE_VESKO_DESK_HOLD_FILE"] = root / held
    desk = setup.start(root / "vesko-desk.exe", env=env)
    setup.wait_for_calls(lambda calls: any(c["program"] == "vesko-desk" for c in calls))
    before = contents(root)
    status, out, err = uninstall(setup, root, args=())
    if held and setup.target.wine:
        assert (status, err) == (1, error_line(
            f"vesko is still running ({setup.path(root / held)}); close it and run the uninstall again"))
        assert out == b"removing vesko from " + setup.path(root).encode() + b"\n"
        assert setup.calls("powershell") == []
        assert contents(root) == before
        gate.touch()
        assert desk.finish()[0] == 0
        assert uninstall(setup, root) == (0, b"", b"")
    else:
        assert (status, err) == (0, b"")
        gate.touch()
        assert desk.finish()[0] == 0
    assert [c["stdin"] for c in setup.calls("powershell")] == [s for s, _ in removal_scripts(setup.path(root))]
    if setup.target.wine and not held:
        # The desk ran on through the delayed step, which could not delete its file.
        assert all(name.startswith(PENDING + "/") for name in files_under(root) if name != "notes.txt")
        assert (root / "notes.txt").read_bytes() == b"mine"
    else:
        wait_for_delayed_removal(root)
        assert contents(root) == {"notes.txt": b"mine"}


# Where the killed run stops: the double it is running then ends it at once.
KILLED_AT = {
    "stop": {"DOUBLE_VESKO_KILL_PARENT": "1"},
    "shortcuts": {"DOUBLE_POWERSHELL_IF_STDIN_CONTAINS": "'Desktop'", "DOUBLE_POWERSHELL_KILL_PARENT": "1"},
    "path": {"DOUBLE_POWERSHELL_IF_STDIN_CONTAINS": "$drop", "DOUBLE_POWERSHELL_KILL_PARENT": "1"},
    "apps entry": {"DOUBLE_POWERSHELL_IF_STDIN_CONTAINS": "VESKO_KEY", "DOUBLE_POWERSHELL_KILL_PARENT": "1"},
}


@pytest.mark.parametrize("instant", list(KILLED_AT))
def test_a_killed_uninstall_is_finished_by_the_next(setup, instant):
    root = install(setup)
    (root / "bin" / "my-script.cmd").write_bytes(b"mine")
    status, out, err = uninstall(setup, root, env=KILLED_AT[instant])
    assert status != 0 and b"is removed" not in out, (status, out, err)
    # The Apps entry's command still runs: the folder's own copy is there.
    assert (root / "vesko-setup.exe").is_file() and (root / OWNERSHIP_MARK).is_file()
    setup.log.unlink()
    assert uninstall(setup, root) == (0, b"", b"")
    assert [(c["stdin"], c["env"]) for c in setup.calls("powershell")] == removal_scripts(setup.path(root))
    wait_for_delayed_removal(root)
    assert contents(root) == {"bin/my-script.cmd": b"mine"}


@pytest.mark.parametrize("command", ["uninstall", "update"])
def test_the_copy_parked_for_removal_acts_on_no_folder(setup, command):
    """The uninstall parks its running copy and the mark in the pending
    folder until the delayed step deletes it; run from there meanwhile, that
    copy must not take the pending folder (or any other) for an install."""
    root = install(setup)
    pending = setup.tmp / "elsewhere" / PENDING
    pending.mkdir(parents=True)
    shutil.copyfile(root / "vesko-setup.exe", pending / "vesko-setup.exe")
    (pending / "vesko-setup.exe").chmod(0o755)
    shutil.copyfile(root / OWNERSHIP_MARK, pending / OWNERSHIP_MARK)
    (pending / "update.json").write_bytes(b'{"url": "http://127.0.0.1:9/latest.json"}')
    before, installed = contents(pending), contents(root)
    refusal = "this copy is being removed"
    assert setup.run(pending / "vesko-setup.exe", [command]) == (
        1, b"", update_error_line(refusal) if command == "update" else error_line(refusal))
    assert setup.calls() == []
    assert contents(pending) == before
    assert contents(root) == installed
