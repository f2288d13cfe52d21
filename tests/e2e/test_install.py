"""`install` as a user runs it: what it prints, which children it starts with
what, and what is on disk afterwards. uv, vesko.exe and powershell.exe are the
recording doubles."""
import os
import time
from pathlib import Path

import pytest

from harness import OWNERSHIP_MARK, error_line, powershell_input
from test_uninstall import wait_until_gone

SCRIPTS = Path(__file__).resolve().parents[2] / "scripts"
PAYLOAD_FILES = ["vesko-desk.exe", "vesko.exe", "vesko.ico", "uv.exe",
                 "wheels/tarnwick-0.0.0.post12.dev0+69ca2f6-py3-none-any.whl",
                 "wheels/vesko_search-0.1.0-py3-none-any.whl"]
SETUP_LINE = "setting up vesko-search (Python; uv downloads Python 3.13 the first time)"
PROVIDERS_LINE = "Add a model or search engine on the desk's Providers page, or: vesko-search providers add --help\n"
CLOSING = "\nvesko is installed. Start it from its shortcut, or run `vesko open` in a new terminal.\n" + PROVIDERS_LINE
# Without shortcuts the closing line names none.
CLOSING_NO_SHORTCUTS = "\nvesko is installed. Run `vesko open` in a new terminal to start it.\n" + PROVIDERS_LINE
UNINSTALL_KEY = "HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\vesko"
UV_FAILED = "uv could not install vesko-search (is the network reachable? uv needs it the first time)"


def script(name):
    return (SCRIPTS / f"{name}.ps1").read_bytes().decode()


def full_output(root_text, shortcuts=True):
    lines = f"installing vesko 0.1.0 to {root_text}\n{SETUP_LINE}\nadding vesko to your PATH\n"
    if shortcuts:
        lines += "created the vesko shortcuts in the Start menu and on the desktop\n"
    return (lines + (CLOSING if shortcuts else CLOSING_NO_SHORTCUTS)).encode()


def sep(setup):
    return "\\" if setup.target.wine else "/"


def default_root(setup):
    return setup.localappdata / "Programs" / "vesko"


def assert_installed(setup, root, variant="dev"):
    for name in PAYLOAD_FILES:
        assert (root / name).is_file(), name
    assert (root / "VERSION").read_bytes() == b"0.1.0"
    assert (root / "vesko-setup.exe").read_bytes() == setup.target.installer(variant).read_bytes()
    assert (root / "bin" / setup.target.tool_command()).is_file()


def assert_uv_call(setup, call, root_text):
    s = sep(setup)
    url_root = root_text.replace("\\", "/")
    assert call["args"] == [
        "tool", "install", "--force", "--reinstall", "--python", "3.13", "--with",
        f"{root_text}{s}wheels{s}tarnwick-0.0.0.post12.dev0+69ca2f6-py3-none-any.whl",
        f"vesko-search[anthropic] @ file:///{url_root}/wheels/vesko_search-0.1.0-py3-none-any.whl"]
    assert call["env"] == {
        "UV_TOOL_DIR": f"{root_text}{s}python{s}tools",
        "UV_TOOL_BIN_DIR": f"{root_text}{s}bin",
        "UV_PYTHON_INSTALL_DIR": f"{root_text}{s}python{s}runtime",
        "UV_PYTHON_PREFERENCE": "only-managed",
        "UV_NO_MODIFY_PATH": "1",
    }


def assert_shell_scripts(setup, calls, root_text, shortcuts=True):
    expected = [("path_add", {"VESKO_DEST": root_text})]
    if shortcuts:
        expected.append(("shortcuts", {"VESKO_DEST": root_text}))
    expected.append(("apps_entry", {"VESKO_KEY": UNINSTALL_KEY, "VESKO_VERSION": "0.1.0", "VESKO_DEST": root_text}))
    assert [(c["stdin"], c["env"]) for c in calls] == [(powershell_input(script(name)), env) for name, env in expected]
    for call in calls:
        assert call["args"] == ["-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", "-"]


