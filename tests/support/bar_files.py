"""Files of bars as traders have them, written by the tests from the bundled bars: exports with Chinese
or English headers in GBK or UTF-8 (stamps at the bar's start or its end, the date and the time in one
column or two), workbooks, and the binary day and minute files in their public layout (32-byte
little-endian records; see quorvane_sim/data/binary_files.py)."""
import datetime
import io
import os
import struct

from tests.support import ROOT

DATA = os.path.join(ROOT, "data")


def bundled(name):
    return os.path.join(DATA, name)


def rows(name):
    """(stamp text, open, high, low, close, volume, amount) texts of a bundled CSV, in its order."""
    with io.open(bundled(name), encoding="utf-8") as handle:
        handle.readline()
        return [tuple(line.strip().split(",")) for line in handle if line.strip()]


def moment(text):
    return datetime.datetime.strptime(text, "%Y-%m-%d %H:%M")


def export(path, name, period_minutes=5, encoding="gbk", header=("日期", "时间", "开盘", "最高", "最低", "收盘", "成交量",
                                                                   "成交额"),
           starts=True, date_format="%Y/%m/%d", time_format="%H%M", one_column=False, separator=",",
           title="510300 沪深300ETF 5分钟线 不复权", note="数据来源:行情软件", bom=False, lines_after=None):
    """An export of the bundled intraday bars ``name``: the stamp the bar's start (``starts``) or end,
    the date and the time in two columns or one, a title line above the header and a note line below the
    bars. ``lines_after``: a function changing the list of data lines before they are written."""
    lines = []
    for stamp, o, h, l, c, volume, amount in rows(name):
        when = moment(stamp) - datetime.timedelta(minutes=period_minutes if starts else 0)
        if one_column:
            cells = [when.strftime(date_format + " " + time_format)]
        else:
            cells = [when.strftime(date_format), when.strftime(time_format)]
        lines.append(separator.join(cells + [o, h, l, c, volume, amount]))
    if lines_after is not None:
        lines = lines_after(lines)
    text = ""
    if title:
        text += title + "\n"
    text += separator.join(header) + "\n" + "\n".join(lines) + "\n"
    if note:
        text += note + "\n"
    data = text.encode(encoding)
    if bom:
        data = b"\xef\xbb\xbf" + data
    with io.open(str(path), "wb") as handle:
        handle.write(data)
    return str(path)


def daily_export(path, name, encoding="gbk", title="510300 沪深300ETF 日线 不复权"):
    """A daily export of the bundled daily bars ``name``: YYYY/MM/DD dates, tab-separated, Chinese header."""
    text = (title + "\n" if title else "") + "\t".join(("日期", "开盘", "最高", "最低", "收盘", "成交量", "成交额")) + "\n"
    for day, o, h, l, c, volume, amount in rows(name):
        text += "\t".join([day.replace("-", "/"), o, h, l, c, volume, amount]) + "\n"
    with io.open(str(path), "wb") as handle:
        handle.write(text.encode(encoding))
    return str(path)


def minute_file(path, name):
    """A minute file (.lc1, .lc5) of the bundled intraday bars ``name``: a record a bar, the day packed
    as (year - 2004) * 2048 + month * 100 + day, the end's minute of the day, prices and the amount as
    32-bit floats, the volume as 32 bits."""
    data = bytearray()
    for stamp, o, h, l, c, volume, amount in rows(name):
        when = moment(stamp)
        day = (when.year - 2004) * 2048 + when.month * 100 + when.day
        data += struct.pack("<HHfffffiI", day, when.hour * 60 + when.minute, float(o), float(h), float(l), float(c),
                            float(amount), int(volume), 0)
    with io.open(str(path), "wb") as handle:
        handle.write(bytes(data))
    return str(path)


def day_file(path, name, scale=1000, lots=None):
    """A day file (.day) of the bundled daily bars ``name``: the date as YYYYMMDD, prices as whole
    thousandths (``scale``) of a yuan, the amount as a 32-bit float, the volume as 32 bits, in lots of 100
    (``lots``; by default when a day's shares do not fit in 32 bits)."""
    found = rows(name)
    if lots is None:
        lots = max(int(r[5]) for r in found) > 0xFFFFFFFF
    data = bytearray()
    for day, o, h, l, c, volume, amount in found:
        prices = [int(round(float(p) * scale)) for p in (o, h, l, c)]
        data += struct.pack("<IIIIIfII", int(day.replace("-", "")), prices[0], prices[1], prices[2], prices[3],
                            float(amount), int(volume) // 100 if lots else int(volume), 0)
    with io.open(str(path), "wb") as handle:
        handle.write(bytes(data))
    return str(path)


def workbook(path, name, limit=None):
    """An .xlsx of the bundled intraday bars ``name`` (openpyxl): a title row, a header row, then the bars
    with the date and the time as the sheet's date and time cells and the numbers as numbers."""
    import openpyxl

    book = openpyxl.Workbook()
    sheet = book.active
    sheet.append(["510300 沪深300ETF 5分钟线 不复权"])
    sheet.append(["日期", "时间", "开盘", "最高", "最低", "收盘", "成交量", "成交额"])
    for n, (stamp, o, h, l, c, volume, amount) in enumerate(rows(name)):
        if limit is not None and n >= limit:
            break
        when = moment(stamp)
        sheet.append([datetime.datetime(when.year, when.month, when.day), when.time(), float(o), float(h), float(l),
                      float(c), int(volume), float(amount)])
    book.save(str(path))
    return str(path)


def store_files(root):
    """{path under the store: bytes} of every file of a store (nothing when it is not there)."""
    found = {}
    for folder, _dirs, names in os.walk(str(root)):
        for n in names:
            path = os.path.join(folder, n)
            with io.open(path, "rb") as handle:
                found[os.path.relpath(path, str(root))] = handle.read()
    return found
