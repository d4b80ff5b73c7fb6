"""The command line's headline of a back-test names both benchmarks, the capital used, the ratios with
their risk-free rate and the bridge; --risk-free reaches the figures."""
import re

from quorvane_sim import cli

from tests.support.cli import read_summary, write_config


def test_the_headline_and_the_risk_free_rate(tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    config = write_config(tmp_path / "grid.txt")
    assert cli.main(["backtest", "--config", config, "--start", "2022-03-14", "--end", "2022-03-18", "--out", "run",
                     "--no-charts", "--no-t-plus-one", "--risk-free", "0.03"]) == 0
    out = capsys.readouterr().out.splitlines()
    s = read_summary(tmp_path / "run" / "summary.json")
    assert s.risk.risk_free_rate == 0.03
    cap, used, bridge = s.capital, s.buy_and_hold_capital_used, s.bridge
    expected = [
        r"  capital used: peak {:,.2f} CNY \({}\), return on it [+-]\d+\.\d\d%; exposure \d+\.\d\d% on average, "
        r"\d+\.\d\d% time-weighted".format(cap.peak_capital, cap.peak_time[:10]),
        r"  buy and hold of the whole cash [+-]\d+\.\d\d%, max drawdown -\d+\.\d\d%; grid minus it [+-]\d+\.\d\d%",
        r"  buy and hold of the capital used \({:,.2f} CNY\) [+-]\d+\.\d\d%, max drawdown -\d+\.\d\d%; grid minus it "
        r"[+-]\d+\.\d\d%".format(used.capital),
        r"  daily: volatility \d+\.\d\d%, Sharpe (-?\d+\.\d\d|—), Sortino (-?\d+\.\d\d|—), "
        r"Calmar (-?\d+\.\d{4}|—) \(risk-free 3\.00% a year\)$",
        r"  total gain {:+,.2f} CNY = sales less the prices paid for the shares sold {:+,.2f} \(before fees\), "
        r"holdings still held against the prices paid for them {:+,.2f}, dividends {:+,.2f}, fees {:+,.2f}".format(
            bridge.total_gain, bridge.round_trips_before_fees, bridge.holdings_still_held, bridge.dividends,
            bridge.fees).replace("+", r"\+"),
        # the return and the drawdown of the daily closes, as the page's cards and risk table give them
        r"  total return {} \(annualised {}, 252 trading days a year\), max drawdown of the daily closes {}".format(
            _pct(s.result.total_return), _pct(s.risk.grid.annualised_return),
            _pct(s.risk.grid.max_drawdown)).replace("+", r"\+"),
        r"  fees {:,.2f} CNY on a turnover of {:,.2f} CNY".format(s.trades.fees, s.trades.turnover),
    ]
    for pattern in expected:
        assert any(re.match(pattern, line) for line in out), (pattern, out)
    assert bridge.total_gain == s.result.profit
    assert s.trades.turnover == s.trades.buy_amount + s.trades.sell_amount


def _pct(value):
    return "%+.2f%%" % (100 * value)
