"""A new release that fails on the way in leaves the release that was there,
byte for byte and runnable, and nothing in the temporary folder; a run that
fails removes only what it made itself."""
import time

import pytest

from harness import UNSIGNED_COPY_LINE, error_line, temp_entries

UV_FAILED = "uv could not install vesko-search (is the network reachable? uv needs it the first time)"
KEPT = "; vesko 0.1.0 is still installed"


def files_under(root):
    """Every file under the folder with its bytes."""
    return {str(p.relative_to(root)).replace("\\", "/"): p.read_bytes() for p in sorted(root.rglob("*")) if p.is_file()}


def folders_under(root):
    return sorted(str(p.relative_to(root)).replace("\\", "/") for p in root.rglob("*") if p.is_dir())


def shown(setup, root, name):
    sep = "\\" if setup.target.wine else "/"
    return setup.path(root) + sep + name.replace("/", sep)


def install_root(setup):
    return setup.localappdata / "Programs" / "vesko"


class Running:
    """The release's own program at `name` (the double), running, so its file
    is busy, until the test lets it end."""

    def __init__(self, setup, root, name):
        role = name.split(".")[0].upper().replace("-", "_")
        self.gate = setup.tmp / "let-it-end"
        self.process = setup.start(root / name, env={f"DOUBLE_{role}_WAIT_FOR_FILE": self.gate})
        setup.wait_for_calls(lambda calls: any(c["program"] == name.split(".")[0] for c in calls))

    def finish(self, timeout):
        self.gate.touch()
        return self.process.finish(timeout)


def folder_at_file_name(setup, root, name):
    (root / name).unlink()
    (root / name).mkdir()
    (root / name / "kept.txt").write_bytes(b"the user's")
    return None


# Each case: how the folder is readied (returns a holder to finish, or
# None), the variant and environment of the failing run, and its error line
# (or its start and end).
CASES = {
    "a release without its search wheel": (
        None, "dev-no-search-wheel", {}, lambda setup, root: error_line(
            "the installer carries no vesko_search- wheel")),
    "uv ends with an exit code": (
        None, "dev-next", {"DOUBLE_UV_EXIT": "3"}, lambda setup, root: error_line(UV_FAILED + KEPT)),
    "a program of the release stays busy": (
        lambda setup, root: Running(setup, root, "vesko-desk.exe"), "dev-next", {},
        lambda setup, root: (error_line(f"writing {shown(setup, root, 'vesko-desk.exe')} (is vesko still running?): ")[:-1],
                             (b"(os error 32)" if setup.target.wine else b"(os error 26)") + KEPT.encode() + b"\n")),
    "a folder at a file's name": (
        lambda setup, root: folder_at_file_name(setup, root, "vesko.ico"), "dev-next", {},
        lambda setup, root: (error_line(f"writing {shown(setup, root, 'vesko.ico')}: ")[:-1], KEPT.encode() + b"\n")),
}


@pytest.mark.parametrize("case", sorted(CASES))
def test_a_failed_install_leaves_the_old_release_whole_and_runnable(setup, case):
    ready, variant, env, error = CASES[case]
    root = install_root(setup)
    assert setup.run("dev", ["install", "--quiet"]) == (0, b"", b"")
    holder = ready(setup, root) if ready else None
    try:
        before = files_under(root)
        folders = folders_under(root)
        status, out, err = setup.run(variant, ["install", "--quiet"], env=env)
    finally:
        if holder:
            holder.finish(timeout=60)
    want = error(setup, root)
    if isinstance(want, tuple):
        assert status == 1 and err.startswith(want[0]) and err.endswith(want[1]), err
    else:
        assert (status, err) == (1, want)
    assert out == b""
    assert files_under(root) == before
    assert folders_under(root) == folders
    assert temp_entries(setup.temp) == []
    assert setup.run(root / "vesko-setup.exe", ["version"]) == (0, b"vesko-setup 0.1.0 (6 files carried)\n" + UNSIGNED_COPY_LINE, b"")


