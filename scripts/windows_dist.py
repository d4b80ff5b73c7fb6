"""What a user of the terminal downloads, from the cross-built module (build-win64/quorvane.pyd):

  dist/quorvane-VERSION-cp36-abi3-win_amd64.whl  the module and the simulated terminal (with its
                                                 compiled catalogues, locale/*/LC_MESSAGES/*.mo), for pip
  dist/quorvane-VERSION-win64.zip                the module, the host-side script, the two sample
                                                 configurations in GBK (shares already held, an
                                                 empty account), the sample's bars, the install
                                                 guide in Chinese and the wheel, in one folder

The wheel is assembled here (WHEEL, METADATA, RECORD with hashes) rather than by a cross build
of the Python build backend. Both files are the same bytes for the same inputs.

Run as: python scripts/windows_dist.py [--pyd FILE] [--out DIR]
"""
import argparse
import base64
import hashlib
import io
import os
import re
import sys
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TAG = "cp36-abi3-win_amd64"
STAMP = (1980, 1, 1, 0, 0, 0)  # fixed times inside both archives

# The sample's market data, for the guide's check, back-test and paper run: five trading days of
# 510880.SH's 1-minute bars and the daily bars of the year before and of those days. Rows of the
# bundled files in data/ as they stand (data/README.md says where they come from), nothing changed.
SAMPLE_CODE = "510880.SH"
SAMPLE_DAYS = ("2023-05-08", "2023-05-12")
SAMPLE_DAILY_FROM = "2022-05-09"
# The sample configurations, in examples/windows/ (UTF-8) and in the zip (GBK): for shares already
# held, and for an empty account, whose first buy the strategy makes itself.
SAMPLE_CONFIGS = ("quorvane_config.txt", "quorvane_config_empty_account.txt")


def project():
    """name, version, summary, requires-python, dependencies and extras from pyproject.toml."""
    text = io.open(os.path.join(ROOT, "pyproject.toml"), encoding="utf-8").read()
    section = text.split("[project]", 1)[1].split("\n[", 1)[0]

    def value(key):
        return re.search(r'^%s\s*=\s*"([^"]*)"' % re.escape(key), section, re.M).group(1)

    def strings(text):
        return re.findall(r'"([^"]*)"', text)

    extras = {}
    extras_text = text.split("[project.optional-dependencies]", 1)
    if len(extras_text) == 2:
        for key, items in re.findall(r"^(\w+)\s*=\s*\[([^\]]*)\]", extras_text[1].split("\n[", 1)[0], re.M):
            extras[key] = strings(items)
    scripts = []
    scripts_text = text.split("[project.scripts]", 1)
    if len(scripts_text) == 2:
        scripts = re.findall(r'^([\w.-]+)\s*=\s*"([^"]*)"', scripts_text[1].split("\n[", 1)[0], re.M)
    dependencies = strings(re.search(r"^dependencies\s*=\s*\[([^\]]*)\]", section, re.M).group(1))
    return {"name": value("name"), "version": value("version"), "summary": value("description"),
            "requires_python": value("requires-python"), "dependencies": dependencies, "extras": extras,
            "scripts": scripts}


def metadata(info):
    lines = ["Metadata-Version: 2.1", "Name: %s" % info["name"], "Version: %s" % info["version"],
             "Summary: %s" % info["summary"], "Requires-Python: %s" % info["requires_python"]]
    lines += ["Requires-Dist: %s" % d for d in info["dependencies"]]
    for extra, requirements in sorted(info["extras"].items()):
        lines.append("Provides-Extra: %s" % extra)
        lines += ["Requires-Dist: %s" % _with_extra(r, extra) for r in requirements]
    return "\n".join(lines) + "\n"


def _with_extra(requirement, extra):
    """A requirement of an extra with its marker: one that has a marker of its own keeps it beside the extra's."""
    name, sep, marker = requirement.partition(";")
    if sep:
        return '%s; (%s) and extra == "%s"' % (name.strip(), marker.strip(), extra)
    return '%s; extra == "%s"' % (name.strip(), extra)


def entry(name):
    info = zipfile.ZipInfo(name, STAMP)
    info.compress_type = zipfile.ZIP_DEFLATED
    info.external_attr = 0o644 << 16
    return info


def digest(data):
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode("ascii")


