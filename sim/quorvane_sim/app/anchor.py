"""Anchoring (--anchor range): a run's grid as a trader sets it on the run's first day. For every
security, basePrice becomes the last close before the run's first bar of it (its first bar's open where
the bars hold none before), and upPrice and downPrice move by the same ratio, so that their distances
to the base in per cent stay as configured; the prices are rounded to the 0.001 tick. A key the sweep
varies is not moved (a varied basePrice leaves the bounds as written too), and a security in automatic
mode (isAutoParam "是") is left to the module, which derives its grid itself at its start.

The anchoring rewrites the configuration text the run hands the module (config.rewrite: the user's
other members, keys, blanks and the text after the last "}" kept), never the module.

    prices = prices_before(market, codes, "2022-05-05")
    changes, anchors = anchor(config.members, prices)
    config = anchored(config, changes, anchors)          # a Configuration, its `anchored` the Anchors
"""
import collections
import copy
import typing

import numpy as np

from ..config import config_file, rewrite
from ..config.layout import Layout
from ..i18n import N_, Joined, Text
from ..terminal import timetags
from .options import parse_date

MODES = ("range", "config")
PRICE_KEYS = ("basePrice", "upPrice", "downPrice")
AUTO = "是"
TICK_DIGITS = 3

# Where the price of an anchor comes from.
CLOSE_BEFORE, FIRST_OPEN, LAST_CLOSE = "close-before", "first-open", "last-close"
SOURCES = collections.OrderedDict([
    (CLOSE_BEFORE, N_("the close before the first bar, %s")),
    (FIRST_OPEN, N_("the first bar's open, %s, with no bar before it")),
    (LAST_CLOSE, N_("the last close of the bars, %s")),
])
# Why a security's grid was not moved.
REASONS = collections.OrderedDict([
    ("auto", N_("isAutoParam is 是: the module derives its grid at its start")),
    ("base-varied", N_("the sweep varies its basePrice")),
    ("base-not-positive", N_("its basePrice is not above 0, so the bounds have no ratio to move by")),
])


class Price(typing.NamedTuple):
    """The price a security's grid is anchored at: ``price``, the ``time`` of its bar (its end time,
    'YYYY-MM-DD HH:MM'), ``source`` (CLOSE_BEFORE, FIRST_OPEN or LAST_CLOSE)."""
    price: float
    time: str
    source: str

    def text(self):
        """Where the price comes from, with its time (a Text)."""
        return Text(SOURCES[self.source], (self.time,))


class Anchor(typing.NamedTuple):
    """The anchoring of one security: ``price`` (a Price), ``moved`` [(key, written, anchored)] of the keys
    whose value changed, ``kept`` the price keys left as the sweep varies them, ``reason`` (a key of
    REASONS) when nothing was moved, else None."""
    code: str
    price: typing.Optional[Price]
    moved: list
    kept: tuple
    reason: typing.Optional[str]

    def as_dict(self):
        found = collections.OrderedDict([("code", self.code)])
        found["price"] = self.price.price if self.price else None
        found["time"] = self.price.time if self.price else None
        found["source"] = self.price.source if self.price else None
        found["moved"] = [collections.OrderedDict([("key", k), ("from", a), ("to", b)]) for k, a, b in self.moved]
        found["kept"] = list(self.kept)
        found["reason"] = self.reason
        return found

    def text(self):
        """'510300.SH basePrice 5.09 → 4.009, upPrice 5.6 → 4.411 (the close before the first bar, ...)',
        or why it was not moved (a Text)."""
        where = self.price.text() if self.price else ""
        if self.reason:
            return Text(N_("%s not moved: %s"), (self.code, Text(REASONS[self.reason])))
        if not self.moved:
            return Text(N_("%s as written (%s)"), (self.code, where))
        return Text(N_("%s %s (%s)"), (self.code, Joined(["%s %s → %s" % (k, rewrite.value_text(a),
                                                                           rewrite.value_text(b))
                                                           for k, a, b in self.moved], ", "), where))

    @classmethod
    def from_dict(cls, found):
        """The Anchor that as_dict() wrote."""
        price = Price(found["price"], found["time"], found["source"]) if found["price"] is not None else None
        return cls(found["code"], price, [(m["key"], m["from"], m["to"]) for m in found["moved"]],
                   tuple(found["kept"]), found["reason"])


def price_before(table, start):
    """The Price a run from ``start`` (a date text, None: the first bar) anchors at, of one security's
    intraday bars: the close of its last bar before the first bar of the run, else that bar's open."""
    moment = parse_date(start, "--start")
    first = 0 if moment is None else int(np.searchsorted(table.tags, timetags.timetag_from_local(moment),
                                                         side="left"))
    if first >= len(table.tags):
        raise ValueError("no bar from %s" % start)
    if first > 0:
        return Price(float(table.close[first - 1]), _time(table.tags[first - 1]), CLOSE_BEFORE)
    return Price(float(table.open[first]), _time(table.tags[first]), FIRST_OPEN)


