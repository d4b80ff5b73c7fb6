"""Live (paper) mode: fills on later bars, reported through order_callback."""
import pytest

import quorvane_sim as sim
from tests.support.simfakes import CODE, FakeStrategy


def paper(market, actions, live=None, **kwargs):
    strategy = FakeStrategy(actions)
    kwargs.setdefault("cash", 100000.0)
    result = sim.Runner(strategy, market, mode="paper", live=live, **kwargs).run()
    return strategy, result


def buy_at(time, volume=1000):
    return {time: lambda b: b.buy(volume, remark="Velmora反弹买入")}


def reports(strategy):
    return [(o.m_nOrderStatus, o.m_nVolumeTraded) for o in strategy.orders]


STATUS_CASES = [
    ("filled", None, buy_at("2023-03-01 09:31:00"), [(50, 0), (56, 1000)]),
    ("partly filled", sim.LiveSettings(partial_fills=3), buy_at("2023-03-01 09:31:00"),
     [(50, 0), (55, 300), (55, 600), (56, 1000)]),
    ("partial fills per order", sim.LiveSettings(partial_fills={2: 2}),
     {"2023-03-01 09:31:00": lambda b: (b.buy(100), b.buy(200))}, [(50, 0), (50, 0), (56, 100), (55, 100), (56, 200)]),
    ("duplicate final report", sim.LiveSettings(duplicate_fill=True), buy_at("2023-03-01 09:31:00"),
     [(50, 0), (56, 1000), (56, 1000)]),
    ("rejected", sim.LiveSettings(reject={1: "风控拒绝"}), buy_at("2023-03-01 09:31:00"), [(57, 0)]),
    ("cancelled", sim.LiveSettings(cancel={1}), buy_at("2023-03-01 09:31:00"), [(50, 0), (54, 0)]),
    ("cancelled after a piece", sim.LiveSettings(partial_fills=2, cancel={1: 1}), buy_at("2023-03-01 09:31:00"),
     [(50, 0), (55, 500), (53, 500)]),
    ("expired at the close", None, buy_at("2023-03-01 09:34:00"), [(50, 0), (54, 0)]),
    ("kept overnight", sim.LiveSettings(expire_at_close=False), buy_at("2023-03-01 09:34:00"), [(50, 0), (56, 1000)]),
    ("refused by a rule", None, buy_at("2023-03-01 09:31:00", 150), [(57, 0)]),
]


@pytest.mark.parametrize("live, actions, expected", [c[1:] for c in STATUS_CASES], ids=[c[0] for c in STATUS_CASES])
def test_status_sequences(tiny_market, live, actions, expected):
    strategy, result = paper(tiny_market, actions, live)
    assert reports(strategy) == expected
    assert result.orders[-1]["status"] == expected[-1][0]
    fills = set(r for r in expected if r[0] in (55, 56))  # a duplicate report is no second fill
    assert len(result.fills) == len(fills) == len(strategy.trades)


def test_rejections_and_cancels_carry_a_reason(tiny_market):
    strategy, result = paper(tiny_market, buy_at("2023-03-01 09:31:00"), sim.LiveSettings(reject={1: "风控拒绝"}))
    (order,) = strategy.orders
    assert order.m_strCancelInfo == "风控拒绝" and result.orders[0]["reason"] == "风控拒绝"
    assert any("废单" in m and "风控拒绝" in m for m in result.messages)
    strategy, result = paper(tiny_market, buy_at("2023-03-01 09:34:00"))
    assert "收盘" in strategy.orders[-1].m_strCancelInfo


def test_fill_timing_and_delivery_order(tiny_market):
    strategy, result = paper(tiny_market, buy_at("2023-03-01 09:31:00"))
    bar_events = [e for e in strategy.events if not (e[0] == "handlebar" and e[1] > "2023-03-01 09:32:00")]
    assert bar_events == [
        ("handlebar", "2023-03-01 09:31:00", True),   # places the order
        ("order", 50, 0),                             # accepted, right after that call
        ("handlebar", "2023-03-01 09:31:00", True),   # the second call of the bar
        ("order", 56, 1000),                          # next bar: fill before its handlebar calls
        ("trade", "1", 1000),
        ("handlebar", "2023-03-01 09:32:00", True),
        ("handlebar", "2023-03-01 09:32:00", True),
    ]
    (fill,) = result.fills
    assert (fill["time"], fill["price"]) == ("2023-03-01 09:32:00", 1.0)   # the 09:32 open


@pytest.mark.parametrize("live, time, price", [
    (sim.LiveSettings(fill_price="close"), "2023-03-01 09:32:00", 1.01),
    (sim.LiveSettings(fill_delay_bars=2), "2023-03-01 09:33:00", 1.01),
])
def test_fill_price_and_delay_settings(tiny_market, live, time, price):
    _, result = paper(tiny_market, buy_at("2023-03-01 09:31:00"), live)
    (fill,) = result.fills
    assert (fill["time"], fill["price"]) == (time, price)