def test_default_install_then_a_repair_over_it(setup):
    root = default_root(setup)
    root_text = setup.path(root)
    assert setup.run("dev", ["install"]) == (0, full_output(root_text), b"")
    assert_installed(setup, root)
    calls = setup.calls()
    assert [c["program"] for c in calls] == ["uv", "powershell", "powershell", "powershell"]  # no vesko.exe yet
    assert_uv_call(setup, calls[0], root_text)
    assert_shell_scripts(setup, calls[1:], root_text)

    # The second run asks the running copy to stop, rewrites every file and
    # repeats every registration; old wheels go, other files stay. The old
    # release stands for one from before the record of what a release placed:
    # its wheels are known by their names' beginnings.
    (root / "wheels" / "vesko_search-0.0.1-py3-none-any.whl").write_bytes(b"old")
    (root / "notes.txt").write_bytes(b"mine")
    (root / "VERSION").write_bytes(b"0.0.1")
    (root / "vesko-release.txt").unlink()
    setup.log.unlink()
    assert setup.run("dev", ["install"]) == (0, full_output(root_text), b"")
    assert_installed(setup, root)
    assert sorted(p.name for p in (root / "wheels").iterdir()) == sorted(
        Path(n).name for n in PAYLOAD_FILES if n.startswith("wheels/"))
    assert (root / "notes.txt").read_bytes() == b"mine"
    calls = setup.calls()
    assert [c["program"] for c in calls] == ["vesko", "uv", "powershell", "powershell", "powershell"]
    assert calls[0]["args"] == ["stop"]


def test_started_without_arguments_installs_and_prompts(setup):
    status, out, err = setup.run("dev", [], stdin=b"")
    assert (status, err) == (0, b"")
    assert out == full_output(setup.path(default_root(setup))) + b"\nPress Enter to close (closes by itself in 60 s)"


def test_an_older_release_over_a_newer_one_says_so(setup):
    root = default_root(setup)
    assert setup.run("dev-0.2.0", ["install", "--quiet"])[0] == 0
    status, out, err = setup.run("dev", ["install", "--no-shortcuts"])
    assert (status, err) == (0, b"")
    lines = out.decode().splitlines()
    assert lines[:2] == [f"installing vesko 0.1.0 to {setup.path(root)}", "replacing vesko 0.2.0 with the older 0.1.0"]
    assert (root / "VERSION").read_bytes() == b"0.1.0"
    # The same release again, or a newer one, says nothing of the kind.
    for variant in ("dev", "dev-0.2.0"):
        assert b"replacing" not in setup.run(variant, ["install"])[1]


@pytest.mark.parametrize("args, output", [
    (["--quiet"], b""),
    (["--no-shortcuts"], None),
    (["--quiet", "--no-shortcuts"], b""),
])
def test_quiet_and_no_shortcuts(setup, args, output):
    root = default_root(setup)
    root_text = setup.path(root)
    shortcuts = "--no-shortcuts" not in args
    if output is None:
        output = full_output(root_text, shortcuts=False)
    assert setup.run("dev", ["install", *args]) == (0, output, b"")
    assert_installed(setup, root)
    assert_shell_scripts(setup, setup.calls("powershell"), root_text, shortcuts=shortcuts)


def test_portable_copy_touches_no_registration(setup):
    dest = setup.tmp / "portable copy"
    dest_text = setup.path(dest)
    out = (f"installing vesko 0.1.0 to {dest_text}\n{SETUP_LINE}\n\n"
           f"portable copy written to {dest_text} (no PATH entry, shortcuts or Apps entry)\n").encode()
    assert setup.run("dev", ["install", "--portable", "--dest", dest]) == (0, out, b"")
    assert_installed(setup, dest)
    assert [c["program"] for c in setup.calls()] == ["uv"]
    assert not (setup.localappdata / "Programs").exists()


