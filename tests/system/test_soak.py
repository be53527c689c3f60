"""A short soak (tests/soak/soak.py) that must tell a leak from a steady client: the same run
against client.exe and against the build whose resource report leaks a handle, a megabyte
and a bucket at every report (tests/soak/client.exe, ZN_TEST_LEAK). The long runs are
scripts/soak's; this one shows that their verdict catches a leak at all. The steady run also
does one print job and one application start with its connector, so the activities the long
runs count are known to work."""
import pathlib
import sys

import pytest

from conftest import WIN_BUILD

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "soak"))
import soak  # noqa: E402

SECONDS, SAMPLE, WARMUP = 50, 2.5, 12
BASE = ("refresh", "icons", "cuts")
LEAKY = WIN_BUILD / "tests" / "soak" / "client.exe"


@pytest.mark.parametrize("leaky", [False, True], ids=["steady", "leaking"])
def test_short_soak_verdict(wine_session, dist, workdir, leaky):
    if leaky and not LEAKY.exists():
        pytest.fail(f"{LEAKY} is not built")
    extra = () if leaky else ("print", "launch")
    samples, verdict = soak.run(SECONDS, SAMPLE, WARMUP, str(LEAKY) if leaky else None,
                                workdir=workdir, activities=BASE + extra,
                                rounds={a: 1 for a in extra})
    report = soak.table(samples) + "\n" + "\n".join(verdict.findings)
    assert len(samples) >= (SECONDS - WARMUP) // SAMPLE, report
    if not leaky:
        assert verdict.ok, report
        assert verdict.counts["print"] == (1, 0) and verdict.counts["launch"] == (1, 0), verdict.counts
        return
    assert not verdict.ok, report
    leaks = " ".join(f for f in verdict.findings if f.startswith("LEAK"))
    assert "handles" in leaks and "private" in leaks and "buckets_out" in leaks, report
