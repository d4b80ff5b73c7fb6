"""Layers point down, in both parts of the product.

The C++ module: every quoted include of a file under src/ names a folder of src/ that ranks with
or below the file's own folder (RANK, top first), so nothing below module/ includes module/ and no
folder includes one above it.

The simulated terminal: no module of the package quorvane_sim imports its command line
(quorvane_sim.cli), in any spelling of the import; only the entry point __main__ starts it. Read
from the sources with ast, so an import inside a function counts too.

python tests/test_layers.py prints the folder-to-folder include edges of src/ with their counts, and the
parts of the package each of its parts imports."""
import ast
import collections
import os
import re
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SRC = os.path.join(ROOT, "src")

# The C++ folders from the top down: a file includes headers of its own folder and of the folders
# after it, never of one before it. README's layout lists them in this order.
RANK = ["module", "engine", "orders", "adjust", "corporate", "state", "records", "common"]

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]*)"')


def sources(src=SRC):
    """{path under src, with "/": text} of every C++ file below src."""
    found = {}
    for folder, _, names in os.walk(src):
        for name in names:
            if name.endswith((".cpp", ".h")):
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8") as f:
                    found[os.path.relpath(path, src).replace(os.sep, "/")] = f.read()
    return found


def includes(text):
    """(line number, target) of each quoted include."""
    for number, line in enumerate(text.splitlines(), 1):
        m = INCLUDE.match(line)
        if m:
            yield number, m.group(1)


def layer_faults(files):
    """What breaks the layers in files ({path under src: text}), one line per fault."""
    faults = []
    for path, text in sorted(files.items()):
        folder = path.split("/")[0] if "/" in path else None
        if folder not in RANK:
            faults.append("%s: in no ranked folder of src/ (%s)" % (path, ", ".join(RANK)))
            continue
        for number, target in includes(text):
            to = target.split("/")[0] if "/" in target else None
            where = "%s:%d: includes %s" % (path, number, target)
            if to not in RANK:
                faults.append(where + ", which names no folder of src/")
            elif target not in files:
                faults.append(where + ", which is no file of src/")
            elif to == "module" and folder != "module":
                faults.append(where + ": nothing below module/ includes module/")
            elif RANK.index(to) < RANK.index(folder):
                faults.append(where + ": %s/ ranks above %s/" % (to, folder))
    return faults


def edges(files):
    """{(folder, folder included): count of include lines} between different folders."""
    counts = collections.Counter()
    for path, text in files.items():
        folder = path.split("/")[0]
        for _, target in includes(text):
            to = target.split("/")[0]
            if to != folder:
                counts[(folder, to)] += 1
    return counts


def test_every_include_of_src_points_down():
    files = sources()
    assert len(files) > 40
    assert layer_faults(files) == []


def test_every_folder_of_src_is_ranked():
    folders = sorted(n for n in os.listdir(SRC) if os.path.isdir(os.path.join(SRC, n)))
    assert folders == sorted(RANK)
    assert not [n for n in os.listdir(SRC) if os.path.isfile(os.path.join(SRC, n))]


def test_readme_lists_the_folders_in_rank_order():
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        layout = f.read().split("## Layout", 1)[1]
    assert re.findall(r"^  ([a-z]+)/ ", layout, re.M) == RANK


@pytest.mark.parametrize("files, fault", [
    # a file below module/ that includes module/
    ({"orders/fills.cpp": '#include "module/entry_points.h"\n', "module/entry_points.h": ""},
     "orders/fills.cpp:1: includes module/entry_points.h: nothing below module/ includes module/"),
    # an include up the rank
    ({"records/log.cpp": '#include "common/value.h"\n#include "state/persistence.h"\n',
      "common/value.h": "", "state/persistence.h": ""},
     "records/log.cpp:2: includes state/persistence.h: state/ ranks above records/"),
    ({"adjust/lower_bound.cpp": '  #  include "orders/place_order.h"\n', "orders/place_order.h": ""},
     "adjust/lower_bound.cpp:1: includes orders/place_order.h: orders/ ranks above adjust/"),
    # an unknown folder, no folder at all, a file that is not there
    ({"engine/a.cpp": '#include "util/b.h"\n'},
     "engine/a.cpp:1: includes util/b.h, which names no folder of src/"),
    ({"engine/a.cpp": '#include "value.h"\n'}, "engine/a.cpp:1: includes value.h, which names no folder"),
    ({"engine/a.cpp": '#include "../common/value.h"\n'}, "engine/a.cpp:1: includes ../common/value.h, which names no"),
    ({"engine/a.cpp": '#include "common/no_such.h"\n'}, "engine/a.cpp:1: includes common/no_such.h, which is no file"),
    # a file outside the ranked folders
    ({"tools/a.cpp": '#include "common/value.h"\n', "common/value.h": ""}, "tools/a.cpp: in no ranked folder"),
    ({"a.cpp": ""}, "a.cpp: in no ranked folder"),
])
def test_a_fault_is_found(files, fault):
    faults = layer_faults(files)
    assert len(faults) == 1 and faults[0].startswith(fault), faults


