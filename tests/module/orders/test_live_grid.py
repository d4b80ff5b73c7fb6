"""A live run bar by bar: a sale is ordered, later bars wait for it, the fill moves the grid."""
import io
import os

import quorvane
import quorvane_sim as qs
from tests.support.grid import CODE, SAVE, Terminal, collapse_saves, log_messages, order, saved
from tests.support.host import Position, order_info, state_with, system_params, user_params

NAME = "证券ETF512880.SH"
HYPHENS = "-" * 49


def test_live_fallback_sell_from_order_to_fill(workdir, console):
    g = state_with({CODE: (user_params(planPositionAmount=3000),
                           system_params(CODE, max_price=1.0, min_price=1.0))}, first_run=False)
    host = Terminal(back_test=False, times=[], positions=[Position(CODE, 3000, 0.95)])

    def bar(time, high, low, close):
        host.prices[CODE] = (high, low, close)
        console()
        host.bar(g, "2024-01-02 " + time)
        return collapse_saves(console())

    # a new high: the fall-back threshold comes from the move 1.0 -> 1.03
    lines = bar("10:00:00", 1.03, 1.03, 1.03)
    assert lines[2:4] == [NAME + " 低波动精细化回落阈值改为：0.56%", SAVE]
    assert host.orders == []

    # fallen back 0.97 % from the high: two whole steps above the base are sold
    lines = bar("10:01:00", 1.025, 1.02, 1.02)
    assert lines[-3:] == ["2024-01-02 10:01:00 512880.SH 累计回落：0.97%",
                          "2024-01-02 10:01:00 512880.SH 回落卖出股数：2000/3000", HYPHENS]
    assert host.orders == [order(24, 7, 2000, "Velmora回落卖出")]
    pending = {"tradeType": "回落卖出", "code": CODE, "amount": 2000, "price": 1.02}
    assert g["order_status"] == {CODE: pending}
    assert g["paramObj"][CODE]["basePrice"] == 1.0

    # not filled yet: the next bar waits; the same bar time again is not taken up
    assert bar("10:02:00", 1.022, 1.021, 1.021) == [
        "NO:1",
        NAME + " 最新基准价：1.0，当前价：1.021，现价距基准：2.1%",
        NAME + " 当前增长率：2.1%（准备数钱啦！），回撤参数：0.56%,反弹参数：0.2%",
        "2024-01-02 10:02:00 512880.SH 累计回落：0.87%",
        "('2024-01-02 10:02:00', '512880.SH', ' 回落卖出有未成交的委托，等待成交中...', "
        "{'tradeType': '回落卖出', 'code': '512880.SH', 'amount': 2000, 'price': 1.02})",
        HYPHENS]
    console()
    quorvane.handlebar(host, g, lambda tag, fmt: tag, host.account, host.passorder, host.get_trade_detail_data)
    assert console() == []
    assert len(host.orders) == 1

    # accepted, then filled a little under the order's price
    quorvane.order_callback(host, order_info(CODE, "Velmora回落卖出", status=50, price=0.0, volume=0), g)
    assert g["order_status"] == {CODE: pending}
    host.positions = [Position(CODE, 1000, 0.95)]
    quorvane.order_callback(host, order_info(CODE, "Velmora回落卖出", price=1.019, volume=2000), g)
    p, o = g["paramObj"][CODE], g["otherParamObj"][CODE]
    assert (p["basePrice"], p["planPositionAmount"]) == (1.019, 1000)
    assert (o["max_price"], o["min_price"], o["lastTradeType"], o["reboundRate"]) == (1.019, 1.019, "卖出", 0.002)
    assert g["order_status"] == {}
    assert saved(workdir, False) == {CODE: o}
    assert saved(workdir, False, "config")[CODE]["basePrice"] == 1.019
    assert log_messages(workdir, False) == [NAME + "卖出数量：2000/3000"]

    # the grid now stands at the fill: the next bar tracks from there and trades nothing
    lines = bar("10:03:00", 1.02, 1.018, 1.019)
    assert lines[1] == NAME + " 最新基准价：1.019，当前价：1.019，现价距基准：0.0%"
    assert lines[-2] == NAME + " 当前增长率：0.0%，回撤参数：0.2%,反弹参数：0.2%"
    assert len(host.orders) == 1


def test_a_paper_run_decides_on_the_open_of_the_forming_bar(tmp_path):
    """09:33 makes the high 1.03; the 09:34 bar opens at 1.029 (0.1 % below the high, short of the
    fall-back threshold) and closes at 1.02 (0.97 %, past it). The paper run's strategy is called on
    the bar as it forms and evaluates its first call: it sees the open and waits; the sale comes with
    the next bar, which opens at 1.02. The same bar flat at its close sells at once."""
    code = "510880.SH"
    config = ('"510880.SH":{"name":"红利ETF","planTotalShares":0,"isAutoParam":"否","basePrice":1.0,"upPrice":1.3,'
              '"downPrice":0.95,"upGridRate":0.01,"downGridRate":0.01,"oneGridAmount":1000,"firstBuyFlag":"手工填写",'
              '"firstBuyGrids":2,"planPositionAmount":2000,"sellOnlyOneAtLoss":"否"},\n')

    def run(bar, folder):
        rows = [("2023-03-01 09:40", 1.0, 1.0, 1.0, 1.0), ("2023-03-02 09:33", 1.03, 1.03, 1.03, 1.03),
                ("2023-03-02 09:34",) + bar, ("2023-03-02 09:35", 1.02, 1.02, 1.02, 1.02)]
        market = qs.Market.from_frames({code: rows}, names={code: "红利ETF"})
        os.makedirs(str(folder))
        (folder / "quorvane_config.txt").write_text(config)  # the platform's encoding, as the module reads
        out = io.StringIO()
        result = qs.Runner(qs.ClearsUnfilled(quorvane), market, mode="paper", start="2023-03-02", workdir=str(folder),
                           console=out, holdings={code: (2000, 1.0)}).run()
        falls = [line for line in out.getvalue().splitlines() if "累计回落" in line]
        return [(o["time"][11:16], o["remark"], o["volume"]) for o in result.orders], falls

    orders, falls = run((1.029, 1.029, 1.02, 1.02), tmp_path / "forming")
    assert falls == ["2023-03-02 09:33:00 510880.SH 累计回落：0.0%", "2023-03-02 09:34:00 510880.SH 累计回落：0.1%",
                     "2023-03-02 09:35:00 510880.SH 累计回落：0.97%"]
    assert orders == [("09:35", "Velmora回落卖出", 2000)]
    orders, _ = run((1.02, 1.02, 1.02, 1.02), tmp_path / "flat")
    assert orders == [("09:34", "Velmora回落卖出", 2000)]
