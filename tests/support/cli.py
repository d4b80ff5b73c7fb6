"""Helpers of the tests that run back-tests (the command line, the application layer, the report, the
sweeps, the status view): configurations, the command run in a child process, files."""
import csv
import io
import json
import os
import re
import subprocess
import sys

from quorvane_sim.report import summary_shape

from tests.support import BUILD, SIM

# The fifteen column titles of the strategy's trade record file, in their order.
RECORD_TITLES = ["代码", "名称", "交易时间", "交易类型", "交易价格", "交易份额", "交易金额（元）", "总购买成本（元）",
                 "持仓总份额", "当前市值", "累计盈亏", "计划状态", "对应买入时间", "对应买入金额", "对应买入价格"]

# Narrow grids, so that a few days of 5-minute bars make trades of every main kind.
MEMBERS = {
    "512880.SH": {"name": "证券ETF", "basePrice": 0.95, "upPrice": 1.3, "downPrice": 0.8, "oneGridAmount": 10000},
    "510300.SH": {"name": "沪深300ETF", "basePrice": 4.4, "upPrice": 5.6, "downPrice": 3.4, "oneGridAmount": 2000},
    "510880.SH": {"name": "红利ETF", "basePrice": 2.9, "upPrice": 3.3, "downPrice": 2.5, "oneGridAmount": 3000},
}
COMMON = {"planTotalShares": 0, "isAutoParam": "否", "upGridRate": 0.006, "downGridRate": 0.006,
          "firstBuyFlag": "手工填写", "firstBuyGrids": 5, "planPositionAmount": 0}


def member_line(code, **changes):
    params = dict(COMMON)
    params.update(MEMBERS.get(code, {"name": code, "basePrice": 1.0, "upPrice": 2, "downPrice": 0.5,
                                     "oneGridAmount": 1000}))
    params.update(changes)
    params = dict((k, v) for k, v in params.items() if v is not None)
    return json.dumps(code) + ":" + json.dumps(params, ensure_ascii=False) + ","


def write_config(path, codes=tuple(MEMBERS), **changes):
    with io.open(str(path), "w", encoding="utf-8") as handle:
        handle.write("\n".join(member_line(code, **changes) for code in codes) + "\n")
    return str(path)


def write_file(folder, content, name="grid.txt"):
    """A file in ``folder`` holding ``content`` (a text, written as UTF-8, or bytes); a path of a file
    that exists already (a fixture) is given back as it is."""
    if isinstance(content, str) and os.path.isfile(content):
        return content
    path = os.path.join(str(folder), name)
    with io.open(path, "wb") as handle:
        handle.write(content if isinstance(content, bytes) else content.encode("utf-8"))
    return path


def run_command(args, cwd):
    """python -m quorvane_sim ARGS in a child process: (exit status, stdout, stderr)."""
    env = dict(os.environ)
    env["PYTHONPATH"] = SIM + os.pathsep + env.get("PYTHONPATH", "")
    env["QUORVANE_BUILD"] = BUILD
    env.setdefault("LANG", "C.UTF-8")
    child = subprocess.Popen([sys.executable, "-m", "quorvane_sim"] + list(args), cwd=str(cwd), env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = child.communicate()
    return child.returncode, out.decode("utf-8"), err.decode("utf-8")


def read_csv(path):
    with io.open(str(path), encoding="utf-8-sig", newline="") as handle:
        return list(csv.reader(handle))


def read_json(path):
    with io.open(str(path), encoding="utf-8") as handle:
        return json.load(handle)


def read_summary(path):
    """A run's summary.json, read through the shape the report writes it in (attributes for its keys)."""
    return summary_shape.view(read_json(path))


def read_text(path):
    with io.open(str(path), encoding="utf-8") as handle:
        return handle.read()


def have_matplotlib():
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        return False
    return True


def have_plotly():
    try:
        import plotly.graph_objects  # noqa: F401
    except ImportError:
        return False
    return True


_SCRIPT = re.compile(r"(<script\b[^>]*>)(.*?)(</script>)", re.S | re.I)


def without_scripts(html):
    """The page with the text of its script elements taken out (their tags stay): what the reader's
    browser shows and loads besides the scripts' own work."""
    return _SCRIPT.sub(lambda m: m.group(1) + m.group(3), html)


def outside_references(html):
    """Every address the page's elements name that is not inside the page (a data: URI or an anchor):
    script sources, style sheets, images, frames, links to load."""
    shown = without_scripts(html)
    found = re.findall(r"<link\b[^>]*>", shown, re.I)
    for tag, attr in re.findall(r"<(\w+)\b[^>]*?\b(?:src|href|data|poster)\s*=\s*[\"']([^\"']*)[\"']", shown, re.I):
        if attr.startswith(("data:", "#")):
            continue
        if tag.lower() == "a" and not re.match(r"^(?:[a-z][a-z0-9+.-]*:|//|/|\\)", attr, re.I) and "/" not in attr:
            continue  # a link to a file beside the page, followed only when the reader clicks it
        found.append(attr)
    return found