def test_includes_down_and_within_a_folder_pass():
    files = {"engine/a.cpp": '#include <vector>\n#include "engine/a.h"\n#include "orders/b.h"\n'
                             '// #include "module/entry_points.h"\n#include "common/value.h"\n',
             "engine/a.h": '#include "common/value.h"\n', "orders/b.h": "", "common/value.h": ""}
    assert layer_faults(files) == []
    assert edges(files) == {("engine", "orders"): 1, ("engine", "common"): 2}


# The simulated terminal: the package quorvane_sim and its command line.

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
    names = []
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            names.extend((node.lineno, alias.name) for alias in node.names)
        elif isinstance(node, ast.ImportFrom):
            source = _source(module, node, is_package)
            names.append((node.lineno, source))
            names.extend((node.lineno, source + "." + alias.name) for alias in node.names)
        elif isinstance(node, ast.Call) and getattr(node.func, "attr", getattr(node.func, "id", None)) in (
                "import_module", "__import__") and node.args and _text(node.args[0]):
            names.append((node.lineno, _text(node.args[0])))
    return names


def _source(module, node, is_package):
    """The absolute name of the module a ``from ... import`` takes its names from."""
    if not node.level:
        return node.module
    parts = (module if is_package else module.rpartition(".")[0]).split(".")
    base = parts[:len(parts) - (node.level - 1)] if node.level > 1 else parts
    return ".".join(base + ([node.module] if node.module else []))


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
    ("quorvane_sim.terminal.runner", False, "from .. import cli", True),
    ("quorvane_sim.terminal.runner", False, "from ..cli import main", True),
    ("quorvane_sim", True, "from . import cli", True),
    ("quorvane_sim.status.view", False, "def f():\n    from ..cli import load_strategy", True),
    ("quorvane_sim.report", True, "import quorvane_sim.cli", True),
    ("quorvane_sim.report", True, "from quorvane_sim import cli", True),
    ("quorvane_sim.report", True, "from quorvane_sim.cli import main as m", True),
    ("quorvane_sim.report", True, "import importlib\nimportlib.import_module('quorvane_sim.cli')", True),
    ("quorvane_sim.sweep.grid", False, "from ..terminal import timetags", False),
    ("quorvane_sim.sweep.grid", False, "from . import cluster", False),     # sweep.cluster, not the cli
    ("quorvane_sim.sweep", True, "from . import client", False),
    ("quorvane_sim.app.runs", False, "from .. import report\nfrom ..terminal.runner import Runner", False),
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


# The command line's options become typed values (RunOptions, SweepSpec) in these two modules; below them
# nothing sees an argparse object, so nothing else imports argparse, not even inside a function.
ARGPARSE_OWNERS = ("quorvane_sim.cli", "quorvane_sim.app.options")


def argparse_imports(module, source, is_package):
    """'line N' of every import of argparse in ``source`` (any spelling, inside functions too)."""
    return ["line %d" % line for line, name in imported_names(module, ast.parse(source), is_package)
            if name == "argparse" or name.startswith("argparse.")]


@pytest.mark.parametrize("source, imports", [
    ("import argparse", True),
    ("def f():\n    from argparse import Namespace", True),
    ("import argparse as options", True),
    ("import importlib\nimportlib.import_module('argparse')", True),
    ("from .. import app\nnamespace = None  # argparse", False),
])
def test_every_spelling_of_an_argparse_import_is_found(source, imports):
    assert bool(argparse_imports("quorvane_sim.sweep.grid", source, False)) == imports


def test_only_the_command_line_and_the_options_import_argparse():
    found = modules()
    assert set(ARGPARSE_OWNERS) <= set(name for name, _, _ in found)
    offenders = []
    for name, path, is_package in found:
        if name in ARGPARSE_OWNERS:
            continue
        with open(path, encoding="utf-8") as handle:
            offenders += ["%s %s" % (name, hit) for hit in argparse_imports(name, handle.read(), is_package)]
    assert offenders == []


