import os
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
SIM = os.path.normpath(os.path.join(HERE, os.pardir, os.pardir, "sim"))
if SIM not in sys.path:
    sys.path.insert(0, SIM)

import quorvane_sim as sim  # noqa: E402

from tests.support.simfakes import CODE, OTHER, rows  # noqa: E402


@pytest.fixture
def tiny_market():
    """Two securities over three days of four 1-minute bars."""
    a = rows("2023-03-01", [1.000, 1.010, 1.020, 1.030]) + rows("2023-03-02", [1.040, 1.050, 1.060, 1.070]) \
        + rows("2023-03-03", [1.000, 0.990, 0.980, 0.970])
    b = rows("2023-03-01", [2.000, 2.000, 2.000, 2.000]) + rows("2023-03-02", [2.100, 2.100, 2.100, 2.100]) \
        + rows("2023-03-03", [2.200, 2.200, 2.200, 2.200])
    return sim.Market.from_frames({CODE: a, OTHER: b}, names={CODE: "测试ETF"})


@pytest.fixture(scope="session")
def dividend_market():
    """The real 510880.SH 1-minute bars with their daily bars and dividends."""
    return sim.Market.bundled(["510880.SH"], period="1min")

