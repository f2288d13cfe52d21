"""`uninstall` as a user runs it: the running copy asked to stop, the three
removal scripts in order, the files vesko wrote deleted, and the install
folder removed by a child about two seconds after the uninstaller has ended
when nothing else is left in it."""
import os
import shutil
import time
from pathlib import Path

import pytest

from harness import OWNERSHIP_MARK, error_line, powershell_input

SCRIPTS = Path(__file__).resolve().parents[2] / "scripts"
UNINSTALL_KEY = "HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\vesko"
CLOSING = (b"vesko is removed. Your searches, providers and ledger stay in %USERPROFILE%\\.vesko;\n"
           b"your keys stay in Windows Credential Manager under `vesko` (remove them there if you wish).\n")


PENDING = "vesko-removal-pending"


def script(name):
    """What PowerShell reads for a carried script."""
    return powershell_input((SCRIPTS / f"{name}.ps1").read_bytes().decode())


def removal_scripts(root_text):
    # Each script is given the folder: it removes only what points into it.
    return [(script("shortcuts_remove"), {"VESKO_DEST": root_text}),
            (script("path_remove"), {"VESKO_DEST": root_text}),
            (script("apps_entry_remove"), {"VESKO_KEY": UNINSTALL_KEY, "VESKO_DEST": root_text})]


def wait_until_gone(path, seconds=15):
    deadline = time.monotonic() + seconds
    while path.exists() and time.monotonic() < deadline:
        time.sleep(0.2)
    return not path.exists()


def install(setup, env=None):
    assert setup.run("dev", ["install", "--quiet"], env=env)[0] == 0
    setup.log.unlink()


def test_uninstall_after_an_install_removes_everything_later(setup):
    root = setup.localappdata / "Programs" / "vesko"
    install(setup)
    user_data = setup.tmp / "profile" / ".vesko"
    user_data.mkdir(parents=True)
    status, out, err = setup.run("dev", ["uninstall"], env={"USERPROFILE": setup.tmp / "profile"})
    assert (status, err) == (0, b"")
    assert out == b"removing vesko from " + setup.path(root).encode() + b"\n" + CLOSING
    calls = setup.calls()
    assert [c["program"] for c in calls] == ["vesko", "powershell", "powershell", "powershell"]
    assert calls[0]["args"] == ["stop"]
    assert [(c["stdin"], c["env"]) for c in calls[1:]] == removal_scripts(setup.path(root))
    # The removal waits about two seconds, so the uninstaller has ended first.
    # (Under Wine the captured output stays open until the child has ended
    # too, so the folder is already gone when the run returns there.)
    if not setup.target.wine:
        assert root.exists()
    assert wait_until_gone(root)
    assert (setup.localappdata / "Programs").is_dir()
    assert user_data.is_dir()


def test_quiet_uninstall_where_nothing_was_installed(setup):
    assert setup.run("dev", ["uninstall", "--quiet"]) == (0, b"", b"")
    calls = setup.calls()
    assert [c["program"] for c in calls] == ["powershell"] * 3  # no vesko.exe to stop
    assert [(c["stdin"], c["env"]) for c in calls] == removal_scripts(
        setup.path(setup.localappdata / "Programs" / "vesko"))


def test_a_failing_script_ends_the_uninstall_and_the_folder_stays(setup):
    root = setup.localappdata / "Programs" / "vesko"
    install(setup)
    env = {"DOUBLE_POWERSHELL_IF_STDIN_CONTAINS": "GetEnvironmentVariable", "DOUBLE_POWERSHELL_EXIT": "1",
           "DOUBLE_POWERSHELL_STDERR": "Path is locked\n"}
    status, out, err = setup.run("dev", ["uninstall"], env=env)
    # What is done, what is not, and what to run.
    assert (status, err) == (1, error_line(
        "PowerShell: Path is locked; already removed: the shortcuts; still there: the PATH entry, the Apps entry "
        "and vesko's files; run `vesko-setup uninstall` again to finish"))
    assert out == b"removing vesko from " + setup.path(root).encode() + b"\n"
    assert [c["stdin"] for c in setup.calls("powershell")] == [script("shortcuts_remove"), script("path_remove")]
    time.sleep(3)
    assert (root / "VERSION").is_file() and (root / OWNERSHIP_MARK).is_file()
    assert not (root / PENDING).exists()