def test_a_large_payload_is_written_whole(setup):
    """Over a MiB, the payload is read in parts side by side; every file
    still arrives byte for byte."""
    dest = setup.tmp / "large"
    status, _, err = setup.run("dev-large", ["install", "--portable", "--dest", dest])
    assert (status, err) == (0, b"")
    product = setup.target.build_dir / "dev-large-product"
    files = sorted(p.relative_to(product) for p in product.rglob("*") if p.is_file())
    assert len(files) == 10
    for name in files:
        assert (dest / name).read_bytes() == (product / name).read_bytes(), name


def test_portable_without_dest_uses_the_default_folder(setup):
    status, out, _ = setup.run("dev", ["install", "--portable"])
    assert status == 0 and b"portable copy written to " + setup.path(default_root(setup)).encode() in out
    assert setup.calls("powershell") == []


def test_dest_without_portable_is_a_full_install_there(setup):
    dest = setup.tmp / "elsewhere"
    assert setup.run("dev", ["install", "--dest", dest]) == (0, full_output(setup.path(dest)), b"")
    assert_installed(setup, dest)
    assert_shell_scripts(setup, setup.calls("powershell"), setup.path(dest))


@pytest.mark.parametrize("typed", ["rel", "rel/", "\\\\?\\{work}\\rel"], ids=["relative", "trailing-separator", "long-form"])
def test_dest_is_registered_as_the_absolute_folder(setup, typed):
    """A relative folder on Path would make every shell look in its current
    folder for commands; a \\\\?\\ folder is one that Path entries, shortcuts
    and file URLs cannot hold."""
    work = setup.tmp / "work"
    work.mkdir()
    if typed.startswith("\\\\?\\"):
        if not setup.target.wine:
            pytest.skip("the \\\\?\\ form is a Windows path")
        typed = typed.format(work=setup.path(work))
    elif setup.target.wine:
        typed = typed.replace("/", "\\")
    root_text = setup.path(work / "rel")
    assert setup.run("dev", ["install", "--dest", typed], cwd=work) == (0, full_output(root_text), b"")
    assert_installed(setup, work / "rel")
    assert_uv_call(setup, setup.calls("uv")[0], root_text)
    assert_shell_scripts(setup, setup.calls("powershell"), root_text)


def test_folder_with_blanks_apostrophe_and_non_ascii_letters(setup):
    dest = setup.tmp / "Jo's vesko Ærø ünï"
    dest_text = setup.path(dest)
    assert setup.run("dev", ["install", "--dest", dest]) == (0, full_output(dest_text), b"")
    assert_installed(setup, dest)
    assert_uv_call(setup, setup.calls("uv")[0], dest_text)
    assert_shell_scripts(setup, setup.calls("powershell"), dest_text)


@pytest.mark.parametrize("value, message", [
    (None, "LOCALAPPDATA is not set"),
    ("", "LOCALAPPDATA is empty; set it to your local application data folder, or choose one with --dest"),
    ("AppData", "LOCALAPPDATA is not a full path (AppData); set it to your local application data folder, "
                "or choose one with --dest"),
])
def test_localappdata_absent_empty_or_relative_is_refused(setup, value, message):
    """The default folder is never one that depends on the current folder."""
    work = setup.tmp / "work"
    work.mkdir()
    env, unset = ({}, ["LOCALAPPDATA"]) if value is None else ({"LOCALAPPDATA": value}, [])
    assert setup.run("dev", ["install"], env=env, unset=unset, cwd=work) == (1, b"", error_line(message))
    assert setup.calls() == []
    assert os.listdir(work) == []


def test_empty_payload_fails_before_anything_is_touched(setup):
    message = "this vesko-setup carries no program: it was built without a payload (see build-installer)"
    assert setup.run("empty", ["install"], unset=["LOCALAPPDATA"]) == (1, b"", error_line(message))
    assert setup.calls() == []


