"""A strategy's folder as the status view reads it: its configuration, its system parameter
file and its log, each opened once and read whole, never written.

A strategy running beside us replaces its files (part file, then os.replace); reading each
file in one piece gives a whole version of every file, never a torn one.
"""
import io
import locale
import os

from ..config import config_file
from ..config.config_file import ConfigError
from ..config.reader import read_configuration
from ..i18n import N_, _

MODES = ("paper", "backtest")
MODE_TITLES = {"paper": N_("live files"), "backtest": N_("back-test files")}


class StatusError(Exception):
    """A problem to report on one line; status is the exit status (1 input, 2 command line)."""

    def __init__(self, message, status=1):
        Exception.__init__(self, message)
        self.status = status


class FolderFiles(object):
    """The bytes of the three files of one mode (None for a file the folder lacks), and the
    configuration as read (a config.reader.ConfigFile; None where only its bytes are given)."""

    def __init__(self, folder, mode, config, param, log, configuration=None):
        self.folder = folder
        self.mode = mode
        self.names = {"config": config_file.FILE_NAMES[mode], "param": config_file.PARAM_FILE_NAMES[mode],
                      "log": config_file.LOG_FILE_NAMES[mode]}
        self.config = config
        self.param = param
        self.log = log
        self.configuration = configuration

    def path(self, which):
        return os.path.join(self.folder, self.names[which])

    def present(self):
        """{file name: bytes} of the files the folder holds."""
        found = {}
        for which in ("config", "param", "log"):
            data = getattr(self, which)
            if data is not None:
                found[self.names[which]] = data
        return found

    def config_reading(self):
        """The configuration's config_file.Reading, its bytes read as the module reads them (or as
        --encoding said when the folder was read)."""
        configuration = self.configuration
        if configuration is None:
            configuration = _read_config(self.path("config"), "auto", self.config)
        if configuration.reading is None:
            raise StatusError(_("configuration %s: %s: the strategy cannot read it, would append its sample "
                                "configuration to it and not trade") % (self.path("config"),
                                                                         configuration.refusal.reason))
        return configuration.reading

    def terminal_encoding(self, reading):
        """The encoding the module wrote the system parameter file and the log in: GBK, the
        terminal's, when the configuration reads as GBK or either file is GBK text that is not
        UTF-8 (a terminal's folder with a UTF-8 configuration); None: this platform's."""
        if reading.terminal:
            return reading.terminal
        for data in (self.param, self.log):
            if data and not _decodes(data, "utf-8") and _decodes(data, config_file.TERMINAL_ENCODING):
                return config_file.TERMINAL_ENCODING
        return None

    def log_lines(self, encoding=None):
        """The log's lines, in the encoding the module wrote it in (None: the platform's)."""
        if not self.log:
            return []
        text = self.log.decode(encoding or locale.getpreferredencoding(False), "replace")
        return [line for line in text.splitlines() if line.strip()]

    def with_config(self, data):
        """The same files with the configuration's bytes replaced."""
        return FolderFiles(self.folder, self.mode, data, self.param, self.log,
                           self.configuration if data == self.config else None)


def _decodes(data, encoding):
    try:
        data.decode(encoding)
    except UnicodeDecodeError:
        return False
    return True


def _read_whole(path, what):
    """The file's bytes from one open and one read; None when there is no such file. what: the
    file's kind, a marked text."""
    try:
        with io.open(path, "rb") as handle:
            return handle.read()
    except (IOError, OSError) as error:
        if not os.path.lexists(path):
            return None
        if os.path.isdir(path):
            raise StatusError(_("%s %s is a folder, not a file") % (_(what), path))
        raise StatusError(_("cannot read %s %s: %s") % (_(what), path, error.strerror or error))


def _read_config(path, encoding, data=None):
    """The configuration at ``path`` (or its bytes ``data``) through the one reading of every command."""
    try:
        return read_configuration(path, encoding, data=data)
    except ConfigError as error:
        if error.mismatch:
            raise StatusError(_("configuration %s: %s") % (os.path.abspath(path), error.reason))
        raise StatusError(str(error))


def read_folder(folder, backtest=False, encoding="auto"):
    """Read the files of the live mode (or of the back-test with ``backtest``) from ``folder``, the
    configuration's bytes taken as ``encoding`` says (auto, gbk or utf-8)."""
    mode = "backtest" if backtest else "paper"
    if not os.path.exists(folder):
        raise StatusError(_("folder %s does not exist") % folder)
    if not os.path.isdir(folder):
        raise StatusError(_("%s is not a folder") % folder)
    config_path = os.path.join(folder, config_file.FILE_NAMES[mode])
    if not os.path.lexists(config_path):
        other = MODES[1 - MODES.index(mode)]
        if not os.path.isfile(os.path.join(folder, config_file.FILE_NAMES[other])):
            raise StatusError(_("no configuration %s in %s") % (config_file.FILE_NAMES[mode], folder))
        if other == "backtest":
            raise StatusError(_("no configuration %s in %s (it holds %s: add --backtest for the back-test's files)")
                              % (config_file.FILE_NAMES[mode], folder, config_file.FILE_NAMES[other]))
        raise StatusError(_("no configuration %s in %s (it holds %s: leave out --backtest for the live files)")
                          % (config_file.FILE_NAMES[mode], folder, config_file.FILE_NAMES[other]))
    configuration = _read_config(config_path, encoding)
    param = _read_whole(os.path.join(folder, config_file.PARAM_FILE_NAMES[mode]), N_("system parameter file"))
    log = _read_whole(os.path.join(folder, config_file.LOG_FILE_NAMES[mode]), N_("log"))
    return FolderFiles(os.path.abspath(folder), mode, configuration.data, param, log, configuration)


def write_copy(files, target):
    """Write the files the folder holds into ``target`` under their own names."""
    for name, data in files.present().items():
        with io.open(os.path.join(target, name), "wb") as handle:
            handle.write(data)
