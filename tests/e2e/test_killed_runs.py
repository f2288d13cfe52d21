"""An install, update or uninstall killed (SIGKILL, the whole process tree)
at any instant: the next run on the folder finishes or undoes it, so that the
folder then holds the old release or the new one, byte for byte what its
installer carries, with VERSION naming it; after an uninstall, the next
uninstall leaves only the user's files, and the next install one whole
release.

The instants are spread over a run that is not killed (fractions of its
measured length), plus one where the run is held at a step part-way (uv with
every old file set aside and the new ones in; the first registration
removed, with every file set aside). The suite runs a few of them; the sweep
(bench/kill_sweep.py, or VESKO_KILL_INSTANTS=N) runs N of each."""
import os
import signal
import subprocess
import time

import pytest

from harness import OWNERSHIP_MARK, UNSIGNED_COPY_LINE

from test_uninstall import PENDING, removal_scripts, wait_until_gone
from test_update import Channel

DEFAULT_INSTANTS = 5


def instants():
    count = int(os.environ.get("VESKO_KILL_INSTANTS", DEFAULT_INSTANTS))
    # Spread over the run, both ends included: each instant is its own test.
    return ["at-uv"] + [f"{i}/{count - 1}" for i in range(count - 1)]


def files_under(root):
    """Every file's bytes by name, but the ownership mark's: it names the
    folder's identity, which changes each time a round makes the folder anew."""
    files = {str(p.relative_to(root)).replace("\\", "/"): p.read_bytes() for p in sorted(root.rglob("*")) if p.is_file()}
    assert OWNERSHIP_MARK in files
    del files[OWNERSHIP_MARK]
    return files


def folders_under(root):
    return sorted(str(p.relative_to(root)).replace("\\", "/") for p in root.rglob("*") if p.is_dir())


class Road:
    """One way a new release comes in: `install` run by the new installer,
    or `update` run by the installed copy against a loopback channel."""

    def __init__(self, setup, kind):
        self.setup = setup
        self.kind = kind
        self.root = setup.localappdata / "Programs" / "vesko"
        self.channel = None
        if kind == "update":
            self.channel = Channel()
            self.channel.serve_installer(setup.target.installer("dev-next").read_bytes(),
                                         path="/vesko-setup-0.2.0.exe")

    def close(self):
        if self.channel:
            self.channel.close()

    def command(self, env=None):
        if self.kind == "install":
            return self.setup.command("dev-next", ["install", "--quiet"], env=env)
        return self.setup.command(self.root / "vesko-setup.exe", ["update", "--url", self.channel.url("/latest.json")],
                                  env=env)

    def start(self, env=None):
        command, host_env = self.command(env)
        # A session of its own, so the kill reaches the new installer an
        # update starts, and uv, as well.
        return subprocess.Popen(command, env=host_env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)

    def install_old(self):
        if self.root.exists():
            for path in sorted(self.root.rglob("*"), reverse=True):
                path.unlink() if not path.is_dir() or path.is_symlink() else path.rmdir()
            self.root.rmdir()
        assert self.setup.run("dev", ["install", "--quiet"]) == (0, b"", b"")


def kill_tree(process):
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait(60)


def wait_for_wine_to_settle(setup):
    """Under Wine the killed processes' children go with the session; wait
    until no run of ours is left."""
    if setup.target.wine:
        time.sleep(0.5)


def next_run(setup, instant=None):
    """The next run on the folder: a broken release, refused after it has
    settled the folder, and changing nothing else."""
    code, out, err = setup.run("dev-no-search-wheel", ["install", "--quiet"])
    assert (code, err) == (1, b"vesko-setup: the installer carries no vesko_search- wheel\n"), (instant, err)


