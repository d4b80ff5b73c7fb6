"""Whole runs of the module through the simulated terminal on the bundled bars."""
import io
import os

import quorvane
import quorvane_sim as qs

from tests.support import ROOT

GOLDEN = os.path.join(ROOT, "tests", "golden")

with io.open(os.path.join(ROOT, "examples", "quorvane_config.txt"), encoding="utf-8") as _f:
    SAMPLE_512880 = _f.read().splitlines()[0] + "\n"  # the sample's line for the bundled ETF

# Two bundled ETFs with grids at their price levels.
GRID = (
    '"512880.SH":{"name":"证券ETF","planTotalShares":30000,"isAutoParam":"否","basePrice":1.04,"upPrice":1.4,'
    '"downPrice":0.8,"upGridRate":0.015,"downGridRate":0.015,"oneGridAmount":1000,"firstBuyFlag":"手工填写",'
    '"firstBuyGrids":5,"planPositionAmount":5000},\n'
    '"510300.SH":{"name":"沪深300ETF","planTotalShares":20000,"isAutoParam":"否","basePrice":5.1,"upPrice":6,'
    '"downPrice":3.5,"upGridRate":0.02,"downGridRate":0.02,"oneGridAmount":1000,"firstBuyFlag":"手工填写",'
    '"firstBuyGrids":4,"planPositionAmount":4000},\n')
GRID_HOLDINGS = {"512880.SH": (5000, 1.04), "510300.SH": (4000, 5.1)}


def run(workdir, config, mode="backtest", codes=("512880.SH",), period="5min", **kw):
    """Writes the configuration under the mode's file name in workdir and runs there."""
    workdir = str(workdir)
    if not os.path.isdir(workdir):
        os.makedirs(workdir)
    name = "test_quorvane_config.txt" if mode == "backtest" else "quorvane_config.txt"
    if config is not None:
        with io.open(os.path.join(workdir, name), "w", encoding="utf-8") as f:
            f.write(config)
    market = kw.pop("market", None) or qs.Market.bundled(list(codes), period=period)
    console = os.path.join(workdir, "console.txt")
    result = qs.Runner(quorvane, market, mode=mode, workdir=workdir, console=console, **kw).run()
    return result


def read(path):
    with io.open(str(path), encoding="utf-8") as f:
        return f.read()


def fills(result):
    return [(f["time"], f["code"], f["side"], f["price"], f["shares"], f["remark"]) for f in result.fills]
