"""The language of what the package shows a person: Simplified Chinese or English, from one gettext
catalogue (the domain quorvane_sim in locale/). English is the source language: a text is written in
English where it is used, so English is the texts as written and Chinese is their translation.

    from .i18n import _, N_, ngettext
    _("report: %s") % path           # translated where it is shown
    LABELS = {"fifo": N_("...")}     # marked here, translated by _() where shown

The language: `--lang zh|en` on the command line, else the environment variable QUORVANE_LANG,
else the locale: a zh locale (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), or on Windows the Chinese code
page (cp936, GBK), gives Chinese; anything else English. The module's own texts are not ours and
never pass through here.

A text that is also data (a warning stored in summary.json, a setting) is a `Text`: a str holding
the English, which `shown()` gives in the reader's language."""
import gettext
import locale
import os
import textwrap
import unicodedata

DOMAIN = "quorvane_sim"
LOCALE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "locale")
LANGUAGES = ("zh", "en")
CATALOGUE = {"zh": "zh_CN"}  # the catalogue of each language that has one (English is the source)
ENVIRONMENT = "QUORVANE_LANG"
OPTION = "--lang"
LOCALE_VARIABLES = ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG")
CHINESE_CODE_PAGES = ("cp936", "936", "gbk", "gb2312", "gb18030")

_chosen = []  # [(language, translations)] once a language is in use


def normal(value):
    """'zh' or 'en' for a language's name as people write it (zh, zh_CN, zh-CN.UTF-8, en_US), else None."""
    text = (value or "").strip().lower()
    for language in LANGUAGES:
        if text == language or text.startswith((language + "_", language + "-", language + ".")):
            return language
    return None


def from_argv(argv):
    """The language named by --lang in a command line ('--lang zh' or '--lang=zh'), else None."""
    argv = list(argv or ())
    for n, arg in enumerate(argv):
        if arg == "--":
            break
        if arg == OPTION and n + 1 < len(argv):
            return normal(argv[n + 1])
        if arg.startswith(OPTION + "="):
            return normal(arg[len(OPTION) + 1:])
    return None


def from_locale(environ=None, windows=None, encoding=None):
    """zh for a Chinese locale, else en. On Windows the code page decides (cp936 is Chinese); elsewhere
    the first locale variable that is set."""
    environ = os.environ if environ is None else environ
    if windows is None:
        windows = os.name == "nt"
    if windows:
        if encoding is None:
            encoding = locale.getpreferredencoding(False) or ""
        return "zh" if encoding.lower().replace("-", "") in CHINESE_CODE_PAGES else "en"
    for name in LOCALE_VARIABLES:
        value = environ.get(name)
        if value:
            return "zh" if normal(value.split(":")[0]) == "zh" else "en"
    return "en"


def choose(argv=(), environ=None, windows=None, encoding=None):
    """The language of a run: --lang in argv, else QUORVANE_LANG, else the locale."""
    environ = os.environ if environ is None else environ
    return from_argv(argv) or normal(environ.get(ENVIRONMENT)) or from_locale(environ, windows, encoding)


def translations(language):
    """The gettext translations of a language (English: the texts as written)."""
    if language not in CATALOGUE:
        return gettext.NullTranslations()
    return gettext.translation(DOMAIN, LOCALE_DIR, languages=[CATALOGUE[language]], fallback=True)


def use(language):
    """Show every text from now on in this language ('zh' or 'en')."""
    if language not in LANGUAGES:
        raise ValueError("language must be one of %s, not %r" % (", ".join(LANGUAGES), language))
    del _chosen[:]
    _chosen.append((language, translations(language)))
    return language


def _current():
    if not _chosen:
        use(choose())
    return _chosen[0]


def language():
    """The language in use: 'zh' or 'en' (chosen from the environment and the locale if no one chose)."""
    return _current()[0]


def chinese():
    return language() == "zh"


def _(message):
    """A text in the reader's language."""
    return _current()[1].gettext(message)


def ngettext(singular, plural, n):
    return _current()[1].ngettext(singular, plural, n)


def pgettext(context, message):
    """A text whose English alone is ambiguous, told apart by its context (CPython 3.6 has no pgettext)."""
    key = context + "\x04" + message
    found = _current()[1].gettext(key)
    return message if found == key else found


def N_(message):
    """Marks a text for the catalogue where it is defined; _() translates it where it is shown."""
    return message


def NC_(context, message):
    """Marks a text with its context for the catalogue where it is defined; pgettext(context, message)
    translates it where it is shown."""
    return context, message


def N_plural(singular, plural):
    """Marks a text with its plural for the catalogue; ngettext() chooses between them where shown."""
    return singular, plural