def test_localappdata_absent(setup):
    assert setup.run("dev", ["uninstall"], unset=["LOCALAPPDATA"]) == (1, b"", error_line("LOCALAPPDATA is not set"))
    assert setup.calls() == []


@pytest.mark.parametrize("where", ["quote", "network"])
def test_a_refused_folder_is_refused_before_anything_changes(setup, where):
    """A double quote in the folder's text (a Windows path cannot hold one,
    but the variable's text can), or a network folder, in which cmd.exe
    cannot stand: nothing is stopped, unregistered or marked."""
    if where == "quote":
        base = setup.tmp / 'say "hi"'
        root = base / "Programs" / "vesko"
        root.mkdir(parents=True)
        (root / "keep.txt").write_bytes(b"x")
        (root / "vesko.exe").write_bytes(setup.target.double.read_bytes())
        (root / "vesko.exe").chmod(0o755)
        message = f"refusing to remove a folder whose path contains a quote: {setup.path(root)}"
    elif setup.target.wine:
        base = "\\\\vesko-nowhere\\share"
        root = None
        message = f"refusing to remove a folder outside a drive letter: {base}\\Programs"
    else:
        pytest.skip("network folders are Windows paths")
    assert setup.run("dev", ["uninstall"], env={"LOCALAPPDATA": base}) == (1, b"", error_line(message))
    assert setup.calls() == []
    if root is not None:
        time.sleep(3)
        assert sorted(p.name for p in root.iterdir()) == ["keep.txt", "vesko.exe"]


def test_the_folders_own_copy_removes_itself_with_the_folder(setup):
    root = setup.localappdata / "Programs" / "vesko"
    install(setup)
    assert setup.run(root / "vesko-setup.exe", ["uninstall", "--quiet"]) == (0, b"", b"")
    assert wait_until_gone(root)


def test_percent_signs_in_the_path_never_reach_another_folder(setup):
    """cmd.exe expands %NAME% even inside quotes; the removal must touch only
    the install folder whatever its path holds."""
    other = setup.tmp / "other"
    (other / "Programs" / "vesko").mkdir(parents=True)
    (other / "Programs" / "vesko" / "precious.txt").write_bytes(b"keep me")
    (other / "precious.txt").write_bytes(b"keep me")
    base = setup.tmp / "%VESKO_OTHER%"
    env = {"LOCALAPPDATA": base, "VESKO_OTHER": other}
    install(setup, env=env)
    root = base / "Programs" / "vesko"
    assert setup.run("dev", ["uninstall", "--quiet"], env=env) == (0, b"", b"")
    assert wait_until_gone(root)
    assert (other / "Programs" / "vesko" / "precious.txt").read_bytes() == b"keep me"
    assert (other / "precious.txt").read_bytes() == b"keep me"


def test_an_empty_localappdata_is_refused_and_the_folders_own_copy_still_uninstalls(setup):
    """No default folder under the current one; the Apps entry's copy acts on
    its own folder whatever LOCALAPPDATA says."""
    root = setup.localappdata / "Programs" / "vesko"
    install(setup)
    work = setup.tmp / "work"
    work.mkdir()
    env = {"LOCALAPPDATA": ""}
    assert setup.run("dev", ["uninstall"], env=env, cwd=work) == (1, b"", error_line(
        "LOCALAPPDATA is empty; set it to your local application data folder, or choose one with --dest"))
    assert setup.calls() == [] and (root / "VERSION").is_file()
    status, _, err = setup.run(root / "vesko-setup.exe", ["uninstall", "--quiet"], env=env, cwd=work,
                               output_files=True)
    assert (status, err) == (0, b"")
    assert wait_until_gone(root)
    assert os.listdir(work) == []


def files_under(root):
    return sorted(str(p.relative_to(root)).replace(os.sep, "/") for p in root.rglob("*") if not p.is_dir())


def fill_python(root, count):
    """A Python tree as uv leaves one: thousands of files, seconds to delete
    on Windows."""
    for i in range(count):
        folder = root / "python" / "runtime" / "cpython" / "Lib" / f"pkg{i // 100}"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / f"m{i}.py").write_bytes(b"x")