def test_order_record_attributes(tiny_market):
    strategy, _ = paper(tiny_market, buy_at("2023-03-01 09:31:00"), sim.LiveSettings(partial_fills=2))
    accepted, partly, filled = strategy.orders
    assert (filled.m_strInstrumentID, filled.m_strExchangeID, filled.m_strInstrumentName) == ("159001", "SZ", "测试ETF")
    assert (filled.m_strInsertDate, filled.m_strInsertTime) == ("20230301", "093100")
    assert (filled.m_strOptName, filled.m_strRemark, filled.m_strOrderRef) == ("限价买入", "Velmora反弹买入", "1")
    assert (accepted.m_nVolumeTraded, accepted.m_nVolumeTotal, accepted.m_dTradedPrice) == (0, 1000, 0.0)
    assert (partly.m_nVolumeTraded, partly.m_nVolumeTotal, partly.m_dTradedPrice) == (500, 500, 1.0)
    assert (filled.m_nVolumeTraded, filled.m_nVolumeTotal) == (1000, 0)
    assert filled.m_dTradedPrice == pytest.approx((500 * 1.0 + 500 * 1.01) / 1000)
    assert filled.m_dTradeAmount == pytest.approx(1005.0)
    trade = strategy.trades[-1]
    assert (trade.order_id, trade.price, trade.amount) == ("1", 1.01, 500)
    assert "159001.SZ" in repr(trade) and "0x" not in repr(trade)
    sell = FakeStrategy({"2023-03-01 09:31:00": lambda b: b.buy(100),
                         "2023-03-02 09:31:00": lambda b: b.sell(100, remark="Velmora回落卖出")})
    sim.Runner(sell, tiny_market, mode="paper").run()
    assert sell.orders[-1].m_strOptName == "限价卖出"


def test_the_account_reflects_fills_and_frozen_orders(tiny_market):
    seen = []

    def look(bar):
        p = bar.position()
        seen.append((bar.time, bar.account.m_dAvailable, p and p.m_nVolume, p and p.m_nCanUseVolume))

    strategy = FakeStrategy(buy_at("2023-03-01 09:31:00"), every_call=look)
    sim.Runner(strategy, tiny_market, mode="paper", cash=100000.0, handlebar_calls_per_bar=1,
               end="2023-03-02").run()
    fee = 0.1
    assert seen[0] == ("2023-03-01 09:31:00", 100000.0, None, None)
    assert seen[1] == ("2023-03-01 09:32:00", pytest.approx(100000 - 1000 - fee), 1000, 0)  # T+1 locked
    assert seen[4] == ("2023-03-02 09:31:00", pytest.approx(100000 - 1000 - fee), 1000, 1000)


def test_frozen_cash_between_placing_and_filling(tiny_market):
    seen = []

    def place_and_look(bar):
        bar.buy(1000)
        seen.append(bar.account.m_dAvailable)

    strategy = FakeStrategy({"2023-03-01 09:31:00": place_and_look})
    sim.Runner(strategy, tiny_market, mode="paper", cash=100000.0).run()
    assert seen == [pytest.approx(100000 - (1000 * 1.0 + 0.1))]


def test_a_second_buy_cannot_spend_frozen_cash(tiny_market):
    actions = {"2023-03-01 09:31:00": lambda b: (b.buy(60000), b.buy(60000))}
    strategy, result = paper(tiny_market, actions)
    assert [o["status"] for o in result.orders] == [56, 57]
    assert "可用资金不足" in result.orders[1]["reason"]


def test_frozen_shares_cannot_be_sold_twice(tiny_market):
    actions = {"2023-03-01 09:31:00": lambda b: b.buy(1000),
               "2023-03-02 09:31:00": lambda b: (b.sell(1000), b.sell(1000))}
    _, result = paper(tiny_market, actions)
    assert [o["status"] for o in result.orders] == [56, 56, 57]


def test_no_callbacks_in_a_backtest(tiny_market):
    strategy = FakeStrategy(buy_at("2023-03-01 09:31:00"))
    result = sim.Runner(strategy, tiny_market, mode="backtest").run()
    assert strategy.orders == [] and strategy.trades == [] and result.reports == []
    assert [o["status"] for o in result.orders] == [56]


def gap_market():
    """One security whose second bar opens 5% above the first bar's close."""
    return sim.Market.from_frames({CODE: [("2023-03-01 09:31", 1.0, 1.0, 1.0, 1.0),
                                          ("2023-03-01 09:32", 1.05, 1.05, 1.05, 1.05),
                                          ("2023-03-01 09:33", 1.05, 1.05, 1.05, 1.05)]})


@pytest.mark.parametrize("rules, expected, cash", [
    # The cash frozen at 1.00 does not cover the fill at 1.05: the order is cancelled, the account never overdrawn.
    (sim.Rules(), [(50, 0), (54, 0)], 1000.2),
    (sim.Rules(check_cash=False), [(50, 0), (56, 1000)], 1000.2 - 1050 - 0.11),
], ids=["cash check", "no cash check"])
def test_a_live_fill_the_cash_no_longer_covers(rules, expected, cash):
    available = []
    actions = dict(buy_at("2023-03-01 09:31:00"))
    actions["2023-03-01 09:33:00"] = lambda b: available.append(b.account.m_dAvailable)
    strategy, result = paper(gap_market(), actions, rules=rules, cash=1000.2)
    assert reports(strategy) == expected
    assert result.cash == pytest.approx(cash)
    assert available[-1] == pytest.approx(cash)  # nothing stays frozen
    if expected[-1][0] == 54:
        assert "可用资金不足" in strategy.orders[-1].m_strCancelInfo


def test_an_order_kept_overnight_is_cancelled_by_a_split():
    market = sim.Market.from_frames({CODE: [("2023-03-01 09:31", 2.0, 2.0, 2.0, 2.0),
                                            ("2023-03-02 09:31", 1.0, 1.0, 1.0, 1.0),
                                            ("2023-03-02 09:32", 1.0, 1.0, 1.0, 1.0)]},
                                    splits=[(CODE, "2023-03-02", 2.0)])
    strategy, result = paper(market, buy_at("2023-03-01 09:31:00"), sim.LiveSettings(expire_at_close=False))
    assert reports(strategy) == [(50, 0), (54, 0)]
    assert "除权除息" in strategy.orders[-1].m_strCancelInfo
    assert result.fills == [] and result.cash == pytest.approx(100000.0)
