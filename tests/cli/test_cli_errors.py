"""Bad input gives one line on stderr, no traceback, the exit status of its kind, and no run."""
import io
import os

import pytest

from quorvane_sim import app, cli

from tests.support.cli import member_line, run_command, write_config

ONE_CODE = ("510880.SH",)
SLICE = ["--start", "2022-03-14", "--end", "2022-03-14"]


def _config(tmp, **changes):
    return write_config(tmp / "grid.txt", codes=ONE_CODE, **changes)


def _text(tmp, text, name="grid.txt", encoding="utf-8"):
    path = tmp / name
    with io.open(str(path), "w", encoding=encoding) as handle:
        handle.write(text)
    return str(path)


def _bars(tmp, text):
    return _text(tmp, text, name="bars.csv")


def _bytes(tmp, data):
    path = tmp / "bars.csv"
    path.write_bytes(data)
    return str(path)


# (case id, argv from the temporary folder, exit status, part of the message or a function of that folder)
CASES = [
    ("no-command", lambda t: [], 2, "choose backtest, paper, check, status, sweep or data"),
    ("missing-config-option", lambda t: ["backtest"], 2, "the following arguments are required: --config"),
    ("config-missing", lambda t: ["backtest", "--config", str(t / "nope.txt")], 1,
     lambda t: "configuration %s does not exist" % (t / "nope.txt")),
    ("config-is-a-folder", lambda t: ["backtest", "--config", str(t)], 1, "is a folder, not a file"),
    ("config-neither-utf8-nor-gbk", lambda t: ["backtest", "--config", _bytes(t, b'"510880.SH":{"name":"\xff\xfe"},\n')],
     1, "bars.csv: it is neither UTF-8 nor GBK text (byte 0xff at line 1, column 22; the strategy reads a "
        "configuration that is valid UTF-8 as UTF-8, any other in GBK, the terminal's encoding): the strategy would "
        "not trade"),
    ("config-not-utf8-as-said", lambda t: ["backtest", "--encoding", "utf-8", "--config", _text(
        t, member_line("510880.SH"), encoding="gbk")], 1,
     "it is not UTF-8 text (byte 0xb7 at line 1, column 52), as --encoding utf-8 says: the strategy reads it in the "
     "terminal's encoding, GBK; leave --encoding out to read it so"),
    ("config-not-gbk-as-said", lambda t: ["backtest", "--encoding", "gbk", "--config", _text(
        t, member_line("510880.SH"))], 1, "it is not GBK text (byte 0xa6 at line 1, column 53), as --encoding gbk "
                                          "says, but UTF-8: leave --encoding out to read it as the strategy does"),
    ("config-with-mark-said-gbk", lambda t: ["backtest", "--encoding", "gbk", "--config", _bytes(
        t, b"\xef\xbb\xbf" + member_line("510880.SH").encode("utf-8"))], 1,
     "it begins with the byte-order mark of UTF-8, so it is UTF-8 text, not GBK as --encoding gbk says"),
    ("encoding-unknown", lambda t: ["backtest", "--encoding", "big5", "--config", _config(t)], 2,
     "argument --encoding: invalid choice: 'big5'"),
    ("config-too-short", lambda t: ["backtest", "--config", _text(t, "  \n")], 1,
     "fewer than 10 characters"),
    ("config-not-json", lambda t: ["backtest", "--config", _text(t, '"510880.SH":{"name":"红利ETF",,}')], 1,
     "is not a list of"),
    ("config-without-members", lambda t: ["backtest", "--config", _text(t, "no securities here at all")], 1,
     "lists no securities"),
    ("config-entry-without-its-brace", lambda t: ["backtest", "--config", _text(
        t, '"510880.SH":{"name":"红利ETF","basePrice":2.8,\n')], 1,
     "lists no securities: the strategy reads it up to its last '}'"),
    ("config-missing-key", lambda t: ["backtest", "--config", _config(t, basePrice=None)], 1,
     "510880.SH has no basePrice: the strategy would not trade"),
    ("config-bounds-crossed", lambda t: ["backtest", "--config", _config(t, upPrice=2.5, downPrice=2.5)], 1,
     "upPrice 2.5 is not above downPrice 2.5: the strategy would not trade"),
    ("config-number-is-text", lambda t: ["backtest", "--config", _config(t, upGridRate="abc")], 1,
     '510880.SH: upGridRate must be a number, not "abc": the strategy would not trade'),
    ("config-code-without-exchange", lambda t: ["backtest", "--config", write_config(t / "g.txt", codes=("510880",))],
     1, "line 1, column 1: 510880: a code without its exchange, which the terminal does not know: write 510880.SH"),
    ("unknown-security", lambda t: ["backtest", "--config", write_config(t / "g.txt", codes=("600000.SH",))], 1,
     "unknown security 600000.SH"),
    ("unknown-security-at-1min", lambda t: ["backtest", "--period", "1min", "--config",
                                            write_config(t / "g.txt", codes=("512880.SH",))], 1,
     "unknown security 512880.SH"),
    ("range-without-bars", lambda t: ["backtest", "--config", _config(t), "--start", "2024-01-01",
                                      "--end", "2024-01-31"], 1,
     "no bars between 2024-01-01 and 2024-01-31 (the bars run from 2021-04-22 to 2023-04-28)"),
    ("weekend-without-bars", lambda t: ["backtest", "--config", _config(t), "--start", "2022-03-12",
                                        "--end", "2022-03-13"], 1, "no bars between 2022-03-12 and 2022-03-13"),
    ("bars-missing", lambda t: ["backtest", "--config", _config(t), "--bars", "510880.SH=" + str(t / "x.csv")], 1,
     lambda t: "bars of 510880.SH, %s does not exist" % (t / "x.csv")),
    ("bars-bad-columns", lambda t: ["backtest", "--config", _config(t), "--bars",
                                    "510880.SH=" + _bars(t, "time,price\n2022-03-14 09:35,2.9\n")], 1,
     "cannot read the market data"),
    ("bars-bad-number", lambda t: ["backtest", "--config", _config(t), "--bars", "510880.SH=" + _bars(
        t, "datetime,open,high,low,close,volume,amount\n2022-03-14 09:35,2.9,2.9,x,2.9,1,1\n")], 1,
     "column low"),
    ("bars-with-utc-offset", lambda t: ["backtest", "--config", _config(t), "--bars", "510880.SH=" + _bars(
        t, "datetime,open,high,low,close,volume,amount\n2022-03-14T09:35:00+08:00,2.9,2.9,2.9,2.9,1,1\n")], 1,
     "row 1: time '2022-03-14T09:35:00+08:00' is not YYYY-MM-DD HH:MM[:SS] in exchange local time"),
    ("bars-not-text", lambda t: ["backtest", "--config", _config(t), "--bars", "510880.SH=" + _bytes(
        t, b"\xff\xfe\x00\x01binary")], 1, "bars.csv: not UTF-8 text"),
    ("bars-empty", lambda t: ["backtest", "--config", _config(t), "--bars", "510880.SH=" + _bars(t, "")], 1,
     "bars.csv: empty file"),
    ("daily-bad-date", lambda t: ["backtest", "--config", _config(t), "--daily", "510880.SH=" + _bars(
        t, "date,open,high,low,close,volume,amount\n2010/6/9 0:00,2.9,2.9,2.9,2.9,1,1\n")], 1,
     "bars.csv: row 1: date '2010/6/9 0:00' is not YYYY-MM-DD"),
    ("dividends-bad-date", lambda t: ["backtest", "--config", _config(t), "--dividends", _text(
        t, "code,ex_date,cash_per_unit_cny\n510880.SH,2022-3-1,0.1\n", name="d.csv")], 1,
     "d.csv: row 1: date '2022-3-1' is not YYYY-MM-DD"),
    ("no-daily-bar-before-the-start", lambda t: ["backtest", "--config", write_config(t / "g.txt", codes=("159915.SZ",)),
                                              "--bars", "159915.SZ=" + _bars(
        t, "datetime,open,high,low,close,volume,amount\n2022-03-14 09:35,2.9,2.9,2.9,2.9,1,1\n")], 1,
     "no daily bar of 159915.SZ before 2022-03-14, its first day in the run"),
    ("dividends-missing", lambda t: ["backtest", "--config", _config(t), "--dividends", str(t / "d.csv")], 1,
     lambda t: "dividend table %s does not exist" % (t / "d.csv")),
    ("bars-option-without-path", lambda t: ["backtest", "--config", _config(t), "--bars", "510880.SH"], 2,
     "expected CODE=PATH"),
    ("bars-of-unlisted-code", lambda t: ["backtest", "--config", _config(t), "--bars", "512880.SH=a.csv"], 2,
     "the configuration does not list 512880.SH"),
    ("negative-cash", lambda t: ["backtest", "--config", _config(t), "--cash", "-5"], 2,
     "--cash must be a positive amount below 1,000,000,000,000 (got -5.0)"),
    ("infinite-cash", lambda t: ["backtest", "--config", _config(t), "--cash", "inf"], 2,
     "argument --cash: invalid float value: 'inf'"),
    ("cash-beyond-the-ceiling", lambda t: ["backtest", "--config", _config(t), "--cash", "1e13"], 2,
     "--cash must be a positive amount below 1,000,000,000,000 (got 10000000000000.0)"),
    ("cash-with-an-underscore", lambda t: ["backtest", "--config", _config(t), "--cash", "2_8"], 2,
     "argument --cash: invalid float value: '2_8'"),
    ("cash-in-other-digits", lambda t: ["backtest", "--config", _config(t), "--cash", "\u0663\u0660\u0660"], 2,
     "argument --cash: invalid float value"),
    ("lot-size-with-an-underscore", lambda t: ["backtest", "--config", _config(t), "--lot-size", "1_00"], 2,
     "argument --lot-size: invalid int value: '1_00'"),
    ("lot-size-of-401-digits", lambda t: ["backtest", "--config", _config(t), "--lot-size", "9" * 401], 2,
     "argument --lot-size: invalid int value"),
    ("cash-not-a-number", lambda t: ["backtest", "--config", _config(t), "--cash", "lots"], 2,
     "argument --cash: invalid float value"),
    ("bad-start-date", lambda t: ["backtest", "--config", _config(t), "--start", "2022-13-45"], 2,
     "--start '2022-13-45' is not a date"),
    ("start-after-end", lambda t: ["backtest", "--config", _config(t), "--start", "2022-03-15",
                                   "--end", "2022-03-14"], 2, "--start 2022-03-15 is after --end 2022-03-14"),
    ("fee-rate-too-high", lambda t: ["backtest", "--config", _config(t), "--fee-rate", "0.1"], 2,
     "--fee-rate must lie in [0, 0.1)"),
    ("fee-rate-negative", lambda t: ["backtest", "--config", _config(t), "--fee-rate", "-0.0001"], 2,
     "--fee-rate must lie in [0, 0.1)"),
    ("fee-min-negative", lambda t: ["backtest", "--config", _config(t), "--fee-min", "-1"], 2,
     "--fee-min must be an amount of at least 0 (got -1.0)"),
    ("fee-min-infinite", lambda t: ["backtest", "--config", _config(t), "--fee-min", "1e309"], 2,
     "argument --fee-min: invalid float value: '1e309'"),
    ("start-with-trailing-text", lambda t: ["backtest", "--config", _config(t), "--start", "20220314x"], 2,
     "--start '20220314x' is not a date"),
    ("price-limit-whole", lambda t: ["backtest", "--config", _config(t), "--price-limit", "1"], 2,
     "--price-limit must lie in [0, 1)"),
    ("lot-size-negative", lambda t: ["backtest", "--config", _config(t), "--lot-size", "-100"], 2,
     "--lot-size cannot be negative"),
    ("restart-daily-in-a-backtest", lambda t: ["backtest", "--config", _config(t), "--restart-daily"], 2,
     "unrecognized arguments: --restart-daily"),
    ("fill-delay-zero", lambda t: ["paper", "--config", _config(t), "--fill-delay", "0"], 2,
     "--fill-delay must be at least 1"),
    ("reject-order-zero", lambda t: ["paper", "--config", _config(t), "--reject", "0"], 2,
     "--reject takes order numbers from 1 on"),
    ("unknown-period", lambda t: ["backtest", "--config", _config(t), "--period", "2min"], 2,
     "argument --period: invalid choice: '2min'"),
    ("risk-free-not-a-number", lambda t: ["backtest", "--config", _config(t), "--risk-free", "2%"], 2,
     "argument --risk-free: invalid float value: '2%'"),
    ("risk-free-in-percent", lambda t: ["backtest", "--config", _config(t), "--risk-free", "2"], 2,
     "--risk-free must be a yearly rate in (-1, 1) as a fraction, 0.02 is 2% (got 2.0)"),
    ("risk-free-nan", lambda t: ["paper", "--config", _config(t), "--risk-free", "nan"], 2,
     "argument --risk-free: invalid float value: 'nan'"),
]


