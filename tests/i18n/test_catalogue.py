"""The catalogue is complete: every text marked in the sources is in the Chinese catalogue and nothing
else is, every entry has a translation that keeps its placeholders, fields and tags, and the compiled
catalogue the package reads is the one the .po makes (scripts/catalogue.py; Babel, development
environment)."""
import gettext
import importlib.util
import io
import os

import pytest

pytest.importorskip("babel", reason="the catalogue tools (Babel) are in the development environment only")
from babel.messages.catalog import Catalog  # noqa: E402

from tests.support import ROOT  # noqa: E402



def _script():
    spec = importlib.util.spec_from_file_location("catalogue", os.path.join(ROOT, "scripts", "catalogue.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


catalogue = _script()


def _ids(catalog):
    return set((m.context, m.id if isinstance(m.id, str) else tuple(m.id)) for m in catalog if m.id)


def test_every_marked_text_is_in_the_catalogue_and_nothing_else():
    marked, held = _ids(catalogue.template()), _ids(catalogue.read_po())
    assert not sorted(marked - held, key=str), "not in the catalogue (python scripts/catalogue.py adds them)"
    assert not sorted(held - marked, key=str), "in the catalogue but in no source (python scripts/catalogue.py)"
    assert len(marked) > 200


def test_every_text_has_a_translation_that_keeps_its_placeholders():
    po = catalogue.read_po()
    assert catalogue.untranslated(po) == []
    assert catalogue.mismatched(po) == []


def test_the_checks_find_a_missing_translation_and_a_lost_placeholder():
    made = Catalog(locale="zh_CN")
    made.add("report: %s", "报告：%s")
    made.add("no trades", "")
    made.add("fees {:,.2f} CNY", "手续费 {:.2f} 元")
    made.add("%s shares at %.3f CNY", "%.3f 元 %s 股")
    made.add("<b>%s</b> grid", "<b>%s 网格")
    made.add("%(code)s at %(price)s", "%(price)s：%(code)s")  # named placeholders may move
    made.add("price %{y:.3f} CNY", "价格 %{y} 元")
    made.add("an object {...} of keys", "由键组成的对象 {...}")
    assert catalogue.untranslated(made) == ["no trades"]
    assert [message_id for message_id, _what in catalogue.mismatched(made)] == [
        "fees {:,.2f} CNY", "%s shares at %.3f CNY", "<b>%s</b> grid", "price %{y:.3f} CNY"]


def test_the_files_are_what_the_script_writes_and_the_package_reads_them():
    po = catalogue.read_po()
    with io.open(catalogue.PO, "rb") as handle:
        assert handle.read() == catalogue.po_bytes(catalogue.updated(catalogue.read_po(), catalogue.template()))
    with io.open(catalogue.MO, "rb") as handle:
        compiled = handle.read()
    assert compiled == catalogue.mo_bytes(po), "the .mo is not the .po's (python scripts/catalogue.py)"
    read = gettext.GNUTranslations(io.BytesIO(compiled))
    for message in po:
        if message.context or not message.id:
            continue
        if isinstance(message.id, (tuple, list)):
            assert [read.ngettext(message.id[0], message.id[1], n) for n in (1, 2)] == [message.string[0]] * 2
        else:
            assert read.gettext(message.id) == message.string
