"""Installers built with damaged or unusual payload bytes: `version` reads the
whole payload and reports exactly what is wrong, and `install` refuses a
damaged payload with the same line before anything is started or written."""
import pytest

try:
    from payload_cases import PAYLOAD_CASES
except ImportError:  # the fixtures and their table live beside this file
    PAYLOAD_CASES = {}

PROMPT = b"\nPress Enter to close (closes by itself in 60 s)"


@pytest.mark.parametrize("stem", sorted(PAYLOAD_CASES))
def test_version(setup, stem):
    want = PAYLOAD_CASES[stem]
    assert setup.run(f"payload-{stem}", ["version"]) == (want.status, want.stdout.encode(), want.stderr.encode())


@pytest.mark.parametrize("stem", sorted(s for s, want in PAYLOAD_CASES.items() if want.status != 0))
def test_install_refuses_before_touching_anything(setup, stem):
    error = PAYLOAD_CASES[stem].stderr.encode()
    dest = setup.tmp / "dest"
    assert setup.run(f"payload-{stem}", ["install", "--dest", dest]) == (1, b"", error)
    assert not dest.exists()
    # Started without arguments: the same refusal, then the prompt.
    assert setup.run(f"payload-{stem}", []) == (1, PROMPT, error)
    assert list(setup.localappdata.iterdir()) == []
    assert setup.calls() == []
