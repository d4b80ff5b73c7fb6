"""Coverage-guided fuzzing of the two readers with atheris (libFuzzer), each input checked
against the plain model like the property tests: the module and the model must leave the same
console, log, state and files. A crash, a sanitizer report or a disagreement ends the run with
the input that caused it.

Run by scripts/fuzz.sh over the clang sanitizer build (build-fuzz/: ASan + UBSan + libFuzzer
coverage of the module's own code); any libFuzzer argument may follow, for example
-max_total_time=600 or a corpus folder.
"""
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path[:0] = [ROOT, os.path.join(ROOT, "sim"),
                os.environ.get("QUORVANE_BUILD", os.path.join(ROOT, "build-fuzz"))]

import atheris  # noqa: E402

with atheris.instrument_imports():
    from tests.reliability import reader_model  # noqa: F401,E402
    import json.decoder  # noqa: F401,E402
from tests.reliability.reader_check import check_read  # noqa: E402

STARTS = ("first start", "earlier read", "same code")


def one_input(data):
    fdp = atheris.FuzzedDataProvider(data)
    flags = fdp.ConsumeInt(1)
    split = fdp.ConsumeIntInRange(0, max(0, fdp.remaining_bytes()))
    rest = fdp.ConsumeBytes(fdp.remaining_bytes())
    config, param = rest[:split], rest[split:]
    if flags & 4:
        config = None
    if flags & 8:
        param = None
    check_read(config, param, bool(flags & 1), STARTS[(flags >> 4) % 3])


def main():
    atheris.Setup(sys.argv, one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
