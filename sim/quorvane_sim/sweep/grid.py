"""The grid of a sweep: the keys varied (--vary), the points (the product of their values), and each
point's neighbours in the grid (sweep.tomorrow writes a point's values into the base file).

    --vary upGridRate=0.01:0.03:0.005      a range: start, stop (included), step
    --vary firstBuyGrids=5,10,20           a list
    --vary sellOnlyOneAtLoss=是,否          texts
    --vary 510880.SH:upGridRate=0.01,0.02  one security only (default: every security of the base)
"""
import collections
import decimal
import itertools
import json
import math
import re

from ..config import config_file
from ..app import CODE_PATTERN, near
from ..i18n import _


class GridError(ValueError):
    """A --vary that cannot be used; the message names it."""


class Varied(object):
    """One varied key: code (None: every security of the base), key, values (in grid order)."""

    def __init__(self, option, code, key, values):
        self.option = option
        self.code = code
        self.key = key
        self.values = values

    @property
    def label(self):
        return self.key if self.code is None else "%s:%s" % (self.code, self.key)


def _number(text):
    """int or float for a number text, None for anything else."""
    try:
        value = json.loads(text)
    except ValueError:
        return None
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return None
    if isinstance(value, float) and not math.isfinite(value):
        return None  # Infinity, NaN and numbers beyond a double bound no range
    return value


def _item(text):
    """A list item: a JSON number, true/false/null or a quoted string as JSON, else the text itself."""
    try:
        return json.loads(text)
    except ValueError:
        return text


def _decimal_text(value):
    text = format(value.normalize(), "f")
    return text


def _range(option, text, limit):
    parts = [part.strip() for part in text.split(":")]
    numbers = [_number(part) for part in parts]
    if len(parts) != 3 or any(n is None for n in numbers):
        raise GridError(_("--vary %s: %r is not a range START:STOP:STEP of numbers") % (option, text))
    start, stop, step = numbers
    if step == 0:
        raise GridError(_("--vary %s: the step of a range cannot be 0") % option)
    if step < 0:
        raise GridError(_("--vary %s: the step of a range must be above 0 (a range runs upwards from START to STOP)")
                        % option)
    if stop < start:
        raise GridError(_("--vary %s: the range is empty (STOP %s is below START %s)") % (option, parts[1], parts[0]))
    # Decimal steps, so that 0.01:0.03:0.005 gives 0.025 and not 0.025000000000000001.
    first, last, by = (decimal.Decimal(p) for p in parts)
    try:
        count = int((last - first) // by) + 1
    except decimal.InvalidOperation:  # a quotient beyond the precision of decimals: a step such as 1e-300
        count = None
    if count is None or count > limit:
        if count is None:
            raise GridError(_("--vary %s: the range has more values than the limit of %d runs (--max-runs N allows "
                              "more)") % (option, limit))
        raise GridError(_("--vary %s: the range has %d values, more than the limit of %d runs (--max-runs N allows "
                        "more)") % (option, count, limit))
    whole = all(isinstance(n, int) for n in numbers)
    values = []
    for i in range(count):
        exact = first + i * by
        values.append(int(exact) if whole else float(_decimal_text(exact)))
    return values


def _values(option, text, limit):
    text = text.strip()
    if not text:
        raise GridError(_("--vary %s: no values after '='") % option)
    if ":" in text and "," not in text and "\uff0c" not in text:
        parts = text.split(":")
        if len(parts) == 3 or all(_number(part.strip()) is not None for part in parts if part.strip()):
            return _range(option, text, limit)
    items = [part.strip() for part in re.split("[,\uff0c]", text)]
    if any(not item for item in items):
        raise GridError(_("--vary %s: an empty value in the list %r") % (option, text))
    values = [_item(item) for item in items]
    seen = []
    for value in values:
        if any(value == other and type(value) is type(other) for other in seen):
            raise GridError(_("--vary %s: the list gives %s twice") % (option, json.dumps(value, ensure_ascii=False)))
        seen.append(value)
    if all(isinstance(v, (int, float)) and not isinstance(v, bool) for v in values):
        values.sort()  # neighbours in the grid are the next smaller and larger numbers
    return values


def parse(options, members, limit):
    """The Varied keys of the --vary options against the base configuration's members.
    limit: the most runs allowed, so that a range too large for it is refused before it is built."""
    if not options:
        raise GridError(_("give at least one --vary KEY=VALUES"))
    varied = []
    for option in options:
        target, sep, text = option.partition("=")
        target = target.strip()
        if not sep or not target:
            raise GridError(_("--vary %r: expected KEY=VALUES or CODE:KEY=VALUES, e.g. upGridRate=0.01:0.03:0.005")
                            % option)
        code, colon, key = target.rpartition(":")
        code, key = code.strip() or None, key.strip()
        if colon and code is None:
            raise GridError(_("--vary %r: expected CODE:KEY=VALUES, e.g. 510880.SH:upGridRate=0.01,0.02") % option)
        if code is not None:
            if not CODE_PATTERN.match(code) or code not in members:
                meant = near.nearest_code(code, list(members))
                if meant:
                    raise GridError(_("--vary %s: the configuration does not list %s: did you mean %s? (it lists %s)")
                                    % (option, code, meant, ", ".join(members)))
                raise GridError(_("--vary %s: the configuration does not list %s (it lists %s)")
                                % (option, code, ", ".join(members)))
        keys_here = set(config_file.KNOWN_KEYS)
        for params in ([members[code]] if code else members.values()):
            keys_here.update(params)
        if key not in keys_here:
            meant = near.close_match(key, sorted(keys_here))
            if meant:
                raise GridError(_("--vary %s: unknown key %s: did you mean %s? (the configuration's keys: %s)")
                                % (option, key, meant, ", ".join(sorted(keys_here))))
            raise GridError(_("--vary %s: unknown key %s (the configuration's keys: %s)")
                            % (option, key, ", ".join(sorted(keys_here))))
        for other in varied:
            if other.key == key and (other.code is None or code is None or other.code == code):
                raise GridError(_("--vary %s: %s is varied twice (also by --vary %s)") % (option, key, other.option))
        varied.append(Varied(option, code, key, _values(option, text, limit)))
    return varied


def size(varied):
    total = 1
    for v in varied:
        total *= len(v.values)
    return total


def points(varied):
    """Every point as a tuple of indexes into the values of each varied key, first key outermost."""
    return list(itertools.product(*[range(len(v.values)) for v in varied]))


def values_of(varied, point):
    return collections.OrderedDict((v.label, v.values[i]) for v, i in zip(varied, point))


def point_text(varied, point):
    return ", ".join("%s=%s" % (label, value_text(value)) for label, value in values_of(varied, point).items())


def value_text(value):
    """A varied key's value as the lines and pages show it: a text as it is, anything else as JSON."""
    return value if isinstance(value, str) else json.dumps(value)


def neighbours(point, shape):
    """The points one step away along each varied key."""
    found = []
    for axis, index in enumerate(point):
        for step in (-1, 1):
            moved = index + step
            if 0 <= moved < shape[axis]:
                found.append(point[:axis] + (moved,) + point[axis + 1:])
    return found
