"""Returns by calendar month and year: years as rows, months as columns, the year's total at the end."""
import collections

from . import risk

MISSING_MONTH = "null: the run has no bar in that month"


def monthly_table(equity, start_value, months=None):
    """Rows of {year, months (12 returns, None for a month without bars), year_total} of an equity
    series by bar time that started from start_value. A month's return is its last close against the
    last close of the month before (the first month against start_value); a year's total compounds
    its months. months: the series' risk.monthly_returns from start_value, when the caller has them."""
    if months is None:
        months = risk.monthly_returns(risk.daily_closes(equity), start_value)
    rows = collections.OrderedDict()
    for (year, month), value in months.items():
        row = rows.get(year)
        if row is None:
            row = rows[year] = collections.OrderedDict([("year", int(year)), ("months", [None] * 12),
                                                        ("year_total", None)])
        row["months"][month - 1] = round(float(value), 6)
    for year, row in rows.items():
        growth = 1.0
        for (y, _), value in months.items():
            if y == year:
                growth *= 1.0 + float(value)
        row["year_total"] = round(growth - 1.0, 6)
    return list(rows.values())
