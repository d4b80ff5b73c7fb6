"""The date ranges a sweep runs every point on: one range (--start/--end), a train and a test
range (--train A..B --test C..D), or K+1 consecutive windows of a walk-forward (--walk-forward K)."""
from .. import app
from ..terminal import timetags
from ..i18n import _


class Window(object):
    """A range of a sweep. name: the column prefix ('' for a single range, 'train', 'test',
    'w1', 'w2', ...); start and end: the dates given to the run, as --start and --end of a
    back-test (None: the first or last bar)."""

    def __init__(self, name, start, end):
        self.name = name
        self.start = start
        self.end = end
        self.bars = 0
        self.first_day = None
        self.last_day = None

    @property
    def key(self):
        """Its name in sweep.json: 'range' for a single range."""
        return key_of(self.name)

    @property
    def prefix(self):
        return self.name + "_" if self.name else ""

    @property
    def span(self):
        return "%s..%s" % (self.first_day, self.last_day)

    def as_dict(self):
        return {"name": self.key, "start": self.start, "end": self.end, "first_day": self.first_day,
                "last_day": self.last_day, "bars": self.bars}


def key_of(name):
    """A range's name in sweep.json, from its Window's name ('' for a single range)."""
    return name or "range"


def _bad(text):
    raise app.UsageError(text)


def _span(text, option):
    """(start, end) of an A..B option; an empty side is the first or last bar."""
    first, sep, last = text.partition("..")
    if not sep:
        _bad(_("%s %r: expected a range of dates START..END, e.g. 2021-05-06..2021-12-31") % (option, text))
    first, last = first.strip() or None, last.strip() or None
    a = app.parse_date(first, option)
    b = app.parse_date(last, option, end_of_day=True)
    if a is not None and b is not None and a > b:
        _bad(_("%s %s: its start is after its end") % (option, text))
    return first, last, a, b


def windows(options, start, end):
    """The Windows that RangeOptions ask for within start..end (the base run's --start and --end, texts or
    None), not yet checked against the bars; None for a walk-forward, cut once the bars are known (see
    walk_forward())."""
    train, test, k = options.train, options.test, options.walk_forward
    split = train is not None or test is not None
    if split and (start is not None or end is not None):
        _bad(_("--train and --test give the ranges: leave out --start and --end"))
    if split and k is not None:
        _bad(_("--walk-forward cuts --start..--end into windows of its own: leave out --train and --test"))
    if split:
        if train is None or test is None:
            _bad(_("--train and --test go together"))
        train_start, train_end, a1, b1 = _span(train, "--train")
        test_start, test_end, a2, b2 = _span(test, "--test")
        if a1 is not None and b2 is not None and a1 > b2:
            _bad(_("the train range %s follows the test range %s: train on the earlier bars") % (train, test))
        if b1 is None or a2 is None or b1 >= a2:
            _bad(_("the train range %s overlaps the test range %s: the test range must start after the train range "
                 "ends") % (train, test))
        return [Window("train", train_start, train_end), Window("test", test_start, test_end)]
    if k is not None:
        if k < 1:
            _bad(_("--walk-forward takes a number of folds from 1 on (got %d)") % k)
        return None
    return [Window("", start, end)]


def walk_forward(market, k, start_text, end_text):
    """K+1 consecutive windows of (about) equal numbers of trading days over start..end (texts, None: the
    first or the last bar)."""
    start = app.parse_date(start_text, "--start")
    end = app.parse_date(end_text, "--end", end_of_day=True)
    days = sorted(set(timetags.date_key(int(tag)) for tag in market.bar_times(start, end)))
    if len(days) < k + 1:
        _bad(_("--walk-forward %d needs %d windows of at least one trading day each, and %s holds %d trading day(s)")
             % (k, k + 1, _between(start_text, end_text), len(days)))
    found = []
    first = 0
    for i in range(k + 1):
        count = len(days) // (k + 1) + (1 if i < len(days) % (k + 1) else 0)
        chunk = days[first:first + count]
        first += count
        found.append(Window("w%d" % (i + 1), _date_text(chunk[0]), _date_text(chunk[-1])))
    return found


def _between(start, end):
    return "the range from %s to %s" % (start or "the first bar", end or "the last bar")


def _date_text(key):
    return "%04d-%02d-%02d" % (key // 10000, key // 100 % 100, key % 100)


def check(market, codes, found, walk):
    """Every window holds bars of every security and a daily bar before its first day, as a back-test
    needs; fills in the bars and days of each. Problems are command-line errors (status 2)."""
    for window in found:
        start = app.parse_date(window.start, "--start")
        end = app.parse_date(window.end, "--end", end_of_day=True)
        try:
            window.bars = app.check_range(market, codes, window.start, window.end)
        except app.AppError as error:
            what = "walk-forward window %s (%s..%s)" % (window.name[1:], window.start, window.end) if walk else \
                ("the %s range" % window.name if window.name else "the range")
            raise app.UsageError(_("%s: %s") % (what, error))
        tags = market.bar_times(start, end)
        window.first_day = timetags.timetag_to_datetime(int(tags[0]), "%Y-%m-%d")
        window.last_day = timetags.timetag_to_datetime(int(tags[-1]), "%Y-%m-%d")
    return found
