"""Back-test fills, fees, holdings and the market rules."""
import pytest

import quorvane_sim as sim
from tests.support.simfakes import CODE, OTHER, FakeStrategy


def backtest(market, actions, **kwargs):
    strategy = FakeStrategy(actions)
    kwargs.setdefault("cash", 100000.0)
    result = sim.Runner(strategy, market, mode="backtest", **kwargs).run()
    return strategy, result


def test_a_backtest_order_fills_inside_passorder_at_the_close(tiny_market):
    seen = {}

    def buy_then_look(bar):
        cash = bar.account.m_dAvailable
        bar.buy(1000)
        seen["position"] = bar.position()
        seen["spent"] = cash - bar.account.m_dAvailable

    strategy, result = backtest(tiny_market, {"2023-03-01 09:32:00": buy_then_look})
    position = seen["position"]
    assert (position.m_strInstrumentID, position.m_strExchangeID) == ("159001", "SZ")
    assert (position.m_nVolume, position.m_dOpenPrice) == (1000, 1.01)
    assert seen["spent"] == pytest.approx(1010 + 0.1)
    (fill,) = result.fills
    assert (fill["time"], fill["price"], fill["shares"], fill["fee"], fill["status"]) == \
        ("2023-03-01 09:32:00", 1.01, 1000, 0.1, 56)
    assert strategy.statuses() == []  # no order_callback in a back-test


@pytest.mark.parametrize("fees, value, selling, expected", [
    (sim.Fees(), 1010.0, False, 0.1),                              # minimum
    (sim.Fees(), 20000.0, False, 2.0),                             # rate
    (sim.Fees(rate=0.0003, minimum=5), 10000.0, False, 5.0),
    (sim.Fees(rate=0.0003, minimum=5, stamp_duty=0.001), 100000.0, True, 130.0),
    (sim.Fees(rate=0.0003, minimum=5, stamp_duty=0.001), 100000.0, False, 30.0),
    (sim.Fees(rate=0.00025, minimum=0), 1234.5, False, 0.31),      # rounded to cents
])
def test_fees(fees, value, selling, expected):
    assert fees.commission(value) + fees.tax(value, selling) == pytest.approx(expected)


def test_average_open_price_books_every_buy_and_sells_keep_it(tiny_market):
    seen = []
    actions = {
        "2023-03-01 09:31:00": lambda b: b.buy(1000),   # at 1.00
        "2023-03-01 09:33:00": lambda b: b.buy(3000),   # at 1.02
        "2023-03-02 09:31:00": lambda b: b.sell(2000),  # at 1.04
        "2023-03-02 09:32:00": lambda b: seen.append(b.position()),
    }
    _, result = backtest(tiny_market, actions)
    (position,) = seen
    assert position.m_nVolume == 2000
    assert position.m_dOpenPrice == pytest.approx((1000 * 1.00 + 3000 * 1.02) / 4000)
    fees = sum(f["fee"] for f in result.fills)
    assert result.cash == pytest.approx(100000 - 1000 - 3060 + 2080 - fees)
    assert result.positions == [dict(code=CODE, volume=2000, can_use=2000, open_price=position.m_dOpenPrice,
                                     last_price=0.97, market_value=1940.0)]


def test_only_nonzero_positions_are_listed_and_other_accounts_see_none(tiny_market):
    seen = {}

    def look(bar):
        seen["own"] = bar.get_trade_detail_data(bar.C.accID, "stock", "position")
        seen["other"] = bar.get_trade_detail_data("someone else", "stock", "position")

    actions = {"2023-03-01 09:31:00": lambda b: b.buy(1000), "2023-03-02 09:31:00": lambda b: b.sell(1000),
               "2023-03-02 09:32:00": look}
    backtest(tiny_market, actions)
    assert seen == {"own": [], "other": []}


