"""The configurations of a sweep's points, and tomorrow's: each point's configuration is the base file
with the point's values written in place (config.rewrite: the user's other members, keys, blanks and the
text after the last "}" kept), anchored on each range as app.anchor says; best_config.txt is the best
point's, anchored at the last close of the bars, in the encoding of the user's file, with the changes
against that file key by key and what a strategy already trading makes of each at its next start."""
import collections

from .. import app
from ..app import anchor as anchoring
from ..config import config_file, rewrite
from ..i18n import N_, Joined, Text, _

# What a strategy that already has its system parameter file makes of a changed key at its next start.
# It reads its configuration only at its start, every key of it; its system parameter file holds none of
# the configuration's keys. In the terminal, the start's ex-rights check divides the three prices by the
# ratio of a dividend or split gone ex since the reference close it stores; in automatic mode (isAutoParam
# 是) the automatic parameters may set these keys at the start, sellOnlyOneAtLoss always.
NEXT_START = collections.OrderedDict([
    ("taken", N_("taken up at the next start")),
    ("prices", N_("taken up at the next start; in the terminal rescaled there after a dividend or split (see below)")),
    ("auto", N_("read at the next start, then replaced there when the automatic parameters set it")),
    ("auto-always", N_("replaced at every start by the automatic parameters")),
])
# The keys that the automatic parameters may set at the start (sellOnlyOneAtLoss at every start).
AUTO_KEYS = ("upPrice", "downPrice", "basePrice", "upGridRate", "downGridRate", "firstBuyGrids", "firstBuyFlag",
             "sellOnlyOneAtLoss")
# The keys of the system parameter file, which the strategy keeps from that file at its start.
SYSTEM_KEYS = ("max_price", "min_price", "fallbackRate", "reboundRate", "lastTradeType", "inflectPointRestart",
               "lastCloseDate", "lastClosePrice")
RULE = N_("The strategy reads its configuration only when it starts, and then every key of it: a strategy that "
          "already has its system parameter file (%(param)s) takes up each change above at its next start, as the "
          "last column says. From that file it keeps only the file's own keys, none of which the configuration "
          "holds: the highs and lows it tracks (max_price, min_price), its thresholds (fallbackRate, "
          "reboundRate), the direction of its last trade (lastTradeType), inflectPointRestart, and the reference "
          "close of its ex-rights check (lastCloseDate, lastClosePrice). In the terminal (not in a back-test) that "
          "check runs at the start: when a dividend or split went ex after the reference date, it divides basePrice, "
          "upPrice and downPrice by the ratio of the stored close to that day's close as adjusted now. An ex-date on "
          "or before the day of the last close is already in the anchored prices, which the check would scale a "
          "second time: after such a day, let the strategy start once on its own file (the check then moves its "
          "reference on) before you copy this one. "
          "In automatic mode (isAutoParam 是) the start derives the grid "
          "again and may replace the prices, the steps, firstBuyGrids and firstBuyFlag, and always sets "
          "sellOnlyOneAtLoss. Stop the strategy before you copy best_config.txt over %(config)s: a running strategy "
          "writes its own grid over that file at its next save.")


def rule_text():
    """The rule of the next start, in words (a Text)."""
    return Text(RULE, {"param": config_file.PARAM_FILE_NAMES["paper"], "config": config_file.FILE_NAMES["paper"]})


def _differs(a, b):
    return type(a) is not type(b) or a != b


def point_changes(members, varied, point):
    """{code: {key: value}} of what a point (index tuple) changes in the base members: its values that
    differ from the file's, in value or kind, or that the file lacks."""
    found = collections.OrderedDict()
    for v, i in zip(varied, point):
        value = v.values[i]
        for code in ([v.code] if v.code else members):
            params = members[code]
            if v.key not in params or _differs(params[v.key], value):
                found.setdefault(code, collections.OrderedDict())[v.key] = value
    return found


def keep_of(varied, codes):
    """{code: the keys the sweep varies for it}: anchoring leaves them as the point sets them."""
    found = collections.OrderedDict((code, set()) for code in codes)
    for v in varied:
        for code in ([v.code] if v.code else codes):
            found[code].add(v.key)
    return found


class RangeAnchors(object):
    """The anchoring of one range at its ``prices`` ({code: app.anchor.Price}), the keys of ``keep`` left as
    each point sets them: of(members) gives (changes, [Anchor]) for a point's members, made once for each
    set of securities in automatic mode (a point may vary isAutoParam)."""

    def __init__(self, prices, keep):
        self.prices = prices
        self.keep = keep
        self._made = {}

    def of(self, members):
        key = tuple(params.get("isAutoParam") == anchoring.AUTO for params in members.values())
        if key not in self._made:
            self._made[key] = anchoring.anchor(members, self.prices, self.keep)
        return self._made[key]


