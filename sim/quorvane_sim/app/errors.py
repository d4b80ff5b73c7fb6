"""The errors of a run, each with the exit status the command line ends with for its kind."""

OK, INPUT_ERROR, USAGE_ERROR, STRATEGY_ERRORS, INTERRUPTED = 0, 1, 2, 3, 130


class AppError(Exception):
    """A problem told in one line; ``status`` is the exit status of its kind (``status`` given
    overrides the kind's)."""

    status = INPUT_ERROR

    def __init__(self, message, status=None):
        Exception.__init__(self, message)
        if status is not None:
            self.status = status


class InputError(AppError):
    """A file, the bars or a configuration that cannot be used: nothing was run."""

    status = INPUT_ERROR


class UsageError(AppError):
    """A bad option or setting: nothing was run."""

    status = USAGE_ERROR


class StrategyErrors(AppError):
    """The run (or every run of a sweep) finished, but the strategy raised errors in it."""

    status = STRATEGY_ERRORS


class Interrupted(AppError):
    """Ctrl-C stopped it."""

    status = INTERRUPTED
