"""What cannot be imported, fetched or read from the store, told in one line that names the file and,
where it lies in one, the row and the column."""
from ..i18n import N_, _

# How a place in a source is named: a line of a text file, a row of a sheet or of a fetched table,
# a record of a binary file.
PLACES = {"line": N_("line %d"), "row": N_("row %d"), "record": N_("record %d")}


class DataError(ValueError):
    """A source or a store that cannot be used; the message is the whole line to show."""


def place(word, number):
    """'line 12' (or row, record) in the reader's language."""
    return _(PLACES[word]) % number


class NoNetwork(DataError):
    """A fetch that could not reach its source."""