def test_a_failed_update_puts_the_old_release_back(setup):
    """The update road: the new installer, started by the installed copy,
    fails at uv; the old release is back and the next update installs."""
    from test_update import Channel
    channel = Channel()
    try:
        assert setup.run("dev", ["install", "--quiet"]) == (0, b"", b"")
        root = install_root(setup)
        before = files_under(root)
        channel.serve_installer(setup.target.installer("dev-next").read_bytes(), path="/vesko-setup-0.2.0.exe")
        args = ["update", "--url", channel.url("/latest.json")]
        status, out, err = setup.run(root / "vesko-setup.exe", args, env={"DOUBLE_UV_EXIT": "2"})
        assert status == 1, out + err
        assert files_under(root) == before
        assert temp_entries(setup.temp) == []
        assert setup.run(root / "vesko-setup.exe", args)[0] == 0
        assert (root / "VERSION").read_bytes() == b"0.2.0"
    finally:
        channel.close()


def test_a_first_install_that_fails_leaves_nothing(setup):
    dest = setup.tmp / "new" / "vesko"
    status, out, err = setup.run("dev", ["install", "--quiet", "--dest", dest], env={"DOUBLE_UV_EXIT": "2"})
    assert (status, out, err) == (1, b"", error_line(UV_FAILED + "; nothing was installed"))
    assert not (setup.tmp / "new").exists()


def test_a_failure_keeps_what_another_program_put_in_a_folder_the_run_made(setup):
    """A failed first install removes its own files and then each folder it
    made only when that is empty: another program's folder beside it, and a
    file another program put into the folder the run made, stay."""
    programs = setup.localappdata / "Programs"
    gate = setup.tmp / "gate"
    first = setup.start("dev", ["install", "--quiet"], env={"DOUBLE_UV_WAIT_FOR_FILE": gate, "DOUBLE_UV_EXIT": "2"})
    setup.wait_for_calls(lambda calls: [c["program"] for c in calls][-1:] == ["uv"])
    # While the first run is held at uv, another program writes beside it and
    # into the install folder the run made.
    (programs / "OtherApp").mkdir()
    (programs / "OtherApp" / "settings.json").write_bytes(b"{}")
    (programs / "vesko" / "notes.txt").write_bytes(b"the user's")
    gate.touch()
    status, out, err = first.finish()
    assert (status, err) == (1, error_line(UV_FAILED + "; nothing was installed"))
    assert (programs / "OtherApp" / "settings.json").read_bytes() == b"{}"
    assert files_under(programs / "vesko") == {"notes.txt": b"the user's"}
    assert folders_under(programs / "vesko") == []


def test_what_the_user_added_to_bin_and_wheels_stays_through_a_new_release(setup):
    """The new release replaces `bin` and `wheels` as wholes: what the user
    put in them comes back into the new folders once the release is whole,
    and a release that fails keeps it where it was."""
    assert setup.run("dev", ["install", "--quiet"]) == (0, b"", b"")
    root = install_root(setup)
    added = {"bin/mine.cmd": b"@echo the user's", "wheels/mine.whl": b"the user's wheel"}
    for name, data in added.items():
        (root / name).write_bytes(data)
    status, _, _ = setup.run("dev-next", ["install", "--quiet"], env={"DOUBLE_UV_EXIT": "2"})
    assert status == 1
    assert setup.run("dev-next", ["install", "--quiet"]) == (0, b"", b"")
    assert (root / "VERSION").read_bytes() == b"0.2.0"
    for name, data in added.items():
        assert (root / name).read_bytes() == data, name
    # The old release's own wheels went with it.
    searches = [p.name for p in (root / "wheels").iterdir() if p.name.startswith("vesko_search-")]
    assert len(searches) == 1 and "0.2.0" in searches[0], searches
    assert not (root / "vesko-set-aside").exists()