def html_lang():
    """The lang attribute of a page in the language in use."""
    return "zh-CN" if chinese() else "en"


class Text(str):
    """A text that is data too: the str is the English (what summary.json and the tests keep), shown()
    gives it in the reader's language. msgid is a marked text, args its %-arguments (Texts among them
    are shown in the reader's language too)."""

    def __new__(cls, msgid, args=None):
        made = str.__new__(cls, msgid if args is None else msgid % _english(args))
        made.msgid = msgid
        made.args = args
        return made

    def __getnewargs__(self):
        return (self.msgid, self.args)

    def shown(self):
        translated = _(self.msgid)
        return translated if self.args is None else translated % _shown_args(self.args)


class Joined(Text):
    """Texts joined by a separator (', ' or '; '): the English parts so joined in the files, each part and the
    separator in the reader's language on screen ('，' and '；' in Chinese)."""

    def __new__(cls, parts, separator="; "):
        parts = tuple(parts)
        made = str.__new__(cls, separator.join(str(p) for p in parts))
        made.msgid = None
        made.args = parts
        made.separator = separator
        return made

    def __getnewargs__(self):
        return (self.args, self.separator)

    def shown(self):
        return separator(self.separator).join(shown(p) for p in self.args)


def separator(text):
    """A separator of a list (', ') or of clauses ('; ') in the reader's language."""
    if text == ", ":
        return pgettext("list separator", ", ")
    if text == "; ":
        return pgettext("clause separator", "; ")
    return text


def _english(args):
    if isinstance(args, dict):
        return dict((k, str(v) if isinstance(v, Text) else v) for k, v in args.items())
    return tuple(str(v) if isinstance(v, Text) else v for v in (args if isinstance(args, tuple) else (args,)))


def _shown_args(args):
    if isinstance(args, dict):
        return dict((k, shown(v)) for k, v in args.items())
    return tuple(shown(v) for v in (args if isinstance(args, tuple) else (args,)))


def shown(value):
    """A value as the reader reads it: a Text in the reader's language, any other value unchanged."""
    return value.shown() if isinstance(value, Text) else value


def listing(items):
    """Items as a list in a sentence: 'a, b, c' in English, 'a，b，c' in Chinese."""
    return pgettext("list separator", ", ").join(items)


# ---- texts laid out on a console, where a Chinese character takes two columns -----------------

def width(text):
    """The columns a text takes on a console: two for each wide (East Asian) character."""
    return sum(2 if _wide(c) else 1 for c in text)


def ljust(text, columns):
    """The text padded with spaces to ``columns`` columns (as str.ljust for narrow characters)."""
    return text + " " * max(0, columns - width(text))


def _wide(c):
    return unicodedata.east_asian_width(c) in ("W", "F")


_NO_LINE_START = "，。；：、）」』！？%"  # marks that close what comes before them


_AFTER_MARK = "，。；：、）」』！？"  # marks a Chinese line may end with: a word ends there


def _break_at(line):
    """Where a line may break: after a space or a punctuation mark, where a word surely ends (Chinese writes
    no space between its words, and a break between two characters may split one: 文/件); in a line that
    has neither, beside a wide character (not before a closing mark); never inside a run of narrow
    characters such as a number, a code or a file name."""
    found = 0
    for i in range(1, len(line)):
        before, after = line[i - 1], line[i]
        if (before == " " or before in _AFTER_MARK) and after not in _NO_LINE_START and after != " ":
            found = i
    if found:
        return found
    for i in range(1, len(line)):
        before, after = line[i - 1], line[i]
        if (_wide(before) or _wide(after)) and after not in _NO_LINE_START and after != " ":
            found = i
    return found


def noted(text, note):
    """A text with a note after it in brackets, as the reader's language writes them: '卖出（半坡重启）',
    'sale (restart)'."""
    return _("%s (%s)") % (text, note)


def wrap(text, columns):
    """Lines of at most ``columns`` columns: textwrap's for a text of narrow characters; for one with
    wide characters, a break after a punctuation mark or at a space (beside a wide character only in a line
    without either), never inside a number or a name."""
    if width(text) == len(text):
        return textwrap.wrap(text, columns)
    lines, line = [], ""
    for c in text:
        if width(line + c) > columns and line:
            cut = _break_at(line + c)
            if cut == 0:  # no break anywhere: break at the width
                cut = len(line)
            lines.append(line[:cut].rstrip(" "))
            line = line[cut:].lstrip(" ")
        line += c
    if line.strip():
        lines.append(line.rstrip(" "))
    return lines
