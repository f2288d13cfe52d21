"""The command line as a user meets it: usage, version, refused arguments,
exit statuses, the one error line and the closing prompt."""
import subprocess

import pytest

from harness import UNSIGNED_COPY_LINE, error_line, update_error_line

USAGE = (
    b"vesko-setup install [--quiet] [--no-shortcuts]   install or repair vesko for this user\n"
    b"vesko-setup install --portable --dest DIR        write a portable copy only (no PATH, shortcuts, Apps entry)\n"
    b"vesko-setup update [--check] [--url URL]         install a newer release from the update channel\n"
    b"vesko-setup uninstall [--quiet]                  remove the program (keeps ~/.vesko and your keys)\n"
    b"vesko-setup version\n"
)
PROMPT_NOTE = (
    b"\n"
    b"Started without arguments, vesko-setup installs and ends with \"Press Enter to close\"\n"
    b"(closes by itself in 60 s). A command ends so only in a window of its own (a shortcut,\n"
    b"the Apps list): never in a terminal or a script, with --quiet, or with its input redirected.\n"
)
NO_PAYLOAD = "this vesko-setup carries no program: it was built without a payload (see build-installer)"
PROMPT = b"\nPress Enter to close (closes by itself in 60 s)"


def test_usage_descriptions_start_in_column_50():
    lines = USAGE.decode().splitlines()
    assert len(lines) == 5
    for line in lines[:4]:
        assert line[48] == " " and line[49] != " ", line
        assert "  " not in line[:49].rstrip()


@pytest.mark.parametrize("args", [["help"], ["-h"], ["--help"], ["help", "--quiet"],
                                  ["help", "--dest", "x", "--url", "y", "--check"]])
def test_help_prints_the_usage_text(setup, args):
    # The usage text, then which runs end with the closing prompt.
    assert setup.run("empty", args) == (0, USAGE + PROMPT_NOTE, b"")


@pytest.mark.parametrize("variant, args, line", [
    ("dev", ["version"], b"vesko-setup 0.1.0 (6 files carried)\n"),
    ("dev", ["--version"], b"vesko-setup 0.1.0 (6 files carried)\n"),
    ("dev", ["version", "--portable"], b"vesko-setup 0.1.0 (6 files carried)\n"),
    ("dev-0.2.0", ["version"], b"vesko-setup 0.2.0 (6 files carried)\n"),
    ("empty", ["version"], b"vesko-setup 0.1.0 (0 files carried)\n"),
    # An option's value is taken whatever it looks like.
    ("empty", ["version", "--dest", "--quiet"], b"vesko-setup 0.1.0 (0 files carried)\n"),
    ("empty", ["version", "--url", "--dest", "--dest", ""], b"vesko-setup 0.1.0 (0 files carried)\n"),
])
def test_version_line(setup, variant, args, line):
    assert setup.run(variant, args) == (0, line + UNSIGNED_COPY_LINE, b"")
    assert setup.calls() == []


@pytest.mark.parametrize("args, message", [
    (["help", "--bogus"], "unknown option --bogus"),
    (["frobnicate", "--bogus"], "unknown option --bogus"),
    (["frobnicate"], "unknown command frobnicate; try vesko-setup help"),
    ([""], "unknown command ; try vesko-setup help"),
    (["--quiet"], "unknown command --quiet; try vesko-setup help"),
    # The words after the first are options, and an option error comes first.
    (["--quiet", "install"], "unknown option install"),
    (["install", "extra"], "unknown option extra"),
    (["install", "--dest"], "--dest needs a folder"),
    (["update", "--url"], "--url needs a value"),
    (["version", "--dest"], "--dest needs a folder"),
    (["help", "--url"], "--url needs a value"),
    (["frobnicate", "--dest"], "--dest needs a folder"),
    (["install", "--bogus", "--dest"], "unknown option --bogus"),
    (["install", "--dest", "a", "extra", "--url"], "unknown option extra"),
    (["install", "--Quiet"], "unknown option --Quiet"),
    (["install", "--dest=x"], "unknown option --dest=x"),
    (["install", "-q"], "unknown option -q"),
    (["-V"], "unknown command -V; try vesko-setup help"),
    (["INSTALL"], "unknown command INSTALL; try vesko-setup help"),
    (["Help"], "unknown command Help; try vesko-setup help"),
    (["ünïcödé", "--x y"], "unknown option --x y"),
    (["ünïcödé 字"], "unknown command ünïcödé 字; try vesko-setup help"),
])
def test_refused_command_lines(setup, args, message):
    # The one error line on standard error, nothing on standard output, no
    # prompt (there were arguments), nothing started.
    assert setup.run("dev", args) == (1, b"", error_line(message))
    assert setup.calls() == []


def test_no_arguments_runs_install_then_prompts(setup):
    # The prompt follows a failed install too, and an input at its end lets
    # the program exit at once.
    assert setup.run("empty", []) == (1, PROMPT, error_line(NO_PAYLOAD))
    assert list(setup.localappdata.iterdir()) == []
    assert setup.calls() == []


@pytest.mark.parametrize("stdin", [b"\n", b"\r\n", b"more than\none line\n", b"\xff\xfe not utf-8\n", b"no line end"])
def test_prompt_reads_whatever_the_input_holds(setup, stdin):
    assert setup.run("empty", [], stdin=stdin) == (1, PROMPT, error_line(NO_PAYLOAD))


def test_prompt_returns_after_one_line_without_waiting_for_the_input_to_end(setup):
    command, env = setup.command("empty", [])
    with subprocess.Popen(command, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE) as child:
        child.stdin.write(b"\n")
        child.stdin.flush()
        try:
            assert child.wait(timeout=60) == 1
        finally:
            child.kill()
            child.stdin.close()
        assert child.stdout.read() == PROMPT