def test_started_as_the_folders_own_copy_it_does_not_copy_itself(setup):
    root = default_root(setup)
    assert setup.run("dev", ["install", "--quiet"])[0] == 0
    own_copy = root / "vesko-setup.exe"
    before = own_copy.stat().st_mtime_ns
    time.sleep(0.05)
    assert setup.run(own_copy, ["install"]) == (0, full_output(setup.path(root)), b"")
    assert own_copy.stat().st_mtime_ns == before
    assert (root / "VERSION").read_bytes() == b"0.1.0"


@pytest.mark.parametrize("env, message, programs", [
    # Before the files are whole: nothing of the run stays.
    ({"DOUBLE_UV_EXIT": "2"}, UV_FAILED + "; nothing was installed", ["uv"]),
    ({"DOUBLE_UV_ABORT": "1"}, UV_FAILED + "; nothing was installed", ["uv"]),
    # After: the release stays, and the line says which step to repeat.
    ({"DOUBLE_POWERSHELL_EXIT": "1", "DOUBLE_POWERSHELL_STDERR": "no registry here\r\n"},
     "PowerShell: no registry here; vesko 0.1.0 is installed, but not yet on your PATH: run the install again",
     ["uv", "powershell"]),
    ({"DOUBLE_POWERSHELL_EXIT": "1", "DOUBLE_POWERSHELL_IF_STDIN_CONTAINS": "WScript.Shell",
      "DOUBLE_POWERSHELL_STDERR": "no links"},
     "PowerShell: no links; vesko 0.1.0 is installed, but its shortcuts are not made: run the install again",
     ["uv", "powershell", "powershell"]),
])
def test_a_failing_step_ends_the_install(setup, env, message, programs):
    status, out, err = setup.run("dev", ["install"], env=env)
    assert (status, err) == (1, error_line(message))
    assert b"vesko is installed" not in out
    assert [c["program"] for c in setup.calls()] == programs


def test_missing_powershell_is_reported(setup):
    status, out, err = setup.run("dev", ["install"], env={"PATH": setup.path_without_powershell()})
    assert (status, err) == (1, error_line("starting PowerShell: program not found; vesko 0.1.0 is installed, "
                                           "but not yet on your PATH: run the install again"))


@pytest.mark.skipif("config.getoption('--target') != 'wine'", reason="a running program's file is busy on Windows")
def test_install_succeeds_while_the_folders_copy_is_running(setup):
    """An update started from the installed copy waits while the new installer
    runs: the busy copy is moved aside with the old release, which goes at
    once but for that copy; it waits in the pending removal folder until it
    has ended, and then goes too."""
    root = default_root(setup)
    assert setup.run("dev", ["install", "--quiet"])[0] == 0
    running = root / "vesko-setup.exe"
    running.write_bytes(setup.target.double.read_bytes())
    holder = setup.start(running, env={"DOUBLE_VESKO_SETUP_SLEEP_MS": "6000"})
    try:
        time.sleep(1.5)
        assert setup.run("dev-0.2.0", ["install", "--quiet"]) == (0, b"", b"")
        assert running.read_bytes() == setup.target.installer("dev-0.2.0").read_bytes()
        assert (root / "VERSION").read_bytes() == b"0.2.0"
        # Set aside with the rest of the old release, which is gone; running,
        # the copy could not go yet: it waits in the pending folder.
        assert not (root / "vesko-set-aside").exists()
    finally:
        holder.finish(timeout=30)
    assert wait_until_gone(root / "vesko-removal-pending", 60)
    assert setup.run("dev", ["install", "--quiet"]) == (0, b"", b"")
    assert not (root / "vesko-set-aside").exists()
    assert [p.name for p in root.iterdir() if p.name.startswith("vesko-setup.exe.old")] == []


