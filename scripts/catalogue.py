"""The catalogue of the package's texts (Babel, development environment): extract the marked texts of
sim/quorvane_sim (calls of _, N_, NC_, ngettext, pgettext and the charts' tr), write the template, update
the Chinese catalogue and compile it.

    python scripts/catalogue.py           # build/i18n/quorvane_sim.pot, the .po updated, the .mo compiled
    python scripts/catalogue.py --check   # exit 1 if the .po or the .mo is not what the sources and the
                                          # .po make, or a text has no translation

The .po holds the translations (edit its msgstr lines, then run this again); the .mo beside it is
what the package reads at run time and is committed, so that the repository, both wheels and the
zip carry it without a build step. English is the source language: it needs no catalogue."""
import argparse
import io
import os
import re
import sys

from babel.messages import extract, mofile, pofile
from babel.messages.catalog import Catalog

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGE = os.path.join(ROOT, "sim", "quorvane_sim")
DOMAIN = "quorvane_sim"
LOCALE = "zh_CN"
PO = os.path.join(PACKAGE, "locale", LOCALE, "LC_MESSAGES", DOMAIN + ".po")
MO = os.path.join(PACKAGE, "locale", LOCALE, "LC_MESSAGES", DOMAIN + ".mo")
POT = os.path.join(ROOT, "build", "i18n", DOMAIN + ".pot")
KEYWORDS = dict(extract.DEFAULT_KEYWORDS, tr=None, N_plural=(1, 2), NC_=((1, "c"), 2))
WIDTH = 116


def template():
    """The catalogue of every marked text in the package's sources (file names without line numbers,
    so that moving a text does not change the catalogue)."""
    catalog = Catalog(project="quorvane", version="0.1.0", domain=DOMAIN, charset="utf-8")
    found = extract.extract_from_dir(PACKAGE, method_map=[("**.py", "python")], keywords=KEYWORDS,
                                     comment_tags=("TRANSLATORS:",), strip_comment_tags=True)
    for filename, _lineno, message, comments, context in found:
        location = ("quorvane_sim/" + filename.replace(os.sep, "/"), None)
        catalog.add(message, None, [location], auto_comments=comments, context=context)
    return catalog


def read_po(path=PO):
    with io.open(path, "rb") as handle:
        return pofile.read_po(handle, locale=LOCALE, domain=DOMAIN)


def po_bytes(catalog):
    out = io.BytesIO()
    pofile.write_po(out, catalog, width=WIDTH, include_lineno=False, ignore_obsolete=True, sort_output=False)
    return out.getvalue()


def mo_bytes(catalog):
    out = io.BytesIO()
    mofile.write_mo(out, catalog, use_fuzzy=False)
    return out.getvalue()


def updated(po, pot):
    """The .po brought up to the template: new texts added untranslated, gone ones dropped."""
    po.update(pot, no_fuzzy_matching=True, update_header_comment=False, update_creation_date=False)
    po.obsolete.clear()
    return po


def untranslated(catalog):
    """The ids of the messages without a translation (or with a fuzzy one)."""
    def translated(string):
        return all(string) if isinstance(string, (tuple, list)) else bool(string)

    return [m.id for m in catalog if m.id and (m.fuzzy or not translated(m.string))]


_PERCENT = re.compile(r"%(?:\([^)]*\))?[-#0 +]*(?:\*|\d+)?(?:\.(?:\*|\d+))?[diouxXeEfFgGcrsa%]")
_BRACES = re.compile(r"%?\{(?:\d*|[A-Za-z_]\w*)(?::[^{}]*)?\}")  # str.format's fields and plotly's %{...}
_TAGS = re.compile(r"</?(?:b|br|i|em|strong|span|sup|sub|p|div|extra)\b[^>]*>")


def fields(text):
    """What a translation must keep of its text: the %-placeholders (in order when they are positional,
    named ones in any order), the {} fields and the HTML tags."""
    placeholders = _PERCENT.findall(text)
    if placeholders and all(p.startswith("%(") or p == "%%" for p in placeholders):
        placeholders = sorted(placeholders)
    return (placeholders, sorted(_BRACES.findall(text)), sorted(_TAGS.findall(text)))


def mismatched(catalog):
    """[(id, what differs)] for the translations whose placeholders, fields or tags differ from the id's."""
    found = []
    for message in catalog:
        if not message.id or not message.string:
            continue
        ids = message.id if isinstance(message.id, (tuple, list)) else (message.id,)
        strings = message.string if isinstance(message.string, (tuple, list)) else (message.string,)
        for text in strings:
            if text and fields(text) != fields(ids[-1]) and fields(text) != fields(ids[0]):
                found.append((ids[0], "%r against %r" % (fields(text), fields(ids[0]))))
    return found


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--check", action="store_true", help="change nothing; exit 1 if anything is out of date")
    args = parser.parse_args(argv)
    pot = template()
    if not os.path.isfile(PO):
        po = Catalog(locale=LOCALE, domain=DOMAIN, project="quorvane", version="0.1.0", charset="utf-8",
                     header_comment="# Simplified Chinese texts of quorvane_sim (scripts/catalogue.py keeps it "
                                    "in step with the sources).",
                     msgid_bugs_address="", last_translator="quorvane", language_team="quorvane", fuzzy=False)
    else:
        po = read_po()
    po = updated(po, pot)
    text = po_bytes(po)
    compiled = mo_bytes(pofile.read_po(io.BytesIO(text), locale=LOCALE, domain=DOMAIN))
    missing = untranslated(po)
    wrong = mismatched(po)
    if args.check:
        stale = [path for path, data in ((PO, text), (MO, compiled))
                 if not os.path.isfile(path) or io.open(path, "rb").read() != data]
        for path in stale:
            print("out of date: %s (python scripts/catalogue.py)" % os.path.relpath(path, ROOT))
    else:
        for path, data in ((POT, po_bytes(pot)), (PO, text), (MO, compiled)):
            if not os.path.isdir(os.path.dirname(path)):
                os.makedirs(os.path.dirname(path))
            with io.open(path, "wb") as handle:
                handle.write(data)
        stale = []
        print("%d texts, %d translated; wrote %s and %s" % (
            len([m for m in po if m.id]), len([m for m in po if m.id]) - len(missing),
            os.path.relpath(PO, ROOT), os.path.relpath(MO, ROOT)))
    for message_id in missing:
        print("no translation: %r" % (message_id,))
    for message_id, what in wrong:
        print("placeholders differ: %r: %s" % (message_id, what))
    return 1 if (stale or missing or wrong) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