# Each case: rules, the orders (time, side, volume), and the reasons expected per order ('' = filled).
RULE_CASES = [
    ("odd lot buy", sim.Rules(), [("2023-03-01 09:31:00", "buy", 150)], ["100股的整数倍"]),
    ("odd lot sell is fine", sim.Rules(), [("2023-03-01 09:31:00", "buy", 200), ("2023-03-02 09:31:00", "sell", 50)],
     ["", ""]),
    ("lots off", sim.Rules(lot_size=0), [("2023-03-01 09:31:00", "buy", 150)], [""]),
    ("T+1", sim.Rules(), [("2023-03-01 09:31:00", "buy", 1000), ("2023-03-01 09:33:00", "sell", 1000),
                          ("2023-03-02 09:31:00", "sell", 1000)], ["", "可用持仓不足", ""]),
    ("T+0 allowed", sim.Rules(t_plus_one=False), [("2023-03-01 09:31:00", "buy", 1000),
                                                  ("2023-03-01 09:33:00", "sell", 1000)], ["", ""]),
    ("no short", sim.Rules(), [("2023-03-01 09:31:00", "sell", 100)], ["可用持仓不足"]),
    ("short allowed", sim.Rules(no_short=False), [("2023-03-01 09:31:00", "sell", 100)], [""]),
    ("cash", sim.Rules(), [("2023-03-01 09:31:00", "buy", 100100)], ["可用资金不足"]),
    ("cash incl. fee", sim.Rules(), [("2023-03-01 09:31:00", "buy", 100000)], ["可用资金不足"]),
    ("cash enough", sim.Rules(), [("2023-03-01 09:31:00", "buy", 99900)], [""]),
    ("overdraft allowed", sim.Rules(check_cash=False), [("2023-03-01 09:31:00", "buy", 100000)], [""]),
    ("zero shares", sim.Rules.none(), [("2023-03-01 09:31:00", "buy", 0)], ["正整数"]),
    ("fractional shares", sim.Rules.none(), [("2023-03-01 09:31:00", "buy", 100.5)], ["正整数"]),
    ("unknown code", sim.Rules.none(), [("2023-03-01 09:31:00", "buy", 100, "600000.SH")], ["无行情数据"]),
]


@pytest.mark.parametrize("rules, orders, reasons", [c[1:] for c in RULE_CASES], ids=[c[0] for c in RULE_CASES])
def test_market_rules(tiny_market, rules, orders, reasons):
    by_time = {}
    for order in orders:
        by_time.setdefault(order[0], []).append(order[1:])

    def place(bar):
        for side, volume, *code in by_time[bar.time]:
            (bar.buy if side == "buy" else bar.sell)(volume, code=code[0] if code else CODE)

    actions = dict((time, place) for time in by_time)
    _, result = backtest(tiny_market, actions, rules=rules, cash=100000.0)
    got = [o["reason"] for o in result.orders]
    assert len(got) == len(reasons)
    for reason, expected in zip(got, reasons):
        assert (expected in reason) if expected else reason == ""
    for order, expected in zip(result.orders, reasons):
        assert order["status"] == (57 if expected else 56)
        assert order["status_text"] == ("废单" if expected else "已成")
    refused = [m for m in result.messages if "废单" in m]
    assert len(refused) == sum(1 for r in reasons if r)


def test_price_limit_refuses_a_fill_beyond_ten_percent():
    market = sim.Market.from_frames({CODE: [("2023-03-01 09:31", 1.0, 1.0, 1.0, 1.0),
                                            ("2023-03-02 09:31", 1.12, 1.12, 1.12, 1.12),
                                            ("2023-03-02 09:32", 1.10, 1.10, 1.10, 1.10)]})
    actions = {"2023-03-02 09:31:00": lambda b: b.buy(100), "2023-03-02 09:32:00": lambda b: b.buy(100)}
    _, result = backtest(market, actions)
    assert [o["status"] for o in result.orders] == [57, 56]
    assert "涨跌停" in result.orders[0]["reason"]
    _, free = backtest(market, actions, rules=sim.Rules(price_limit=None))
    assert [o["status"] for o in free.orders] == [56, 56]


def test_holdings_receive_the_dividend_on_the_ex_date(dividend_market):
    actions = {"2023-01-13 14:00:00": lambda b: b.buy(10000, code="510880.SH")}
    _, result = backtest(dividend_market, actions, start="2023-01-13", end="2023-01-16")
    (action,) = result.corporate_actions
    assert (action["date"], action["code"], action["volume_before"]) == ("20230116", "510880.SH", 10000)
    assert action["cash_paid"] == pytest.approx(1380.0)
    fill = result.fills[0]
    assert result.cash == pytest.approx(100000 - fill["value"] - fill["fee"] + 1380.0)
    _, unpaid = backtest(dividend_market, actions, start="2023-01-13", end="2023-01-16",
                         rules=sim.Rules(pay_dividends=False))
    assert unpaid.corporate_actions == [] and unpaid.cash == pytest.approx(result.cash - 1380.0)


def test_a_split_multiplies_the_holding_and_divides_its_open_price():
    market = sim.Market.from_frames({CODE: [("2023-03-01 09:31", 2.0, 2.0, 2.0, 2.0),
                                            ("2023-03-02 09:31", 1.0, 1.0, 1.0, 1.0)]},
                                    splits=[(CODE, "2023-03-02", 2.0)])
    seen = []
    actions = {"2023-03-01 09:31:00": lambda b: b.buy(1000), "2023-03-02 09:31:00": lambda b: seen.append(b.position())}
    backtest(market, actions)
    assert (seen[0].m_nVolume, seen[0].m_dOpenPrice) == (2000, 1.0)