@pytest.mark.parametrize("after", [0.0, 2.2])
def test_an_install_during_the_delayed_removal_keeps_every_file(setup, after):
    """A reinstall started while the removal is pending (at once) or while it
    runs (just past its pause) keeps every file it wrote, however long the
    deletion of a large Python tree takes."""
    root = setup.localappdata / "Programs" / "vesko"
    install(setup)
    fill_python(root, 3000)
    # Output to files: the run ends with the uninstaller, the removal pending.
    assert setup.run(root / "vesko-setup.exe", ["uninstall", "--quiet"], output_files=True) == (0, b"", b"")
    time.sleep(after)
    assert setup.run("dev", ["install", "--quiet"], output_files=True) == (0, b"", b"")
    installed = [name for name in files_under(root) if not name.startswith(PENDING + "/")]
    assert wait_until_gone(root / PENDING)
    time.sleep(1)
    assert files_under(root) == installed
    assert {"VERSION", "vesko-setup.exe", "vesko.exe", OWNERSHIP_MARK,
            f"bin/{setup.target.tool_command()}"} <= set(installed)
    assert not any(name.startswith("python/runtime/cpython") for name in installed)


PLANTED = {"wine": ["ping.exe", "ping.bat", "ping.cmd", "cmd.exe", "rmdir.exe"],
           "native": ["sh", "sleep", "rm", "rmdir"]}


def test_the_delayed_removal_runs_no_program_from_the_current_folder_or_path(setup):
    """The removal's shell stands in the install folder's parent; programs of
    the names it runs, planted there and in the first folder of PATH, never
    run."""
    root = setup.localappdata / "Programs" / "vesko"
    install(setup)
    witness = setup.tmp / "witness"
    for folder in (root.parent, setup.doubles):
        for name in PLANTED[setup.target.name]:
            if name.endswith((".bat", ".cmd")):
                (folder / name).write_bytes(f"echo planted > {setup.path(witness)}\r\n".encode())
            else:
                shutil.copyfile(setup.target.double, folder / name)
                (folder / name).chmod(0o755)
    assert setup.run(root / "vesko-setup.exe", ["uninstall", "--quiet"], output_files=True) == (0, b"", b"")
    assert wait_until_gone(root)
    time.sleep(1)
    planted = {Path(n).stem for n in PLANTED[setup.target.name]}
    assert [c["program"] for c in setup.calls() if c["program"] in planted] == []
    assert not witness.exists()


def test_only_the_names_vesko_writes_are_removed(setup):
    """A folder the user added files to stays with them (and only them); a
    folder with a VERSION of its own, where a copy named vesko-setup.exe runs
    `uninstall`, is not vesko's: the uninstall acts on the default folder."""
    default = setup.localappdata / "Programs" / "vesko"
    install(setup)
    tools = setup.tmp / "Tools"
    assert setup.run("dev", ["install", "--quiet", "--dest", tools])[0] == 0
    users = {"notes.txt": b"mine", "project/main.c": b"int main;", "bin2/x": b"", "wheels.txt": b"",
             "vesko-setup.exe.older": b""}
    for name, data in users.items():
        (tools / name).parent.mkdir(parents=True, exist_ok=True)
        (tools / name).write_bytes(data)
    assert setup.run(tools / "vesko-setup.exe", ["uninstall", "--quiet"], output_files=True) == (0, b"", b"")
    assert wait_until_gone(tools / PENDING)
    time.sleep(1)
    assert {name: (tools / name).read_bytes() for name in files_under(tools)} == users

    checkout = setup.tmp / "checkout"
    checkout.mkdir()
    (checkout / "VERSION").write_bytes(b"1.2.3")
    (checkout / "README").write_bytes(b"docs")
    shutil.copyfile(setup.target.installer("dev"), checkout / "vesko-setup.exe")
    (checkout / "vesko-setup.exe").chmod(0o755)
    setup.log.unlink()
    assert setup.run(checkout / "vesko-setup.exe", ["uninstall", "--quiet"], output_files=True) == (0, b"", b"")
    assert [c["env"] for c in setup.calls("powershell")][1] == {"VESKO_DEST": setup.path(default)}
    assert wait_until_gone(default)
    time.sleep(1)
    assert files_under(checkout) == ["README", "VERSION", "vesko-setup.exe"]