def import_edges():
    """{part: set of parts it imports} between the top-level parts of the package (a module or a
    sub-package of quorvane_sim), an import bound to the deepest module of the package it names."""
    found = modules()
    known = set(name for name, _, _ in found)

    def part(name):
        return (name.split(".") + ["(package)"])[1]

    picture = collections.defaultdict(set)
    for name, path, is_package in found:
        with open(path, encoding="utf-8") as handle:
            tree = ast.parse(handle.read())
        for _, target in imported_names(name, tree, is_package):
            while target and target not in known:
                target = target.rpartition(".")[0]
            # "from . import timetags" names the package itself beside its module timetags: only the module counts
            if target.startswith("quorvane_sim.") and part(target) != part(name):
                picture[part(name)].add(part(target))
    return picture


def cycles(picture):
    """The groups of parts that import one another round a circle ({part: parts it imports}), each
    sorted; a layered package has none."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(part):
        index[part] = low[part] = len(index)
        stack.append(part)
        on_stack.add(part)
        for other in sorted(picture.get(part, ())):
            if other not in index:
                visit(other)
                low[part] = min(low[part], low[other])
            elif other in on_stack:
                low[part] = min(low[part], index[other])
        if low[part] == index[part]:
            group = []
            while True:
                other = stack.pop()
                on_stack.discard(other)
                group.append(other)
                if other == part:
                    break
            if len(group) > 1:
                found.append(sorted(group))

    for part in sorted(picture):
        if part not in index:
            visit(part)
    return sorted(found)


@pytest.mark.parametrize("picture, found", [
    ({"cli": {"app", "status"}, "status": {"app"}, "app": {"runner"}}, []),
    ({"app": {"status"}, "status": {"app"}}, [["app", "status"]]),
    ({"a": {"b"}, "b": {"c"}, "c": {"a"}, "d": {"a"}}, [["a", "b", "c"]]),
    ({"a": {"b"}, "b": {"a"}, "c": {"d"}, "d": {"c"}}, [["a", "b"], ["c", "d"]]),
])
def test_cycles_are_found(picture, found):
    assert cycles(picture) == found


def test_the_parts_of_the_package_import_one_another_in_no_circle():
    picture = import_edges()
    assert {"app", "status", "sweep", "terminal", "config"} <= set(picture)
    assert cycles(picture) == []


def module_edges():
    """{module: set of modules it imports} between the modules of the package, imports inside
    functions included: ``from X import y`` binds to the module X.y where there is one, else to X
    (a package's __init__)."""
    found = modules()
    known = set(name for name, _, _ in found)

    def deepest(target):
        while target and target not in known:
            target = target.rpartition(".")[0]
        return target

    picture = collections.defaultdict(set)
    for name, path, is_package in found:
        with open(path, encoding="utf-8") as handle:
            tree = ast.parse(handle.read())
        for node in ast.walk(tree):
            if isinstance(node, ast.Import):
                targets = [deepest(alias.name) for alias in node.names]
            elif isinstance(node, ast.ImportFrom):
                source = _source(name, node, is_package)
                targets = [deepest(source + "." + alias.name) for alias in node.names]
            elif isinstance(node, ast.Call) and getattr(node.func, "attr", getattr(node.func, "id", None)) in (
                    "import_module", "__import__") and node.args and _text(node.args[0]):
                targets = [deepest(_text(node.args[0]))]
            else:
                continue
            picture[name].update(t for t in targets if t.startswith("quorvane_sim") and t != name)
    return picture


def test_the_modules_of_the_package_import_one_another_in_no_circle_not_even_inside_a_function():
    picture = module_edges()
    assert "quorvane_sim.config.layout" in picture["quorvane_sim.app.check"]
    assert cycles(picture) == []


if __name__ == "__main__":
    def rank(folder):
        return RANK.index(folder) if folder in RANK else len(RANK)

    for (folder, to), n in sorted(edges(sources()).items(), key=lambda e: (rank(e[0][0]), rank(e[0][1]), e[0])):
        print("%4d  %s -> %s" % (n, folder, to))
    faults = layer_faults(sources())
    print("\n".join(faults) if faults else "every include points down")
    print("\nquorvane_sim, the parts each part imports:")
    for part, targets in sorted(import_edges().items()):
        print("  %-16s -> %s" % (part, ", ".join(sorted(targets))))
    sys.exit(1 if faults else 0)