@pytest.mark.parametrize("call", [
    lambda b: b.passorder(23, 1101, b.C.accID, CODE, 5, 0, 100, "Velmora", 1, "x"),
    lambda b: b.passorder(23, 1101, b.C.accID, CODE, 5, 0, 100, "Velmora", 1, "x", b.C, 0),
    lambda b: b.passorder(23, 1101, b.C.accID, CODE, 5, 0, 100, "Velmora", 1, "x", ContextInfo=b.C),
])
def test_passorder_takes_exactly_eleven_positional_arguments(tiny_market, call):
    with pytest.raises(TypeError):
        backtest(tiny_market, {"2023-03-01 09:31:00": call})


def test_passorder_calls_are_recorded_with_every_argument(tiny_market):
    strategy, result = backtest(tiny_market, {"2023-03-01 09:31:00": lambda b: b.buy(100, remark="Velmora首次买入")})
    (call,) = result.passorder_calls
    assert call == {"opType": 23, "orderType": 1101, "accountID": "sim_account", "code": CODE, "prType": 5,
                    "price": 0, "volume": 100, "strategyName": "Velmora", "quickTrade": 1,
                    "remark": "Velmora首次买入", "time": "2023-03-01 09:31:00", "barpos": 0}
    (recorded,) = [c for c in result.calls if c["name"] == "passorder"]
    assert len(recorded["args"]) == 11 and recorded["args"][-1] is not None


def test_equity_is_cash_plus_market_value(tiny_market):
    _, result = backtest(tiny_market, {"2023-03-01 09:31:00": lambda b: b.buy(1000)})
    equity = result.equity
    assert len(equity) == 12
    assert (equity["equity"] - equity["cash"] - equity["market_value"]).abs().max() < 1e-9
    closes = result.closes[CODE]
    assert list(equity["market_value"]) == pytest.approx(list(1000 * closes))
    assert result.final_equity == pytest.approx(equity["equity"].iloc[-1])
    assert equity["equity"].iloc[0] == pytest.approx(100000 - 0.1)
    assert list(result.closes.columns) == [CODE, OTHER]


def two_day_market(**events):
    return sim.Market.from_frames({CODE: [("2023-03-01 09:31", 1.0, 1.0, 1.0, 1.0),
                                          ("2023-03-02 09:31", 0.9, 0.9, 0.9, 0.9),
                                          ("2023-03-02 09:32", 0.9, 0.9, 0.9, 0.9)]}, **events)


@pytest.mark.parametrize("start", ["2023-03-01", "2023-03-02"], ids=["day before", "ex-date itself"])
def test_starting_holdings_receive_a_dividend_whose_ex_date_is_the_first_day(start):
    _, result = backtest(two_day_market(dividends=[(CODE, "2023-03-02", 0.0333)]), {}, start=start,
                         holdings={CODE: (3333, 1.0)})
    (action,) = result.corporate_actions
    assert action["cash_paid"] == 110.99  # 3333 x 0.0333 = 110.9889, paid in whole cents
    assert result.cash == pytest.approx(100000 + 110.99)
    (line,) = [m for m in result.messages if "除权除息" in m]
    assert line.startswith("2023-03-02 09:31:00 ")  # booked at the first bar of the ex-date


@pytest.mark.parametrize("actions, volume, open_price", [
    ([("sell", 1000)], -1000, 1.0),                  # a short opens at its sale
    ([("sell", 1000), ("buy", 2000)], 1000, 0.9),    # covered and long: the long side opens at the buy
    ([("sell", 1000), ("buy", 1000)], 0, None),      # covered: no position
], ids=["short", "short then long", "covered"])
def test_open_price_of_short_positions(actions, volume, open_price):
    seen = []
    times = ["2023-03-01 09:31:00", "2023-03-02 09:31:00"]
    steps = dict((t, (lambda side, n: lambda b: getattr(b, side)(n))(side, n)) for t, (side, n) in zip(times, actions))
    steps["2023-03-02 09:32:00"] = lambda b: seen.append(b.position())
    backtest(two_day_market(), steps, rules=sim.Rules(no_short=False))
    if open_price is None:
        assert seen == [None]
    else:
        assert (seen[0].m_nVolume, seen[0].m_dOpenPrice) == (volume, pytest.approx(open_price))


@pytest.mark.parametrize("account, order_type, reason", [
    ("someone_else", 1101, "资金账号'someone_else'不存在"),
    (None, 1102, "不支持的下单方式1102"),
], ids=["other account", "order by amount"])
def test_orders_for_another_account_or_of_another_type_are_refused(tiny_market, account, order_type, reason):
    order = lambda b: b.passorder(23, order_type, account or b.C.accID, CODE, 5, 0, 100, "Velmora", 1, "x", b.C)
    _, result = backtest(tiny_market, {"2023-03-01 09:31:00": order})
    (refused,) = result.orders
    assert refused["status"] == 57 and reason in refused["reason"]
    assert result.fills == [] and result.cash == 100000.0