@pytest.mark.parametrize("made", ["nothing", "an empty folder", "a folder of the user's"])
def test_uninstall_dest_without_an_install_says_there_is_none(setup, made):
    """No vesko-setup.exe to point to: the refusal says that the folder holds
    no install rather than naming a program that is not there."""
    root = setup.localappdata / "Programs" / "vesko"
    install(setup)
    folder = setup.tmp / "not an install"
    if made != "nothing":
        folder.mkdir()
    if made == "a folder of the user's":
        (folder / "notes.txt").write_bytes(b"mine")
    dest = setup.path(folder)
    assert setup.run("dev", ["uninstall", "--dest", dest]) == (1, b"", error_line(
        f"this vesko-setup uninstalls {setup.path(root)}, not {dest}; there is no vesko install in {dest} "
        "(it holds no vesko-setup.exe)"))
    assert setup.calls() == []
    assert (root / "VERSION").is_file()


@pytest.mark.parametrize("typed", ["other", "child", "same", "same with a separator"])
def test_uninstall_dest_must_name_the_folder_it_acts_on(setup, typed):
    """The user who asks to remove X gets X removed or nothing changed, never
    another folder: --dest that names a different folder is refused with the
    way to remove it."""
    root = setup.localappdata / "Programs" / "vesko"
    install(setup)
    other = setup.tmp / "other"
    assert setup.run("dev", ["install", "--quiet", "--dest", other])[0] == 0
    setup.log.unlink()
    sep = "\\" if setup.target.wine else "/"
    dest = {"other": setup.path(other), "child": setup.path(root / "bin"), "same": setup.path(root),
            "same with a separator": setup.path(root) + sep}[typed]
    status, out, err = setup.run("dev", ["uninstall", "--dest", dest], output_files=True)
    if typed.startswith("same"):
        assert (status, err) == (0, b"")
        assert wait_until_gone(root)
    else:
        # The bin folder holds no vesko-setup.exe to point to.
        way = (f"to remove that one, run the vesko-setup.exe inside it: {dest}{sep}vesko-setup.exe uninstall"
               if typed == "other" else f"there is no vesko install in {dest} (it holds no vesko-setup.exe)")
        assert (status, out, err) == (1, b"", error_line(
            f"this vesko-setup uninstalls {setup.path(root)}, not {dest}; {way}"))
        assert setup.calls() == []
        time.sleep(3)
        assert (root / "VERSION").is_file() and (root / OWNERSHIP_MARK).is_file()
    assert (other / "VERSION").is_file()


def test_an_install_with_dest_is_uninstalled_where_it_lives(setup):
    default = setup.localappdata / "Programs" / "vesko"
    install(setup)
    elsewhere = setup.tmp / "tools" / "my-vesko"
    assert setup.run("dev", ["install", "--quiet", "--dest", elsewhere])[0] == 0
    setup.log.unlink()
    # A copy of the same program that is not the folder's own acts on the default folder.
    renamed = setup.tmp / "tools" / "setup-copy.exe"
    renamed.write_bytes((elsewhere / "vesko-setup.exe").read_bytes())
    renamed.chmod(0o755)

    assert setup.run(elsewhere / "vesko-setup.exe", ["uninstall"]) == (
        0, b"removing vesko from " + setup.path(elsewhere).encode() + b"\n" + CLOSING, b"")
    calls = setup.calls()
    assert [c["program"] for c in calls] == ["vesko", "powershell", "powershell", "powershell"]
    assert [(c["stdin"], c["env"]) for c in calls[1:]] == removal_scripts(setup.path(elsewhere))
    assert wait_until_gone(elsewhere)
    assert (default / "VERSION").is_file()
    assert (setup.tmp / "tools").is_dir()

    assert setup.run("dev", ["install", "--quiet", "--dest", elsewhere])[0] == 0
    setup.log.unlink()
    assert setup.run(renamed, ["uninstall", "--quiet"]) == (0, b"", b"")
    assert [c["env"] for c in setup.calls("powershell")][1] == {"VESKO_DEST": setup.path(default)}
    assert wait_until_gone(default)
    assert (elsewhere / "VERSION").is_file()