def _time(tag):
    return timetags.timetag_to_datetime(int(tag), "%Y-%m-%d %H:%M")


def last_close(table):
    """The Price of the last bar of one security's intraday bars: tomorrow's configuration anchors at it."""
    return Price(float(table.close[-1]), _time(table.tags[-1]), LAST_CLOSE)


def prices_before(market, codes, start):
    """{code: Price} of a run from ``start`` (see price_before)."""
    return collections.OrderedDict((code, price_before(market.intraday[code], start)) for code in codes)


def last_closes(market, codes):
    return collections.OrderedDict((code, last_close(market.intraday[code])) for code in codes)


def anchor(members, prices, keep=None):
    """(changes {code: {key: value}} to make in the configuration, [Anchor] per security) for the members
    ({code: parameters}) anchored at ``prices`` ({code: Price}); keep: {code: keys} not to move (the keys a
    sweep varies)."""
    keep = keep or {}
    changes, found = collections.OrderedDict(), []
    for code, params in members.items():
        price = prices.get(code)
        kept = tuple(key for key in PRICE_KEYS if key in keep.get(code, ()))
        base = params.get("basePrice")
        if params.get("isAutoParam") == AUTO:
            found.append(Anchor(code, price, [], kept, "auto"))
            continue
        if "basePrice" in kept:
            found.append(Anchor(code, price, [], kept, "base-varied"))
            continue
        if not (isinstance(base, (int, float)) and base > 0):
            found.append(Anchor(code, price, [], kept, "base-not-positive"))
            continue
        ratio = price.price / base
        new = collections.OrderedDict([("basePrice", round(price.price, TICK_DIGITS))])
        for key in ("upPrice", "downPrice"):
            if key not in kept:
                new[key] = round(params[key] * ratio, TICK_DIGITS)
        moved = [(key, params[key], value) for key, value in new.items() if value != params[key]]
        if moved:
            changes[code] = collections.OrderedDict((key, value) for key, _, value in moved)
        found.append(Anchor(code, price, moved, kept, None))
    return changes, found


def changed(members, changes):
    """A copy of the members ({code: parameters}) with ``changes`` made, as the module parses the
    rewritten text: a changed key keeps its place, a new one goes last."""
    found = collections.OrderedDict()
    for code, params in members.items():
        params = copy.copy(params)
        for key, value in changes.get(code, {}).items():
            params[key] = value
        found[code] = params
    return found


def merged(*parts):
    """The changes of ``parts`` ({code: {key: value}} each) as one, a later part's value winning."""
    found = collections.OrderedDict()
    for part in parts:
        for code, keys in part.items():
            found.setdefault(code, collections.OrderedDict()).update(keys)
    return found


def anchored(config, changes, anchors, layout=None):
    """The Configuration ``config`` with ``changes`` made in its text, in place (config.rewrite; its other
    members, keys and blanks as written), and its ``anchored`` the Anchors. A configuration read from a
    file gets the file's bytes so rewritten (its encoding and line ends kept) for the run's folder."""
    layout = layout or Layout(config.text)
    text = rewrite.rewritten(layout, changes) if changes else config.text
    reading = config.reading
    if reading is not None and changes:
        data = rewrite.rewritten_bytes(reading, layout, changes, run=True)
        reading = config_file.Reading(text, reading.encoding, reading.terminal, data, choice=reading.choice,
                                      converted=reading.converted, edited=True)
    return config._replace(text=text, members=changed(config.members, changes), reading=reading,
                           anchored=list(anchors))


def anchor_run(config, market, start):
    """The Configuration of a run from ``start`` (a date text, None: the first bar) anchored at the close
    before its first bar (see the module's text)."""
    prices = prices_before(market, list(config.members), start)
    changes, anchors = anchor(config.members, prices)
    return anchored(config, changes, anchors)


def start_text(start):
    """Where a run from ``start`` (None: the first bar) is anchored, in words (a Text)."""
    return Text(N_("the start of the run")) if start is None else Text(N_("the start of the run, %s"), (start,))


NOTE = N_("The grid was anchored to the market (--anchor range) at %s: %s. --anchor config runs the configuration as "
         "written.")


def note(anchors, where):
    """What a report says of an anchored configuration: a Text naming the prices used. where: the
    range (a Text or text)."""
    return Text(NOTE, (where, listed(anchors)))


def listed(anchors):
    """The Anchors' texts joined by '; ' (a Text)."""
    return Joined([a.text() for a in anchors])