@pytest.mark.parametrize("args", [["help"], ["version"]])
def test_command_with_input_left_open_ends_without_waiting(setup, args):
    # Nobody types into a pipe: the run ends however long its input stays open.
    command, env = setup.command("dev", args)
    with subprocess.Popen(command, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE) as child:
        try:
            assert child.wait(timeout=50) == 0
        finally:
            child.kill()
            child.stdin.close()
        assert not child.stdout.read().endswith(PROMPT)


def test_install_argument_alone_gives_no_prompt(setup):
    assert setup.run("empty", ["install"]) == (1, b"", error_line(NO_PAYLOAD))


def test_empty_payload_fails_before_looking_at_localappdata(setup):
    assert setup.run("empty", ["install"], unset=["LOCALAPPDATA"]) == (1, b"", error_line(NO_PAYLOAD))
    assert setup.run("empty", ["install", "--portable", "--quiet"]) == (1, b"", error_line(NO_PAYLOAD))


# Natively an argument is bytes, under Wine UTF-16 code units; either way the
# refusal shows the argument with U+FFFD for what is not valid.
@pytest.mark.parametrize("before, native, native_shown, utf16, wine_shown", [
    ([], b"\xff", "\ufffd", "D800", "\ufffd"),
    ([], b"ab\xc3", "ab\ufffd", "0061DC00", "a\ufffd"),
    (["help"], b"x\xed\xa0\x80y", "x\ufffd\ufffd\ufffdy", "0078D8000079", "x\ufffdy"),
    (["install", "--dest"], b"\xe2\x82-\xc3\xa9", "\ufffd-\u00e9", "DBFF00410020", "\ufffdA "),
])
def test_argument_that_is_not_valid_unicode_is_refused(setup, before, native, native_shown, utf16, wine_shown):
    if setup.target.wine:
        result, shown = setup.run("dev", before, utf16_args=[utf16]), wine_shown
    else:
        result, shown = setup.run("dev", [*before, native]), native_shown
    # Refused before any command runs: no usage text, no install.
    assert result == (1, b"", error_line("an argument is not valid Unicode: " + shown))
    assert setup.calls() == []
    assert list(setup.localappdata.iterdir()) == []


@pytest.mark.parametrize("args, status, err", [
    (["help"], 0, b""),
    (["version"], 0, b""),
    (["frobnicate"], 1, error_line("unknown command frobnicate; try vesko-setup help")),
])
def test_closed_standard_output_changes_nothing(setup, args, status, err):
    code, _, stderr = setup.run("dev", args, close_stdout=True)
    assert (code, stderr) == (status, err)


def test_closed_standard_output_at_the_prompt(setup):
    code, _, stderr = setup.run("empty", [], close_stdout=True)
    assert (code, stderr) == (1, error_line(NO_PAYLOAD))


# What the parsed options do, seen through the commands that read them.

def install_lines(root_text):
    return (f"installing vesko 0.1.0 to {root_text}\n"
            "setting up vesko-search (Python; uv downloads Python 3.13 the first time)\n"
            "adding vesko to your PATH\n"
            "created the vesko shortcuts in the Start menu and on the desktop\n"
            "\nvesko is installed. Start it from its shortcut, or run `vesko open` in a new terminal.\n"
            "Add a model or search engine on the desk's Providers page, or: vesko-search providers add --help\n"
            ).encode()


def test_no_arguments_installs_with_defaults_then_prompts(setup):
    root = setup.localappdata / "Programs" / "vesko"
    sep = "\\" if setup.target.wine else "/"
    expected_root = setup.path(setup.localappdata) + sep + "Programs" + sep + "vesko"
    assert setup.run("dev", [], stdin=b"\n") == (0, install_lines(expected_root) + PROMPT, b"")
    assert (root / "VERSION").read_bytes() == b"0.1.0"
    assert [c["program"] for c in setup.calls()] == ["uv", "powershell", "powershell", "powershell"]


@pytest.mark.parametrize("args, folder", [
    # An option's value is taken as it is, even when it looks like an option.
    (["install", "--dest", "--quiet"], "--quiet"),
    (["install", "--dest", "a", "--dest", "b"], "b"),
])
def test_dest_value_as_typed(setup, args, folder):
    work = setup.tmp / "work"
    work.mkdir()
    # Shown (and registered) as the absolute folder it names.
    assert setup.run("dev", args, cwd=work) == (0, install_lines(setup.path(work / folder)), b"")
    assert [p.name for p in work.iterdir()] == [folder]
    assert (work / folder / "VERSION").read_bytes() == b"0.1.0"


def test_update_accepts_quiet(setup):
    url = "http://vesko.invalid/latest.json"
    assert setup.run("dev", ["update", "--quiet", "--url", url]) == (
        1, b"", update_error_line("the update channel must be https: " + url))


@pytest.mark.parametrize("quiet", [False, True])
def test_failing_install_prints_its_error_line_whatever_quiet_says(setup, quiet):
    dest = setup.tmp / "dest"
    args = ["install", "--dest", dest] + (["--quiet"] if quiet else [])
    env = {"DOUBLE_UV_EXIT": "2", "DOUBLE_UV_STDOUT": "uv: no network\n"}
    progress = (f"installing vesko 0.1.0 to {setup.path(dest)}\n"
                "setting up vesko-search (Python; uv downloads Python 3.13 the first time)\n"
                "uv: no network\n").encode()
    assert setup.run("dev", args, env=env) == (1, b"" if quiet else progress, error_line(
        "uv could not install vesko-search (is the network reachable? uv needs it the first time)"
        "; nothing was installed"))
