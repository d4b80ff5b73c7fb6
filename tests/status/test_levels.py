"""Each level the status reports is a tick where the module's own decision changes: asked at the
level the module acts, asked at the tick beside it, it does not. And what the status then says
at a price, for a small grid whose every level is known."""
import pytest

import quorvane
from quorvane_sim.terminal import dry_run
from quorvane_sim.status import DryRun, find_levels, read_folder, read_status
from quorvane_sim.status.levels import price, tick_above, tick_below

from tests.support.cli import member_line

from tests.support.status import param_line, write_files

CODE = "510880.SH"
GRID = dict(basePrice=3.0, upPrice=3.3, downPrice=2.8, upGridRate=0.015, downGridRate=0.015, oneGridAmount=1000,
            planPositionAmount=10000)
# Tracked extremes from which both trades can trigger, and the ones a trade at the base leaves.
TRACKED = dict(max_price=3.1, min_price=2.9, fallbackRate=0.01, reboundRate=0.01)
JUST_TRADED = dict(max_price=3.0, min_price=3.0, fallbackRate=0.002, reboundRate=0.002)


def _folder(tmp_path, mode="backtest", system=TRACKED, **changes):
    grid = dict(GRID)
    grid.update(changes)
    return write_files(tmp_path / "folder", {"config": member_line(CODE, **grid) + "\n",
                                             "param": param_line(CODE, **system) + "\n"}, mode)


@pytest.mark.parametrize("mode", ["backtest", "paper"])
@pytest.mark.parametrize("system", [TRACKED, JUST_TRADED], ids=["tracked", "just-traded"])
def test_every_level_is_where_the_decision_changes(tmp_path, mode, system):
    with DryRun(quorvane, read_folder(_folder(tmp_path, mode, system), mode == "backtest")) as dry:
        levels = find_levels(dry, CODE)
        ask = lambda k, before=(): dry.ask(CODE, tuple(price(b) for b in before) + (price(k),))
        sell, buy, bottom = levels.sell, levels.buy, levels.bottom

        assert ask(sell.arms).sell_armed() and not ask(sell.arms - 1).sell_armed()
        assert ask(buy.arms).buy_armed() and not ask(buy.arms + 1).buy_armed()
        lower = tick_above(2.8) - 1  # the tick of the lower bound itself does not sleep
        assert levels.sleeps_below == 2.8 and ask(tick_below(2.8)).sleeps() and not ask(lower + 1).sleeps()
        assert ask(bottom.at).volume(dry_run.BOTTOM_BUY) == bottom.shares > 0
        assert not ask(bottom.at + 1).bottom_bought()
        if system is TRACKED:
            assert sell.needs is None and buy.needs is None
            assert ask(sell.at).volume(dry_run.FALLBACK_SELL) == sell.shares > 0
            assert not ask(sell.at + 1).sold() and sell.at <= tick_below(3.1) + 1
            assert ask(buy.at).volume(dry_run.REBOUND_BUY) == buy.shares > 0 and not ask(buy.at - 1).bought()
        else:
            # Right after a trade at the base no fall back or rebound can trade yet: a new high
            # (a new low) must come first; the least one is where a move back to the level trades.
            assert sell.at is None and buy.at is None
            assert ask(sell.arms, (sell.needs,)).volume(dry_run.FALLBACK_SELL) == sell.shares > 0
            assert not any(ask(sell.arms, (q,)).sold() for q in range(sell.arms + 1, sell.needs))
            assert ask(buy.arms, (buy.needs,)).volume(dry_run.REBOUND_BUY) == buy.shares > 0
            assert not any(ask(buy.arms, (q,)).bought() for q in range(buy.needs + 1, buy.arms))


def test_levels_in_float_arithmetic_as_the_module_has_them(tmp_path):
    # 3.0 x 1.015 is 3.045 on paper, but (3.045 - 3.0) / 3.0 falls just short of 0.015 in doubles:
    # the module first tries the sale at 3.046. Likewise 2.929 rebounds 0.00999... from 2.9, and
    # 2.716 lies 0.0299... under 2.8. These are the ticks the status must report.
    with DryRun(quorvane, read_folder(_folder(tmp_path), True)) as dry:
        levels = find_levels(dry, CODE)
    assert (levels.sell.arms, levels.sell.at, levels.buy.arms, levels.buy.at, levels.bottom.at) == (
        3046, 3069, 2954, 2930, 2715)
    assert (levels.sell.shares, levels.buy.shares, levels.bottom.shares) == (1000, 2000.0, 6000)


# (price asked about, what the status says the strategy does there)
NOW = [
    (3.069, "sells 1 portion at 3.069 (1,000 shares)"),
    (3.071, "waits: 0.07% above the fall-back price 3.069"),
    (3.2, "waits: new high; 2.5% above the fall-back price 3.123"),
    (3.0, "waits: a sale is tried from 3.046 up (1.5% higher), a rebound buy from 2.954 down (1.5% lower)"),
    (2.93, "buys 2 portions at 2.930 (2,000 shares)"),
    (2.928, "waits: 0.07% below the rebound price 2.930"),
    (2.85, "waits: new low; 2.0% below the rebound price 2.908"),
    (2.75, "sleeps: 2.750 is under the lower bound 2.800; the bottom buy waits for 2.715, 1.3% lower"),
    (2.7, "buys 7,000 shares at the bottom at 2.700, if the 5-day average close is above the 10-day average and "
          "2.700 above the 10-day average"),
]


@pytest.mark.parametrize("value, said", NOW, ids=[str(v) for v, _ in NOW])
def test_what_the_strategy_does_now_at_a_price(tmp_path, value, said):
    view = read_status(_folder(tmp_path), backtest=True, strategy=quorvane, prices={CODE: value})
    assert view.grid(CODE).verdict.text == said


# (changes to the grid, state of the levels, the 'acts next at' lines of the console that must appear)
STATES = [
    (dict(firstBuyFlag="自动买入"), "first_buy",
     ["first buy  the next bar buys 5,000 shares at its price; the grid then starts from that price"]),
    (dict(basePrice=0), "no_base", ["no base price: the strategy only says 错误：没有最后交易价格，请手工修改"]),
    (dict(isAutoParam="是", planPositionAmount=0), "auto_wait", ["automatic mode waits for its first buy"]),
    (dict(planPositionAmount=0), "grid",
     ["lower bound  no planned holding: under the lower bound 2.8 the grid goes on as above",
      "sale         tried from 3.046 up; with the tracked high, a fall back to 3.069 would sell, but the account "
      "holds none of it"]),
    (dict(planTotalShares=11000), "grid",
     ["rebound buy  tried from 2.954 down; with the tracked low, a rebound to 2.930 would buy 2,000 shares, more than "
      "the plan cap 11,000 allows",
      "the bottom buy at or under 2.715 (3.0% under the lower bound) would buy 6,000 shares, more than the plan cap "
      "11,000 allows"]),
]


@pytest.mark.parametrize("changes, state, lines", STATES, ids=["first-buy", "no-base", "automatic", "no-holding",
                                                               "plan-cap"])
def test_states_other_than_a_trading_grid(tmp_path, changes, state, lines):
    from quorvane_sim.status import console_text
    view = read_status(_folder(tmp_path, **changes), backtest=True, strategy=quorvane)
    assert view.grid(CODE).levels.state == state
    text = console_text(view)
    for line in lines:
        assert line in text
