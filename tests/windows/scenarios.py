"""What the Windows leg runs, in one place for both sides: the Linux tests run the same command
lines as reference, the Windows interpreter runs them under wine (win_checks.py)."""
import json

# Three days of the bundled 5-minute bars with narrow grids: first buys, sales and rebound buys,
# each followed by a save. T+1 off, so that every order fills.
BACKTEST = ["backtest", "--config", "config.txt", "--out", "run", "--no-t-plus-one", "--start", "2022-03-14",
            "--end", "2022-03-16", "--no-charts", "--quiet"]
# A paper run in live mode (fsync on every save) restarted every morning from its files.
PAPER = ["paper", "--config", "config.txt", "--out", "run", "--period", "1min", "--start", "2023-01-03",
         "--end", "2023-01-05", "--restart-daily", "--no-charts", "--quiet"]

COMMON = {"planTotalShares": 0, "isAutoParam": "否", "firstBuyFlag": "手工填写", "firstBuyGrids": 5,
          "planPositionAmount": 0}
# Names with characters of GBK beyond the ASCII range and full-width brackets.
BACKTEST_MEMBERS = [
    ("512880.SH", {"name": "证券ETF（国泰）", "basePrice": 0.95, "upPrice": 1.3, "downPrice": 0.8,
                   "upGridRate": 0.006, "downGridRate": 0.006, "oneGridAmount": 10000}),
    ("510300.SH", {"name": "沪深300ETF·华泰柏瑞", "basePrice": 4.4, "upPrice": 5.6, "downPrice": 3.4,
                   "upGridRate": 0.006, "downGridRate": 0.006, "oneGridAmount": 2000}),
    ("510880.SH", {"name": "红利ETF【上证】", "basePrice": 2.9, "upPrice": 3.3, "downPrice": 2.5,
                   "upGridRate": 0.006, "downGridRate": 0.006, "oneGridAmount": 3000}),
]
PAPER_MEMBERS = [
    ("510880.SH", {"name": "红利ETF（华泰柏瑞）", "basePrice": 2.862, "upPrice": 3.3, "downPrice": 2.5,
                   "upGridRate": 0.003, "downGridRate": 0.003, "oneGridAmount": 3000, "firstBuyFlag": "自动买入"}),
]
def check_args(data, join):
    """The check of the back-test's configuration against the bundled bars in the folder ``data``
    (``join``: the side's os.path.join)."""
    args = ["check", "config.txt", "--cash", "1000000"]
    for code, _ in BACKTEST_MEMBERS:
        args += ["--bars", "%s=%s" % (code, join(data, code + "_5min.csv"))]
    return args


MODULE_FILES = {"backtest": ["test_quorvane_config.txt", "test_quorvane_param.tmp", "test_quorvane_log.log"],
                "paper": ["quorvane_config.txt", "quorvane_param.tmp", "quorvane_log.log"]}


def config_text(members):
    lines = []
    for code, own in members:
        params = dict(COMMON)
        params.update(own)
        lines.append(json.dumps(code) + ":" + json.dumps(params, ensure_ascii=False) + ",\n")
    return "".join(lines)


# The configuration's encodings under cp936: (case, file bytes, saved back in, with the mark).
ENCODING_TEXT = config_text(BACKTEST_MEMBERS[:2])
MARK = b"\xef\xbb\xbf"
ENCODINGS = [
    ("gbk", ENCODING_TEXT.encode("gbk"), "gbk", False),
    ("utf-8", ENCODING_TEXT.encode("utf-8"), "utf-8", False),
    ("utf-8-with-mark", MARK + ENCODING_TEXT.encode("utf-8"), "utf-8", True),
    ("neither", b'"512880.SH":{"name":"\xff\xfe\xff"},\n', None, False),
]

# How long the holder keeps the configuration open during a save: well within the save's
# retries (about a second), and well past them.
HOLDS = {"released": 0.4, "kept": 3.0}
