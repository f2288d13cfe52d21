"""The end-to-end suite runs the installers of one build tree, natively or
under Wine: --build-dir names the tree, --target how its programs run."""
import os
import shutil

import pytest

from harness import WINE_START_RETRIES, Setup, Target


def pytest_addoption(parser):
    parser.addoption("--build-dir", default="build/native", help="the CMake build tree to test")
    parser.addoption("--target", default="native", choices=("native", "wine"),
                     help="run the Linux build, or the Windows build under Wine")


@pytest.fixture(scope="session")
def target(request):
    t = Target(request.config.getoption("--target"), request.config.getoption("--build-dir"))
    if t.wine:
        t.start_wine_server()
    return t


@pytest.fixture
def setup(target, tmp_path):
    """Runs installers for one test, with its own doubles, log and folders."""
    return Setup(target, tmp_path)


def _trust_store_missing():
    """What trusting a test CA for a run lacks here, or None."""
    if os.geteuid() != 0:
        return "root"
    for program in ("update-ca-certificates", "openssl"):
        if shutil.which(program) is None:
            return program
    return None


@pytest.fixture
def trust_store():
    """Fails the test (never skips it) where a test CA cannot be trusted."""
    missing = _trust_store_missing()
    if missing:
        pytest.fail(f"trusting a test CA needs {missing}")


def pytest_terminal_summary(terminalreporter):
    """Says how often Wine failed to start a process and the run was repeated."""
    if WINE_START_RETRIES:
        terminalreporter.write_sep("-", f"Wine failed to start a process {len(WINE_START_RETRIES)} times; "
                                        "each run was repeated")
        for retry in WINE_START_RETRIES:
            terminalreporter.write_line(retry)
