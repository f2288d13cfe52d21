"""Every payload fixture has its expected outcome, and every outcome its fixture."""
from pathlib import Path

from payload_cases import PAYLOAD_CASES

PAYLOADS = Path(__file__).resolve().parents[1] / "payloads"


def test_every_fixture_has_an_expected_outcome():
    assert sorted(p.stem for p in PAYLOADS.glob("*.bin")) == sorted(PAYLOAD_CASES)