@pytest.mark.parametrize("kind", ["install", "update"])
def test_a_killed_run_ends_in_one_whole_release(setup, kind):
    road = Road(setup, kind)
    try:
        road.install_old()
        old = files_under(road.root)
        # The release the new installer gives, and how long a whole run takes.
        began = time.monotonic()
        assert road.start().wait(300) == 0
        length = time.monotonic() - began
        # An updater still running when its new installer ended leaves its
        # own old file for the next run to remove.
        next_run(setup)
        new = files_under(road.root)
        assert new["VERSION"] == b"0.2.0" and old["VERSION"] == b"0.1.0"
        assert new != old

        outcomes = {}
        for instant in instants():
            road.install_old()
            assert files_under(road.root) == old
            calls_before = sum(c["program"] == "uv" for c in setup.calls())
            if instant == "at-uv":
                gate = setup.tmp / "never"
                run = road.start(env={"DOUBLE_UV_WAIT_FOR_FILE": gate})
                setup.wait_for_calls(lambda calls: sum(c["program"] == "uv" for c in calls) > calls_before)
            else:
                numerator, denominator = map(int, instant.split("/"))
                run = road.start()
                time.sleep(length * numerator / denominator)
            kill_tree(run)
            wait_for_wine_to_settle(setup)
            next_run(setup, instant)
            after = files_under(road.root)
            assert after in (old, new), (instant, sorted(set(after.items()) ^ set(old.items())))
            assert not {"vesko-set-aside", ".staging"} & set(folders_under(road.root)), instant
            version = after["VERSION"].decode()
            assert setup.run(road.root / "vesko-setup.exe", ["version"])[1] == (
                f"vesko-setup {version} (6 files carried)\n".encode() + UNSIGNED_COPY_LINE)
            outcomes[instant] = version
        print(f"{kind} on {setup.target.name}: " + ", ".join(f"{k} -> {v}" for k, v in outcomes.items()))
        # Held at uv, nothing is whole yet: the old release comes back.
        assert outcomes["at-uv"] == "0.1.0"
    finally:
        road.close()


def contents(root):
    """Every file's bytes by name."""
    return {str(p.relative_to(root)).replace("\\", "/"): p.read_bytes() for p in sorted(root.rglob("*")) if p.is_file()}


# Files a user keeps among vesko's: every uninstall and install leaves them.
USERS_FILES = {"notes.txt": b"mine", "python/notes.txt": b"mine too"}
REMOVAL_ASIDE = "vesko-removal-aside"


def uninstall_instants():
    """The run held at its first registration's removal, with every file set
    aside, and the rest spread over an unkilled run, both ends included."""
    count = int(os.environ.get("VESKO_KILL_INSTANTS", DEFAULT_INSTANTS))
    return ["unregistering"] + [f"{i}/{count - 2}" for i in range(count - 1)]


def what_the_kill_left(root, installed):
    """kept: the release whole in place; removed: its files deleted, at most
    the installer's copy and the mark left; part-way: anything between (files
    set aside, or some back)."""
    left = contents(root)
    if (root / REMOVAL_ASIDE).exists():
        return "part-way"
    if all(left.get(name) == data for name, data in installed.items()):
        return "kept"
    if not (set(installed) - set(USERS_FILES) - {"vesko-setup.exe"}) & set(left):
        return "removed"
    return "part-way"


