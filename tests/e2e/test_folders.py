"""More than one vesko folder for one user: a default install beside --dest
installs and portable copies. Each copy acts on its own folder only, keeps
its mode, removes only the registrations that point into it, and every folder
an install accepts, its own uninstall removes."""
import os
import time
from pathlib import Path

import pytest

from harness import OWNERSHIP_MARK, error_line, powershell_input, update_error_line
from test_update import Channel

SCRIPTS = Path(__file__).resolve().parents[2] / "scripts"
UNINSTALL_KEY = "HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\vesko"
NOT_VESKOS = " holds files that are not vesko's; choose an empty or new folder to install vesko into"


def script(name):
    return powershell_input((SCRIPTS / f"{name}.ps1").read_bytes().decode())


def default_root(setup):
    return setup.localappdata / "Programs" / "vesko"


def wait_until_gone(path, seconds=15):
    deadline = time.monotonic() + seconds
    while path.exists() and time.monotonic() < deadline:
        time.sleep(0.2)
    return not path.exists()


def installed_with(setup, args):
    status, out, err = setup.run("dev", ["install", "--quiet", *args])
    assert (status, err) == (0, b""), out + err


def shell_scripts(setup):
    """What each PowerShell run was given, by script name, leaving out the
    installer hash checks."""
    names = {script(p.stem): p.stem for p in SCRIPTS.glob("*.ps1")}
    return [(names.get(c["stdin"], "?"), c["env"]) for c in setup.calls("powershell")
            if names.get(c["stdin"]) != "installer_hash"]


@pytest.fixture
def channel():
    c = Channel()
    yield c
    c.close()


def test_a_portable_copy_updated_from_its_own_copy_stays_portable(setup, channel):
    copy = setup.tmp / "stick" / "vesko"
    installed_with(setup, ["--portable", "--dest", copy])
    channel.serve_installer(setup.target.installer("dev-0.2.0").read_bytes(), path="/vesko-setup-0.2.0.exe")
    setup.log.unlink()
    status, out, err = setup.run(copy / "vesko-setup.exe", ["update", "--url", channel.url("/latest.json")])
    assert (status, err) == (0, b""), out + err
    assert out.endswith(f"portable copy written to {setup.path(copy)} "
                        "(no PATH entry, shortcuts or Apps entry)\n".encode())
    assert (copy / "VERSION").read_text() == "0.2.0"
    assert shell_scripts(setup) == []
    assert b"mode: portable" in (copy / OWNERSHIP_MARK).read_bytes()
    assert not default_root(setup).exists()


# The default folder holds a full install; `other` is a second folder.
@pytest.mark.parametrize("other_args, removal_scripts", [
    (["--portable"], []),
    ([], ["shortcuts_remove", "path_remove", "apps_entry_remove"]),
])
def test_an_uninstall_removes_only_its_own_folders_registrations(setup, other_args, removal_scripts):
    installed_with(setup, [])
    other = setup.tmp / "second vesko"
    installed_with(setup, [*other_args, "--dest", other])
    setup.log.unlink()
    status, out, err = setup.run(other / "vesko-setup.exe", ["uninstall", "--quiet"])
    assert (status, out, err) == (0, b"", b"")
    # Each removal script gets the folder to compare with: a shortcut, Path
    # entry or Apps entry pointing elsewhere stays.
    dest = setup.path(other)
    expected_env = {"shortcuts_remove": {"VESKO_DEST": dest}, "path_remove": {"VESKO_DEST": dest},
                    "apps_entry_remove": {"VESKO_KEY": UNINSTALL_KEY, "VESKO_DEST": dest}}
    assert shell_scripts(setup) == [(name, expected_env[name]) for name in removal_scripts]
    assert wait_until_gone(other)
    assert (default_root(setup) / "VERSION").read_text() == "0.1.0"


@pytest.mark.parametrize("registered", ["another folder", "this folder", "none"])
def test_a_full_install_says_when_the_registrations_move_to_it(setup, registered):
    folder = setup.tmp / "second"
    previous = {"another folder": setup.path(default_root(setup)), "this folder": setup.path(folder),
                "none": ""}[registered]
    # The Apps entry script prints the folder the entry named before it.
    env = {"DOUBLE_POWERSHELL_STDOUT": previous + "\r\n", "DOUBLE_POWERSHELL_IF_STDIN_CONTAINS": "$was"}
    status, out, err = setup.run("dev", ["install", "--dest", folder], env=env)
    assert (status, err) == (0, b"")
    moved = f"the shortcuts and Apps entry now point to {setup.path(folder)}\n".encode()
    assert (moved in out) == (registered == "another folder")


