"""The shell's registrations (Path entries, shortcuts, the Apps entry) name
the install folder by its final path: the install registers that text, and
the uninstall, by whatever spelling of the folder it was started, gives the
removal scripts the same text. A removal script that fails after an earlier
one removed something says exactly what is gone."""
import os

from harness import error_line
from test_one_run_at_a_time import other_spellings
from test_uninstall import removal_scripts, script, wait_until_gone


def registered_text(setup):
    """The folder the install gave its Path script."""
    return setup.calls("powershell")[0]["env"]["VESKO_DEST"]


def test_an_uninstall_started_by_another_spelling_unregisters_the_registered_path(setup):
    with other_spellings(setup) as pairs:
        first_text, second_text = pairs[-1]
        assert setup.run("dev", ["install", "--quiet", "--dest", first_text])[0] == 0
        registered = registered_text(setup)
        # Each registration got the one text, whichever spelling was typed.
        assert {c["env"]["VESKO_DEST"] for c in setup.calls("powershell")} == {registered}
        assert registered.lower() in (first_text.lower(), second_text.lower())
        setup.log.unlink()
        # The folder's own copy, started through the other spelling.
        if setup.target.wine:
            program = setup.tmp / "c" / second_text.split("\\")[-2] / "vesko" / "vesko-setup.exe"
        else:
            program = setup.tmp / "linked" / "vesko" / "vesko-setup.exe"
        assert setup.path(program.parent) != registered
        status, _, err = setup.run(program, ["uninstall", "--quiet"], output_files=True)
        assert (status, err) == (0, b"")
        assert [(c["stdin"], c["env"]) for c in setup.calls("powershell")] == removal_scripts(registered)
        assert wait_until_gone(program.parent)


def test_a_failed_apps_entry_removal_says_what_is_gone(setup):
    root = setup.localappdata / "Programs" / "vesko"
    assert setup.run("dev", ["install", "--quiet"])[0] == 0
    setup.log.unlink()
    env = {"DOUBLE_POWERSHELL_IF_STDIN_CONTAINS": "InstallLocation", "DOUBLE_POWERSHELL_EXIT": "1",
           "DOUBLE_POWERSHELL_STDERR": "boom\n"}
    status, _, err = setup.run(root / "vesko-setup.exe", ["uninstall", "--quiet"], env=env, output_files=True)
    assert (status, err) == (1, error_line(
        "PowerShell: boom; already removed: the shortcuts, the PATH entry; still there: the Apps entry and vesko's "
        "files; run `vesko-setup uninstall` again to finish"))
    assert [c["stdin"] for c in setup.calls("powershell")] == [
        script(name) for name in ("shortcuts_remove", "path_remove", "apps_entry_remove")]
    # Every file is back, so the Apps entry runs the uninstall again.
    assert (root / "VERSION").is_file() and (root / "vesko-setup.exe").is_file()
    setup.log.unlink()
    status, _, err = setup.run(root / "vesko-setup.exe", ["uninstall", "--quiet"], output_files=True)
    assert (status, err) == (0, b"")
    assert wait_until_gone(root)
    assert not os.path.exists(root)
