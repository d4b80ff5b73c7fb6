"""What a person probably meant: the close match of a misspelt key or code, and the exchange of a
code written without one."""
import difflib

from ..config.codes import meant_code  # the code a person meant, by the terminal's rule of codes


def close_match(word, choices):
    """The choice closest to ``word`` when one is close enough to be a slip of the hand, else None."""
    found = difflib.get_close_matches(word, list(choices), n=1, cutoff=0.75)
    return found[0] if found else None


def nearest_code(text, known):
    """The code of ``known`` that ``text`` probably means: its number without the exchange, its
    exchange in lower case, or a close match (None when there is none)."""
    meant = meant_code(text, known)
    if meant in known:
        return meant
    return close_match(text.strip().upper(), known)
