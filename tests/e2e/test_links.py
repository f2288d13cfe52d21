"""A link in the install folder is moved or removed as a link, never entered
or followed: what it points to outside the folder is intact after an install
over the install and after the uninstall. Wine shows a Unix link as the file
or folder it points to and renames or deletes that when asked to act on the
link, so there a run that would have to move or delete such a link refuses
before anything changes and names it; once it is taken out, the run
succeeds."""
import os

import pytest

from harness import error_line
from test_uninstall import wait_until_gone


def default_root(setup):
    return setup.localappdata / "Programs" / "vesko"


def tree(folder):
    """Every name under a folder with a file's bytes, links not followed."""
    found = {}
    for parent, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(parent, name)
            relative = os.path.relpath(path, folder).replace(os.sep, "/")
            found[relative] = open(path, "rb").read() if os.path.isfile(path) else None
    return found


def outside(setup):
    """A folder outside the install folder with a file and a folder in it."""
    folder = setup.tmp / "outside"
    (folder / "inner").mkdir(parents=True)
    (folder / "data.txt").write_bytes(b"the user's data")
    (folder / "inner" / "more.txt").write_bytes(b"more")
    return folder


def replace_with_link(name):
    """`name` becomes a link to a folder outside, which takes over what was
    there (a new one each time)."""
    def make(root, out):
        target = out / f"{name.replace('/', '-')}-{len(os.listdir(out))}"
        os.rename(root / name, target)
        os.symlink(target, root / name, target_is_directory=True)
    return make


def make_runtime_link(root, out):
    (root / "python/runtime").mkdir(exist_ok=True)
    os.symlink(out, root / "python/runtime/linked", target_is_directory=True)


# Each case: how the link is made; where it stands; whether the install over
# the install and the uninstall move or delete it (under Wine they then
# refuse until it is taken out); what the uninstall leaves, natively and
# under Wine (which cannot remove a link by itself, so a link at one of
# vesko's names stays there). A user's link is the user's: it stays. uv's
# receipt is not read through a linked python/tools, but the release's record
# names its command, so that goes.
LINK_IN_BIN = {"bin", "bin/linked"}
CASES = {
    "a folder link inside python/tools":
        (lambda root, out: os.symlink(out, root / "python/tools/vesko-search/linked", target_is_directory=True),
         "python/tools/vesko-search/linked", True, True, set(), set()),
    "a file link inside python/tools":
        (lambda root, out: os.symlink(out / "data.txt", root / "python/tools/vesko-search/linked.txt"),
         "python/tools/vesko-search/linked.txt", True, True, set(), set()),
    "a folder link inside python/runtime": (make_runtime_link, "python/runtime/linked", False, True, set(), set()),
    "a user's link in bin to an outside folder":
        (lambda root, out: os.symlink(out, root / "bin/linked", target_is_directory=True),
         "bin/linked", True, False, LINK_IN_BIN, LINK_IN_BIN),
    "a user's link in bin to an outside file":
        (lambda root, out: os.symlink(out / "data.txt", root / "bin/linked"),
         "bin/linked", True, False, LINK_IN_BIN, LINK_IN_BIN),
    "python/tools a link": (replace_with_link("python/tools"), "python/tools", True, False,
                            set(), {"python", "python/tools"}),
    "bin a link": (replace_with_link("bin"), "bin", True, False, set(), {"bin"}),
    "wheels a link": (replace_with_link("wheels"), "wheels", True, False, set(), {"wheels"}),
}


def refusal(setup, link, root, command):
    return error_line(f"{setup.path(link)} is a link that this system can only move or remove with what it "
                      f"points to; take it out of {setup.path(root)} and run the {command} again")


@pytest.mark.parametrize("case", CASES)
def test_a_link_is_never_followed(setup, case):
    make_link, name, install_moves_it, uninstall_deletes_it, left_natively, left_under_wine = CASES[case]
    root = default_root(setup)
    link = root / name
    assert setup.run("dev", ["install", "--quiet"])[0] == 0
    out = outside(setup)
    make_link(root, out)
    kept = tree(out)

    status, _, err = setup.run("dev", ["install", "--quiet"])
    if setup.target.wine and install_moves_it:
        assert (status, err) == (1, refusal(setup, link, root, "install")[:-1] + b"; vesko 0.1.0 is still installed\n")
        assert tree(out) == kept
        # Taken out, the install goes on.
        os.unlink(link)
        assert setup.run("dev", ["install", "--quiet"]) == (0, b"", b"")
    else:
        assert (status, err) == (0, b"")
    assert tree(out) == kept
    # The install replaced it (as a link) or it was taken out: again, for the uninstall.
    if not os.path.islink(link):
        make_link(root, out)
        kept = tree(out)

    status, _, err = setup.run(root / "vesko-setup.exe", ["uninstall", "--quiet"], output_files=True)
    if setup.target.wine and uninstall_deletes_it:
        assert (status, err) == (1, refusal(setup, link, root, "uninstall"))
        assert tree(out) == kept
        os.unlink(link)
        status, _, err = setup.run(root / "vesko-setup.exe", ["uninstall", "--quiet"], output_files=True)
    assert (status, err) == (0, b"")
    assert wait_until_gone(root / "vesko-removal-pending")
    assert tree(out) == kept
    left = {n.format(command=setup.target.tool_command()) for n in
            (left_under_wine if setup.target.wine else left_natively)}
    if left:
        assert set(tree(root)) == left
    else:
        assert wait_until_gone(root)
