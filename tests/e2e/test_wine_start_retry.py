"""Which results the harness takes for Wine failing to start a process (and
runs again), and which it keeps: a real failure is never hidden by a retry."""
import pytest

from harness import Setup

LAUNCHER_REFUSED = b"vesko-launcher: cannot start Z:\\x\\vesko-setup.exe (error 5)\n"


@pytest.mark.parametrize("result, nothing_logged, retried", [
    ((1, b"", b"vesko-setup: running uv: Internal error. (os error 1359)\n"), False, True),
    ((1, b"", b"vesko-setup: running uv: Internal error. (os error 1359); nothing was installed\n"), False, True),
    ((1, b"", b"vesko-setup: running uv: Internal error. (os error 1359); vesko 0.1.0 is still installed\n"),
     False, True),
    ((1, b"", b""), True, True),
    ((125, b"", LAUNCHER_REFUSED), True, True),
    # The installer ran: its own output or the doubles' log shows it.
    ((1, b"", b""), False, False),
    ((1, b"Installing\n", b"vesko-setup: running uv: Internal error. (os error 1359) and more\n"), False, False),
    ((125, b"", LAUNCHER_REFUSED), False, False),
    ((1, b"", b"vesko-setup: uv failed (exit code 1359); nothing was installed\n"), True, False),
    ((0, b"", b"(os error 1359)\n"), True, False),
])
def test_only_a_failed_start_is_run_again(result, nothing_logged, retried):
    assert Setup._wine_failed_a_start(result, nothing_logged) is retried