@pytest.mark.parametrize("name", ["a b", "x (2)", "vesko.app", "Ærø", "a&b", "a^b"])
def test_every_folder_an_install_accepts_its_uninstall_removes(setup, name):
    parent = setup.tmp / "apps"
    folder = parent / name
    installed_with(setup, ["--dest", folder])
    (folder / "VERSION").read_text()
    status, out, err = setup.run(folder / "vesko-setup.exe", ["uninstall", "--quiet"], output_files=True)
    assert (status, out, err) == (0, b"", b"")
    assert wait_until_gone(folder), sorted(p.name for p in folder.rglob("*"))
    assert sorted(p.name for p in parent.iterdir()) == []


@pytest.mark.parametrize("name", ["100%", "a!b"])
def test_a_folder_its_uninstall_could_not_remove_is_refused_before_anything(setup, name):
    folder = setup.tmp / "apps" / name
    status, out, err = setup.run("dev", ["install", "--dest", folder])
    assert (status, out) == (1, b"")
    assert err == error_line("vesko cannot be installed where its uninstall could not remove it: refusing to "
                             f"remove a folder whose name holds %, ! or a control character: {name}")
    assert not (setup.tmp / "apps").exists()
    assert setup.calls() == []


def test_an_empty_dest_is_the_current_folder(setup):
    project = setup.tmp / "project"
    project.mkdir()
    (project / "notes.txt").write_bytes(b"mine")
    status, out, err = setup.run("dev", ["install", "--dest", ""], cwd=project)
    assert (status, out, err) == (1, b"", error_line(setup.path(project) + NOT_VESKOS))
    assert sorted(p.name for p in project.iterdir()) == ["notes.txt"]
    assert setup.calls() == []


def test_a_default_folder_too_long_says_to_choose_another_with_dest(setup):
    local = setup.tmp / ("l" * 90)
    local.mkdir()
    root = setup.path(local / "Programs" / "vesko")
    status, out, err = setup.run("dev", ["install"], env={"LOCALAPPDATA": local}, stdin=b"\n")
    assert status == 1
    assert err == error_line(f"the default install folder's path is too long: {root} has {len(root)} characters, "
                             "and at most 98 leave room for vesko's files; choose a shorter folder with --dest")
    assert not (local / "Programs").exists()


def test_a_users_file_at_the_locks_name_stays(setup):
    docs = setup.tmp / "docs"
    docs.mkdir()
    (docs / "notes.lock").write_bytes(b"my notes on locks")
    installed_with(setup, ["--portable", "--dest", docs / "notes"])
    assert (docs / "notes.lock").read_bytes() == b"my notes on locks"
    assert (docs / "notes" / "VERSION").read_text() == "0.1.0"


@pytest.mark.parametrize("name", ["VERSION.new", OWNERSHIP_MARK + ".new"])
@pytest.mark.parametrize("link", ["symbolic", "hard"])
def test_a_link_at_a_new_files_name_is_not_written_through(setup, name, link):
    folder = setup.tmp / "vesko"
    installed_with(setup, ["--portable", "--dest", folder])
    outside = setup.tmp / "precious.txt"
    outside.write_bytes(b"keep me")
    if link == "symbolic":
        os.symlink(outside, folder / name)
    else:
        os.link(outside, folder / name)
    installed_with(setup, ["--portable", "--dest", folder])
    assert outside.read_bytes() == b"keep me"
    assert not (folder / name).exists() or os.path.samefile(folder / name, outside)
    assert (folder / "VERSION").read_text() == "0.1.0"


@pytest.mark.parametrize("command", ["uninstall", "update"])
def test_a_copied_mark_does_not_make_a_folder_vesko_s(setup, command):
    real = setup.tmp / "real"
    installed_with(setup, ["--dest", real])
    project = setup.tmp / "project"
    for name in ["bin/build.cmd", "python/notes.txt", "wheels/mine.whl", "update.json"]:
        (project / name).parent.mkdir(parents=True, exist_ok=True)
        (project / name).write_bytes(b"mine")
    for name in ["vesko-setup.exe", OWNERSHIP_MARK]:
        (project / name).write_bytes((real / name).read_bytes())
    (project / "vesko-setup.exe").chmod(0o755)
    setup.log.unlink()
    status, out, err = setup.run(project / "vesko-setup.exe", [command, "--url", "http://127.0.0.1:9/x"]
                                 if command == "update" else [command])
    assert (status, out) == (1, b"")
    refusal = (f"the {OWNERSHIP_MARK} in {setup.path(project)} was written for another folder; "
               "this vesko-setup does not act on that folder")
    assert err == (update_error_line(refusal) if command == "update" else error_line(refusal))
    time.sleep(3 if command == "uninstall" else 0)
    assert sorted(str(p.relative_to(project)) for p in project.rglob("*")) == sorted(
        ["bin", "bin/build.cmd", "python", "python/notes.txt", "wheels", "wheels/mine.whl", "update.json",
         "vesko-setup.exe", OWNERSHIP_MARK])
    assert setup.calls() == []
    # The next install into the folder it was written for writes it again.
    installed_with(setup, ["--dest", real])