@pytest.mark.parametrize("holds, accepted", [
    ({}, True),
    ({"notes.txt": b"mine", "project/main.c": b"int main;"}, False),
    ({"VERSION": b"1.2.3", "vesko-setup.exe": b"not vesko's", "bin/tool": b""}, False),
    # a mark that names no folder, without the release it came with: copied, not vesko's
    ({OWNERSHIP_MARK: b"", "notes.txt": b"mine"}, False),
    # a release from before the mark installed here: its own copy updates it with --dest
    ({"VERSION": b"0.0.9", "vesko-setup.exe": b"MZ", "vesko.exe": b"MZ", "uv.exe": b"MZ", "wheels/a.whl": b"",
      "notes.txt": b"mine"}, True),
])
def test_dest_must_be_new_empty_or_vesko_s(setup, holds, accepted):
    """A folder chosen with --dest that already holds files and carries no
    mark of vesko's is refused before anything is written or locked."""
    dest = setup.tmp / "Tools"
    dest.mkdir()
    for name, data in holds.items():
        (dest / name).parent.mkdir(parents=True, exist_ok=True)
        (dest / name).write_bytes(data)
    status, out, err = setup.run("dev", ["install", "--portable", "--quiet", "--dest", dest])
    if accepted:
        assert (status, out, err) == (0, b"", b"")
        assert_installed(setup, dest)
        assert (dest / OWNERSHIP_MARK).is_file()
        if "notes.txt" in holds:  # the user's file stays; vesko's own names are the release's now
            assert (dest / "notes.txt").read_bytes() == holds["notes.txt"]
        return
    assert (status, out, err) == (1, b"", error_line(
        f"{setup.path(dest)} holds files that are not vesko's; choose an empty or new folder to install vesko into"))
    assert sorted(str(p.relative_to(dest)).replace("\\", "/") for p in dest.rglob("*") if p.is_file()) == sorted(holds)
    assert all((dest / name).read_bytes() == data for name, data in holds.items())
    assert sorted(p.name for p in setup.tmp.iterdir() if "lock" in p.name) == []  # nothing locked either
    assert setup.calls() == []


def test_the_default_folder_is_vesko_s_by_its_name(setup):
    root = default_root(setup)
    root.mkdir(parents=True)
    (root / "notes.txt").write_bytes(b"mine")
    assert setup.run("dev", ["install", "--quiet"]) == (0, b"", b"")
    assert_installed(setup, root)
    assert (root / OWNERSHIP_MARK).is_file()


LONGEST_ROOT = 259 - 1 - 160  # the longest path of a file in it, less the deepest name uv writes


@pytest.mark.parametrize("length, level", [(LONGEST_ROOT, 99), (LONGEST_ROOT + 1, 99), (500, 1), (4000, 1)])
def test_a_folder_too_long_for_windows_programs_is_refused_before_anything(setup, length, level):
    """The folder's length as the program shows it (Z:\\... under Wine), made
    of levels of up to `level` letters; the longest that passes is installed
    into, anything longer (2,000 levels among them) is refused with the
    length its files would reach, before a folder is made."""
    base = setup.tmp / "x"
    assert len(setup.path(base)) < length - 1, f"the test's folder is too long for a {length}-character path"
    dest = base
    while (missing := length - len(setup.path(dest))) > 0:
        dest = dest / ("d" * min(level, missing - 1)) if missing > 1 else dest.with_name(dest.name + "d")
    assert len(setup.path(dest)) == length
    status, out, err = setup.run("dev", ["install", "--portable", "--quiet", "--dest", dest])
    if length <= LONGEST_ROOT:
        assert (status, out, err) == (0, b"", b"")
        assert_installed(setup, dest)
        return
    assert (status, out, err) == (1, b"", error_line(
        f"the install folder's path is too long: files in it would have paths of up to {length + 1 + 160} "
        f"characters, and Windows programs take at most 259; choose a folder with a path of at most "
        f"{LONGEST_ROOT} characters"))
    assert not base.exists()
    assert setup.calls() == []
