"""The pieces every bench uses to write its section of docs/performance.md: a Markdown table, a
section put in place of its earlier text (the page keeps the sections it does not write), and the
commit measured."""
import io
import os
import re
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    lines += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(lines)


def replace_section(path, heading, text):
    """Put ``text`` (starting with ``heading``, a line such as '## Sweeps') in place of that section
    of the page at ``path``, or at its end."""
    try:
        with io.open(path, encoding="utf-8") as handle:
            doc = handle.read()
    except IOError:
        doc = "# Performance\n"
    pattern = re.compile(r"^%s\n.*?(?=^## |\Z)" % re.escape(heading), re.S | re.M)
    if pattern.search(doc):
        doc = pattern.sub(lambda _: text.rstrip("\n") + "\n\n", doc, count=1)
    else:
        doc = doc.rstrip("\n") + "\n\n" + text.rstrip("\n") + "\n"
    with io.open(path, "w", encoding="utf-8") as handle:
        handle.write(doc.rstrip("\n") + "\n")


def commit():
    """The commit measured: QUORVANE_BENCH_COMMIT when a copy of the tree is measured while the tree
    goes on changing, else the checkout's HEAD."""
    if os.environ.get("QUORVANE_BENCH_COMMIT"):
        return os.environ["QUORVANE_BENCH_COMMIT"]
    try:
        return subprocess.check_output(["git", "rev-parse", "--short", "HEAD"], cwd=ROOT,
                                       universal_newlines=True).strip()
    except (OSError, subprocess.CalledProcessError):
        return "?"