def point_config(job, n, window=None):
    """The Configuration of point ``n`` (its place in job.points) on range number ``window`` (None: as
    written, not anchored): the base text with the point's values and the range's anchored prices in
    place, its members as the module parses them, its ``anchored`` the range's Anchors."""
    config = job.configs[n]
    if window is None or job.anchors is None:
        return config
    return anchored_config(job, n, job.anchors[window])


def anchored_config(job, n, anchors):
    """Point ``n``'s Configuration anchored as ``anchors`` (a RangeAnchors) says."""
    config = job.configs[n]
    changes, found = anchors.of(config.members)
    text = rewrite.rewritten(job.layout, anchoring.merged(job.changes[n], changes))
    return config._replace(text=text, members=anchoring.changed(config.members, changes), anchored=list(found))


def crossed(job, n, anchors):
    """(code, upPrice, downPrice) of the first security whose bounds the anchoring crosses for point ``n``
    (a moved bound against one the point varies), or None."""
    members = job.configs[n].members
    changes, _found = anchors.of(members)
    for code, keys in changes.items():
        params = members[code]
        up, down = keys.get("upPrice", params["upPrice"]), keys.get("downPrice", params["downPrice"])
        if not up > down:
            return code, up, down
    return None


def best_config(job, n, market):
    """Tomorrow's configuration of point ``n``: (its bytes, in the encoding of the user's file; the changes
    against that file, [{code, key, from, to, next_start}]; the Anchors at the last close of the bars, None
    with --anchor config)."""
    base = job.base.config
    anchors, moved = None, {}
    if job.spec.anchor == "range":
        moved, anchors = RangeAnchors(anchoring.last_closes(market, job.codes), job.keep).of(job.configs[n].members)
    changes = anchoring.merged(job.changes[n], moved)
    if base.reading is not None:
        data = rewrite.rewritten_bytes(base.reading, job.layout, changes)
    else:
        data = rewrite.rewritten(job.layout, changes).encode(config_file.file_encoding())
    return data, change_rows(base.members, changes), anchors


def change_rows(members, changes):
    """[{code, key, from (None: the file lacks it), to, next_start (a key of NEXT_START)}] in the file's order."""
    rows = []
    for code in members:
        keys = changes.get(code, {})
        params = members[code]
        order = [key for key in params if key in keys] + [key for key in keys if key not in params]
        for key in order:
            value = keys[key]
            rows.append(collections.OrderedDict([("code", code), ("key", key), ("from", params.get(key)),
                                                 ("to", value), ("next_start", next_start(params, key))]))
    return rows


def next_start(params, key):
    """What a strategy that has its system parameter file makes of a changed ``key`` of a member
    (its parameters ``params``) at its next start: a key of NEXT_START."""
    if params.get("isAutoParam") == anchoring.AUTO:
        if key == "sellOnlyOneAtLoss":
            return "auto-always"
        if key in AUTO_KEYS:
            return "auto"
    if key in anchoring.PRICE_KEYS:
        return "prices"
    return "taken"


def change_text(row):
    """'basePrice 5.09 → 4.025' of a change row (the file lacking the key: '(none)')."""
    old = Text(N_("(none)")) if row["from"] is None else rewrite.value_text(row["from"])
    return Text(N_("%s %s → %s"), (row["key"], old, rewrite.value_text(row["to"])))


def check_encodable(varied, encoding):
    """Raise UsageError when a varied text cannot be written in the encoding of the user's file."""
    for v in varied:
        for value in v.values:
            if isinstance(value, str):
                try:
                    value.encode(encoding)
                except UnicodeEncodeError:
                    raise app.UsageError(_("--vary %s: %s cannot be written in the encoding of the configuration "
                                           "(%s)") % (v.option, value, encoding))


def changes_text(rows):
    """The changes key by key in one line, security by security (a Text)."""
    codes = collections.OrderedDict()
    for row in rows:
        codes.setdefault(row["code"], []).append(change_text(row))
    return Joined([Text("%s %s", (code, Joined(changes, ", "))) for code, changes in codes.items()])


def next_start_text(rows):
    """What a strategy already trading makes of the changes at its next start, in one sentence (a Text)."""
    auto = [row for row in rows if row["next_start"] in ("auto", "auto-always")]
    parts = [Text(N_("a strategy that already has its system parameter file takes up the %d change(s) at its next "
                     "start and keeps from that file only its own keys (%s), none of which is in the configuration"),
                  (len(rows), ", ".join(SYSTEM_KEYS)))]
    if any(row["next_start"] == "prices" for row in rows):
        parts.append(Text(N_("a dividend or split gone ex between its reference close and the last close is in the "
                             "new prices already, and the terminal's ex-rights check at the start would scale them a "
                             "second time: after such a day let it start once on its own file first (see the page)")))
    if auto:
        parts.append(Text(N_("in automatic mode (isAutoParam 是) the start may replace %s"),
                          (", ".join("%s %s" % (row["code"], row["key"]) for row in auto),)))
    return Joined(parts)
