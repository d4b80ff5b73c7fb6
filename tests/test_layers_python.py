"""Layers of the simulated terminal point down: no module of the package quorvane_sim imports its
command line (quorvane_sim.cli), in any spelling of the import; only the entry point __main__
starts it. Read from the sources with ast, so an import inside a function counts too."""
import ast
import os

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGE = os.path.join(ROOT, "sim", "quorvane_sim")
COMMAND_LINE = "quorvane_sim.cli"
ENTRY_POINTS = ("quorvane_sim.cli", "quorvane_sim.__main__")


def modules():
    """(dotted name, path, is a package's __init__) of every module of the package."""
    found = []
    for folder, dirs, names in os.walk(PACKAGE):
        dirs[:] = sorted(d for d in dirs if d != "__pycache__")
        for name in sorted(names):
            if name.endswith(".py"):
                path = os.path.join(folder, name)
                parts = os.path.relpath(path, os.path.dirname(PACKAGE))[:-3].split(os.sep)
                if parts[-1] == "__init__":
                    parts = parts[:-1]
                found.append((".".join(parts), path, name == "__init__.py"))
    return found


def imported_names(module, tree, is_package):
    """Every dotted name the module's imports can bind: 'a.b' for import a.b, and for
    from X import y both X and X.y, relative imports resolved against the module's package."""
    package = module if is_package else module.rpartition(".")[0]
    names = []
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            names.extend((node.lineno, alias.name) for alias in node.names)
        elif isinstance(node, ast.ImportFrom):
            if node.level:
                parts = package.split(".")
                base = parts[:len(parts) - (node.level - 1)] if node.level > 1 else parts
                source = ".".join(base + ([node.module] if node.module else []))
            else:
                source = node.module
            names.append((node.lineno, source))
            names.extend((node.lineno, source + "." + alias.name) for alias in node.names)
        elif isinstance(node, ast.Call) and getattr(node.func, "attr", getattr(node.func, "id", None)) in (
                "import_module", "__import__") and node.args and _text(node.args[0]):
            names.append((node.lineno, _text(node.args[0])))
    return names


def _text(node):
    """The text of a string literal (ast.Constant, or ast.Str on CPython 3.6), else None."""
    value = getattr(node, "value", None)
    if not isinstance(value, str):
        value = getattr(node, "s", None)
    return value if isinstance(value, str) else None


def command_line_imports(module, source, is_package):
    """'line N: name' of every line of ``source`` that imports the command line."""
    found = []
    for line, name in imported_names(module, ast.parse(source), is_package):
        hit = "line %d: %s" % (line, COMMAND_LINE)
        if (name == COMMAND_LINE or name.startswith(COMMAND_LINE + ".")) and hit not in found:
            found.append(hit)
    return found


# (module it stands in, is a package, source, imports the command line): each spelling of the import.
SPELLINGS = [
    ("quorvane_sim.sweep.grid", False, "from .. import cli", True),
    ("quorvane_sim.sweep.grid", False, "from ..cli import main", True),
    ("quorvane_sim.sweep", True, "from .. import cli", True),
    ("quorvane_sim.sweep", True, "from ..cli import PROG", True),
    ("quorvane_sim.runner", False, "from . import cli", True),
    ("quorvane_sim.runner", False, "from .cli import main", True),
    ("quorvane_sim", True, "from . import cli", True),
    ("quorvane_sim.status.view", False, "def f():\n    from ..cli import load_strategy", True),
    ("quorvane_sim.report", True, "import quorvane_sim.cli", True),
    ("quorvane_sim.report", True, "from quorvane_sim import cli", True),
    ("quorvane_sim.report", True, "from quorvane_sim.cli import main as m", True),
    ("quorvane_sim.report", True, "import importlib\nimportlib.import_module('quorvane_sim.cli')", True),
    ("quorvane_sim.sweep.grid", False, "from .. import clock, userconfig", False),
    ("quorvane_sim.sweep.grid", False, "from . import cluster", False),     # sweep.cluster, not the cli
    ("quorvane_sim.sweep", True, "from . import client", False),
    ("quorvane_sim.app.runs", False, "from .. import report\nfrom ..runner import Runner", False),
]


@pytest.mark.parametrize("module, is_package, source, imports", SPELLINGS)
def test_every_spelling_of_the_import_is_found(module, is_package, source, imports):
    assert bool(command_line_imports(module, source, is_package)) == imports


def test_no_module_of_the_package_imports_the_command_line():
    found = modules()
    assert len(found) > 30 and any(name == "quorvane_sim.app" for name, _, _ in found)
    offenders = []
    for name, path, is_package in found:
        if name in ENTRY_POINTS:
            continue
        with open(path, encoding="utf-8") as handle:
            offenders += ["%s %s" % (name, hit) for hit in command_line_imports(name, handle.read(), is_package)]
    assert offenders == []
