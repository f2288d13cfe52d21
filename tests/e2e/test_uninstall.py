"""`uninstall` as a user runs it: the running copy asked to stop, the three
removal scripts in order, and the install folder removed by a child about two
seconds after the uninstaller has ended."""
import time
from pathlib import Path

import pytest

from harness import error_line

SCRIPTS = Path(__file__).resolve().parents[2] / "scripts"
UNINSTALL_KEY = "HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\vesko"
CLOSING = (b"vesko is removed. Your searches, providers and ledger stay in %USERPROFILE%\\.vesko;\n"
           b"your keys stay in Windows Credential Manager under `vesko` (remove them there if you wish).\n")


def script(name):
    return (SCRIPTS / f"{name}.ps1").read_bytes().decode()


def removal_scripts(root_text):
    return [(script("shortcuts_remove"), {}),
            (script("path_remove"), {"VESKO_DEST": root_text}),
            (script("apps_entry_remove"), {"VESKO_KEY": UNINSTALL_KEY})]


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
    assert (status, err) == (1, error_line("PowerShell: Path is locked"))
    assert out == b"removing vesko from " + setup.path(root).encode() + b"\n"
    assert [c["stdin"] for c in setup.calls("powershell")] == [script("shortcuts_remove"), script("path_remove")]
    time.sleep(3)
    assert root.is_dir()


def test_localappdata_absent(setup):
    assert setup.run("dev", ["uninstall"], unset=["LOCALAPPDATA"]) == (1, b"", error_line("LOCALAPPDATA is not set"))
    assert setup.calls() == []


def test_a_folder_path_with_a_double_quote_is_refused_after_the_scripts(setup):
    base = setup.tmp / 'say "hi"'
    root = base / "Programs" / "vesko"
    root.mkdir(parents=True)
    (root / "keep.txt").write_bytes(b"x")
    # Windows paths cannot hold a quote, but the variable's text can.
    root_text = setup.path(root)
    status, out, err = setup.run("dev", ["uninstall", "--quiet"], env={"LOCALAPPDATA": setup.path(base)})
    assert (status, out) == (1, b"")
    assert err == error_line(f"refusing to remove a folder whose path contains a quote: {root_text}")
    assert [(c["stdin"], c["env"]) for c in setup.calls()] == removal_scripts(root_text)
    time.sleep(3)
    assert (root / "keep.txt").exists()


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


def test_an_empty_localappdata_removes_the_folder_under_the_current_one(setup):
    work = setup.tmp / "work"
    work.mkdir()
    env = {"LOCALAPPDATA": ""}
    assert setup.run("dev", ["install", "--quiet"], env=env, cwd=work)[0] == 0
    sep = "\\" if setup.target.wine else "/"
    status, out, err = setup.run("dev", ["uninstall"], env=env, cwd=work)
    assert (status, err) == (0, b"")
    assert out == f"removing vesko from Programs{sep}vesko\n".encode() + CLOSING
    assert wait_until_gone(work / "Programs" / "vesko")
    assert (work / "Programs").is_dir()