@pytest.mark.parametrize("argv, status, message", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_bad_input(tmp_path, monkeypatch, capsys, argv, status, message):
    monkeypatch.chdir(tmp_path)
    args = argv(tmp_path)
    got = cli.main(args + SLICE if args and "--start" not in args else args)
    captured = capsys.readouterr()
    lines = captured.err.splitlines()
    assert got == status
    assert len(lines) == 1, captured.err
    assert lines[0].startswith("python -m quorvane_sim")
    assert ": error: " in lines[0] and "Traceback" not in captured.err
    assert (message(tmp_path) if callable(message) else message) in lines[0]
    assert captured.out == ""
    assert not os.path.exists("runs")  # nothing was run


def test_an_unreadable_file(tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    config = _config(tmp_path)
    real_open = io.open

    def guarded(path, *args, **kwargs):
        if str(path) == config:
            raise PermissionError(13, "Permission denied", config)
        return real_open(path, *args, **kwargs)

    monkeypatch.setattr(app.input_files.io, "open", guarded)
    got = cli.main(["backtest", "--config", config] + SLICE)
    err = capsys.readouterr().err
    assert got == 1
    assert err == "python -m quorvane_sim: error: cannot read configuration %s: Permission denied\n" % config


def test_a_configuration_the_module_refuses_is_reported_in_its_own_words(tmp_path, monkeypatch, capsys):
    """Past the command line's own reading, the module's verdict still stops the run."""
    monkeypatch.chdir(tmp_path)
    config = _config(tmp_path, name=None)
    members = {"510880.SH": {}}
    monkeypatch.setattr(app, "read_config", lambda path, encoding="auto": app.Configuration(path, "", members))
    got = cli.main(["backtest", "--config", config, "--out", "run"] + SLICE)
    err = capsys.readouterr().err
    assert got == 1 and len(err.splitlines()) == 1
    assert "the strategy refused the configuration %s and would not trade: " % config in err
    assert "510880.SH参数错误：name不存在，请检查quorvane_config.txt文件" in err
    assert not (tmp_path / "run" / "report.html").exists()


def test_the_exit_status_reaches_the_shell(tmp_path):
    status, out, err = run_command(["backtest", "--config", str(tmp_path / "nope.txt")], cwd=tmp_path)
    assert (status, out) == (1, "")
    assert err.strip() == "python -m quorvane_sim: error: configuration %s does not exist" % (tmp_path / "nope.txt")


@pytest.mark.parametrize("extra, lot, dividends", [
    ([], 100, True),
    (["--no-rules"], 0, True),                       # dividends are no market rule: still paid
    (["--no-rules", "--no-dividends"], 0, False),
    (["--no-dividends"], 100, False),
])
def test_rule_switches(extra, lot, dividends):
    args = cli.build_parser().parse_args(["backtest", "--config", "x.txt"] + extra)
    rules = app.rules_of(cli.run_options(args))
    assert (rules.lot_size, rules.pay_dividends) == (lot, dividends)