def build_wheel(info, pyd, out):
    files = [("quorvane.pyd", open(pyd, "rb").read())]
    package = os.path.join(ROOT, "sim", "quorvane_sim")
    for folder, dirs, names in os.walk(package):
        dirs[:] = sorted(d for d in dirs if d != "__pycache__")
        for name in sorted(names):
            if name.endswith((".py", ".mo")):  # the sources and the compiled catalogues
                path = os.path.join(folder, name)
                files.append((os.path.relpath(path, os.path.dirname(package)).replace(os.sep, "/"),
                              open(path, "rb").read()))
    dist_info = "%s-%s.dist-info" % (info["name"], info["version"])
    wheel_text = "Wheel-Version: 1.0\nGenerator: quorvane windows_dist\nRoot-Is-Purelib: false\nTag: %s\n" % TAG
    files += [(dist_info + "/METADATA", metadata(info).encode("utf-8")),
              (dist_info + "/WHEEL", wheel_text.encode("utf-8")),
              (dist_info + "/top_level.txt", b"quorvane\nquorvane_sim\n")]
    if info["scripts"]:
        scripts = "".join("%s = %s\n" % pair for pair in info["scripts"])
        files.append((dist_info + "/entry_points.txt", ("[console_scripts]\n" + scripts).encode("utf-8")))
    record = "".join("%s,%s,%d\n" % (name, digest(data), len(data)) for name, data in files)
    record += dist_info + "/RECORD,,\n"
    files.append((dist_info + "/RECORD", record.encode("utf-8")))
    path = os.path.join(out, "%s-%s-%s.whl" % (info["name"], info["version"], TAG))
    with zipfile.ZipFile(path, "w") as whl:
        for name, data in files:
            whl.writestr(entry(name), data)
    return path


def sample_bars():
    """[(name in the zip, bytes)]: each file's header and its rows from the sample's first day
    (the daily file: a year before it) to its last, byte for byte."""
    files = []
    for period, first in (("1min", SAMPLE_DAYS[0]), ("daily", SAMPLE_DAILY_FROM)):
        name = "%s_%s.csv" % (SAMPLE_CODE, period)
        with open(os.path.join(ROOT, "data", name), "rb") as handle:
            lines = handle.read().splitlines(True)
        rows = [line for line in lines[1:] if first <= line[:10].decode("ascii") <= SAMPLE_DAYS[1]]
        files.append(("bars/" + name, lines[0] + b"".join(rows)))
    return files


def windows_text(text, encoding):
    """A text file as Notepad on a Chinese Windows has it: CRLF line ends, in the given encoding."""
    return text.replace("\r\n", "\n").replace("\n", "\r\n").encode(encoding)


def build_zip(info, pyd, wheel, out):
    folder = "%s-%s-win64" % (info["name"], info["version"])
    read = lambda *p: io.open(os.path.join(ROOT, *p), encoding="utf-8").read()  # noqa: E731
    files = [
        ("quorvane.pyd", open(pyd, "rb").read()),
        ("host_strategy.py", open(os.path.join(ROOT, "examples", "host_strategy.py"), "rb").read()),
    ]
    # The module reads a configuration in the terminal's code page (GBK) or in UTF-8; Notepad on a
    # Chinese Windows saves "ANSI" text as GBK.
    files += [(name, windows_text(read("examples", "windows", name), "gbk")) for name in SAMPLE_CONFIGS]
    files += [
        # UTF-8 with its mark: Notepad of every Windows version opens it right.
        ("INSTALL_zh.txt", b"\xef\xbb\xbf" + windows_text(read("docs", "windows-install.zh.md"), "utf-8")),
        (os.path.basename(wheel), open(wheel, "rb").read()),
    ]
    files += sample_bars()
    path = os.path.join(out, "%s.zip" % folder)
    with zipfile.ZipFile(path, "w") as archive:
        for name, data in files:
            archive.writestr(entry(folder + "/" + name), data)
    return path


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--pyd", default=os.path.join(ROOT, "build-win64", "quorvane.pyd"))
    parser.add_argument("--out", default=os.path.join(ROOT, "dist"))
    args = parser.parse_args(argv)
    if not os.path.isfile(args.pyd):
        sys.exit("windows_dist: no %s (bash scripts/build.sh --windows builds it)" % args.pyd)
    if not os.path.isdir(args.out):
        os.makedirs(args.out)
    info = project()
    wheel = build_wheel(info, args.pyd, args.out)
    archive = build_zip(info, args.pyd, wheel, args.out)
    print("wrote %s\nwrote %s" % (os.path.relpath(wheel, ROOT), os.path.relpath(archive, ROOT)))


if __name__ == "__main__":
    main(sys.argv[1:])
