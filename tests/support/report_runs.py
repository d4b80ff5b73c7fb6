"""Back-tests of the example configuration on the bundled bars, run by the command line in this process,
for the tests of the report's page, its figures and its events."""
import contextlib
import io
import os

from quorvane_sim import cli

from tests.support import ROOT
from tests.support.cli import read_summary, read_text

EXAMPLE = os.path.join(ROOT, "examples", "backtest_config.txt")


def example_members(*codes, **changes):
    """The lines of examples/backtest_config.txt of these codes, in this order; changes: {code: {key: text}}
    (the value as the file writes it)."""
    with io.open(EXAMPLE, encoding="utf-8") as handle:
        lines = dict((line.split('"')[1], line) for line in handle if line.strip())
    out = []
    for code in codes:
        line = lines[code]
        for key, value in (changes.get(code.replace(".", "_")) or {}).items():
            start = line.index('"%s":' % key) + len(key) + 3
            end = min(i for i in (line.find(",", start), line.find("}", start)) if i >= 0)
            line = line[:start] + value + line[end:]
        out.append(line)
    return "".join(out)


class Run(object):
    """A run's folder, its summary (through summary_shape), its page and its headline's lines."""

    def __init__(self, folder, summary, page, headline):
        self.folder = folder
        self.summary = summary
        self.page = page
        self.headline = headline


def backtest(folder, config_text, *options):
    """A back-test by the command line into ``folder``/run, without charts."""
    config = os.path.join(folder, "grid.txt")
    with io.open(config, "w", encoding="utf-8") as handle:
        handle.write(config_text)
    out = os.path.join(folder, "run")
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        assert cli.main(["backtest", "--config", config, "--out", out, "--no-charts"] + list(options)) == 0
    return Run(out, read_summary(os.path.join(out, "summary.json")), read_text(os.path.join(out, "report.html")),
               printed.getvalue().splitlines())
