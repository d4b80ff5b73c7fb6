"""The runs several of the report's tests read, each made once."""
import pytest

from tests.support.report_runs import backtest, example_members


@pytest.fixture(scope="session")
def demo_run(tmp_path_factory):
    """The demo: the three bundled ETFs, the example configuration, 1,000,000 CNY, two years of 5-minute bars."""
    return backtest(str(tmp_path_factory.mktemp("demo")), example_members("512880.SH", "510300.SH", "510880.SH"),
                    "--cash", "1000000")


@pytest.fixture(scope="session")
def two_run(tmp_path_factory):
    """510300.SH and 510880.SH with 300,000 CNY: 510300.SH's first buy leaves too little for 510880.SH's, which
    buys once on a rebound, sells it again and completes its plan; 510300.SH sleeps under its lower bound."""
    return backtest(str(tmp_path_factory.mktemp("two")), example_members("510300.SH", "510880.SH"),
                    "--cash", "300000")