@pytest.mark.parametrize("then", ["uninstall", "install"])
def test_a_killed_uninstall_is_finished_or_undone_by_the_next_run(setup, then):
    """After the kill, the next uninstall leaves only the user's files and
    removes every registration, and an install after it works; or the next
    run is an install, which leaves one whole release and nothing of the
    killed uninstall."""
    root = setup.localappdata / "Programs" / "vesko"
    tool = f"bin/{setup.target.tool_command()}"

    def install_fresh():
        code, out, err = setup.run("dev", ["install", "--quiet"], output_files=True)
        assert (code, err) == (0, b""), err
        after = contents(root)
        assert not {REMOVAL_ASIDE, PENDING} & {name.split("/")[0] for name in after}, sorted(after)
        assert setup.run(root / "vesko-setup.exe", ["version"])[1] == b"vesko-setup 0.1.0 (6 files carried)\n" + UNSIGNED_COPY_LINE
        del after[OWNERSHIP_MARK]
        return after

    def start_uninstall(env=None):
        command, host_env = setup.command(root / "vesko-setup.exe", ["uninstall", "--quiet"], env=env)
        # A session of its own, so the kill reaches the doubles it runs and
        # the delayed removal it leaves behind as well.
        return subprocess.Popen(command, env=host_env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)

    def removed():
        assert wait_until_gone(root / PENDING)
        return contents(root) == USERS_FILES

    installed = install_fresh()
    for name, data in USERS_FILES.items():
        (root / name).write_bytes(data)
    installed.update(USERS_FILES)
    assert {"VERSION", "vesko-setup.exe", tool} <= set(installed)
    # How long a whole uninstall takes.
    began = time.monotonic()
    assert start_uninstall().wait(300) == 0
    length = time.monotonic() - began
    assert removed()
    assert install_fresh() == installed

    outcomes = {}
    for instant in uninstall_instants():
        setup.log.unlink()
        if instant == "unregistering":
            run = start_uninstall(env={"DOUBLE_POWERSHELL_IF_STDIN_CONTAINS": "'Desktop'",
                                       "DOUBLE_POWERSHELL_WAIT_FOR_FILE": setup.tmp / "never"})
            setup.wait_for_calls(lambda calls: any(c["program"] == "powershell" for c in calls))
        else:
            numerator, denominator = map(int, instant.split("/"))
            run = start_uninstall()
            time.sleep(length * numerator / denominator)
        kill_tree(run)
        wait_for_wine_to_settle(setup)
        outcomes[instant] = what_the_kill_left(root, installed)
        setup.log.unlink(missing_ok=True)
        if then == "uninstall":
            # Once the killed run had parked the folder's own copy (its
            # registrations gone by then), an installer's copy removes the rest.
            program = root / "vesko-setup.exe" if (root / "vesko-setup.exe").is_file() else "dev"
            assert setup.run(program, ["uninstall", "--quiet"], output_files=True) == (0, b"", b""), instant
            assert [(c["stdin"], c["env"]) for c in setup.calls("powershell")] == removal_scripts(
                setup.path(root)), instant
            assert removed(), (instant, sorted(contents(root)))
        assert install_fresh() == installed, instant
    counts = ", ".join(f"{sum(v == left for v in outcomes.values())} {left}" for left in ("kept", "part-way", "removed"))
    print(f"uninstall then {then} on {setup.target.name} ({counts}): " +
          ", ".join(f"{k} -> {v}" for k, v in outcomes.items()))
    # Held while it unregisters, every file is aside.
    assert outcomes["unregistering"] == "part-way"


HELD_HINT = "a program of the interrupted install may still be running; try again in a minute"


def test_a_file_held_after_a_kill_is_named_and_the_next_try_finishes(setup):
    """An install killed during uv's step leaves its journal; a program it
    started may still hold one of its files (here vesko.exe, held open
    without delete sharing). The next install cannot undo the run yet: it
    names the file and says to try again, and once the program has ended it
    finishes. Natively no program holds a file against its removal."""
    assert setup.run("dev", ["install", "--quiet"]) == (0, b"", b"")
    root = setup.localappdata / "Programs" / "vesko"
    killed = setup.run("dev-next", ["install", "--quiet"], env={"DOUBLE_UV_KILL_PARENT": "1"})
    assert killed[0] != 0, killed
    assert (root / "vesko-set-aside.journal").exists()
    holder = setup.tmp / ("holder" + setup.target.exe)
    holder.write_bytes(setup.target.double.read_bytes())
    holder.chmod(0o755)
    gate = setup.tmp / "let-it-end"
    held = root / "vesko.exe"
    running = setup.start(holder, env={"DOUBLE_HOLDER_HOLD_FILE": held, "DOUBLE_HOLDER_WAIT_FOR_FILE": gate})
    try:
        setup.wait_for_calls(lambda calls: any(c["program"] == "holder" for c in calls))
        status, out, err = setup.run("dev-next", ["install", "--quiet"])
        if setup.target.wine:
            assert (status, out) == (1, b""), err
            assert err.startswith(b"vesko-setup: finishing the interrupted install in " +
                                  setup.path(root).encode() + b": "), err
            assert err.endswith(f"; {setup.path(held)} is still in use; {HELD_HINT}\n".encode()), err
            assert (root / "vesko-set-aside.journal").exists()
    finally:
        gate.touch()
        assert running.finish()[0] == 0
    if setup.target.wine:
        assert setup.run("dev-next", ["install", "--quiet"]) == (0, b"", b"")
    assert (root / "VERSION").read_bytes() == b"0.2.0"
    assert not (root / "vesko-set-aside.journal").exists()
