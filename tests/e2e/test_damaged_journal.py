"""An install killed while it swaps releases leaves the old release in
`vesko-set-aside` and its journal beside it. Whatever then happens to the
journal (deleted, emptied, cut short or inside a line, zeroed, one line
unreadable, lines planted that name the user's files) the next run loses
nothing of the user's: it puts back what the set-aside folder holds, and the
install after it puts a whole release in place."""
import os

import pytest

from test_killed_runs import Road, files_under, kill_tree, wait_for_wine_to_settle

JOURNAL = "vesko-set-aside.journal"
SET_ASIDE = "vesko-set-aside"
USER_FILES = {"bin/mine.cmd": b"@echo the user's", "wheels/mine.whl": b"the user's wheel", "notes.txt": b"the user's",
              "mydata/kept.txt": b"the user's folder"}


def cut_inside_a_line(journal):
    text = journal.read_bytes()
    journal.write_bytes(text[:text.index(b"\naside ") + 4])


DAMAGES = {
    "deleted": lambda journal: journal.unlink(),
    "empty": lambda journal: journal.write_bytes(b""),
    "7 bytes": lambda journal: journal.write_bytes(journal.read_bytes()[:7]),
    "zeroed": lambda journal: journal.write_bytes(bytes(len(journal.read_bytes()))),
    "cut inside a line": cut_inside_a_line,
    "an unreadable line": lambda journal: journal.write_bytes(journal.read_bytes() + b"rename vesko.exe\n"),
    "planted names of the user's": lambda journal: journal.write_bytes(
        journal.read_bytes() + b"new notes.txt\nnew mydata\nnew docs/x\nnew bin/mine.cmd\nmade mydata\n"),
}


@pytest.mark.parametrize("damage", sorted(DAMAGES))
def test_a_damaged_journal_after_a_kill_deletes_nothing_of_the_users(setup, damage):
    road = Road(setup, "install")
    try:
        road.install_old()
        for name, data in USER_FILES.items():
            (road.root / name).parent.mkdir(exist_ok=True)
            (road.root / name).write_bytes(data)
        # A folder of the user's outside, reached through a link in the folder.
        outside = setup.tmp / "outside"
        outside.mkdir()
        (outside / "x").write_bytes(b"outside")
        os.symlink(outside, road.root / "docs", target_is_directory=True)
        old = files_under(road.root)

        # Killed while uv runs: every old file set aside, the new ones in.
        uv_runs = len(setup.calls("uv"))
        run = road.start(env={"DOUBLE_UV_WAIT_FOR_FILE": setup.tmp / "never"})
        setup.wait_for_calls(lambda calls: sum(c["program"] == "uv" for c in calls) > uv_runs)
        kill_tree(run)
        wait_for_wine_to_settle(setup)
        assert (road.root / SET_ASIDE / "bin" / "mine.cmd").exists()
        DAMAGES[damage](road.root / JOURNAL)

        # The next run settles the folder (then refuses its broken release):
        # the old release is back, whole, with the user's files.
        code, _, err = setup.run("dev-no-search-wheel", ["install", "--quiet"])
        assert (code, err) == (1, b"vesko-setup: the installer carries no vesko_search- wheel\n"), err
        assert files_under(road.root) == old
        assert not (road.root / SET_ASIDE).exists() and not (road.root / JOURNAL).exists()

        # And the next install puts the new release in place, the user's files kept.
        assert setup.run("dev-next", ["install", "--quiet"]) == (0, b"", b"")
        after = files_under(road.root)
        assert after["VERSION"] == b"0.2.0"
        for name, data in USER_FILES.items():
            assert after[name] == data, name
        assert (outside / "x").read_bytes() == b"outside"
    finally:
        road.close()
