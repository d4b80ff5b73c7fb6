"""The module's number text, rounding, arithmetic and comparisons against the interpreter's own:
str() of floats and ints, round(x, n), round(x) and the console's percentages
(str(round(x * 100, 2))), for doubles of every exponent, the ties and near-ties of decimal
rounding, the notation edges of repr and the special values; + - * / and the comparisons of
floats and ints of every size; numbers of other kinds take the interpreter's way and give
what it gives.

_quorvane_numbers is built beside the module from the same sources (CMakeLists.txt)."""
import decimal
import fractions
import math
import os
import operator
import random
import struct
import sys
import warnings

import pytest

try:
    import _quorvane_numbers as qn
except ImportError:  # pragma: no cover - the build makes it
    qn = None

pytestmark = pytest.mark.skipif(qn is None, reason="_quorvane_numbers is not built (scripts/build.sh builds it)")

EDGES = [0.0, -0.0, 0.5, -0.5, 1.5, 2.5, -2.5, 0.125, 0.375, 2.675, 1.005, 0.285, 1.0000000000000002,
         0.1 + 0.2, 1e-4, 9.999999999999999e-05, 1e-5, 1e15, 9999999999999998.0, 1e16, 1.0000000000000002e16,
         4503599627370495.5, 4503599627370496.0, 9007199254740993.0, 2.0 ** 52 + 0.5, 2.0 ** 53, 1e22, 1e23,
         5e-324, -5e-324, 2.2250738585072014e-308, 2.225073858507201e-308, 1.7976931348623157e308,
         -1.7976931348623157e308, 123456789012345678.0, 0.892, 1.041, 1.067, 4.35, 0.618, 0.002, 0.015,
         99.995, 0.045, -0.001, -0.0049, 0.0050000000000000001, 1e-7, 1.5e-10, 123.456e-300,
         999999999999999.9, 99999999999999.99, 0.49999999999999994, 1e300, -1e-300]
SPECIAL = [math.inf, -math.inf, math.nan]


def random_double(rng):
    while True:
        d = struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0]
        if math.isfinite(d):
            return d


def sample(rng):
    """A double from one of the families where the text or the rounding can go wrong."""
    family = rng.randrange(7)
    if family == 0:  # any bit pattern: every exponent, subnormals
        return random_double(rng)
    if family == 1:  # magnitudes from 1e-10 to 1e20
        return rng.choice([1, -1]) * rng.random() * 10 ** rng.randint(-10, 20)
    if family == 2:  # short decimals, as prices and rates are
        return round(rng.uniform(-1000, 1000), rng.randint(0, 6))
    if family == 3:  # binary fractions: exact ties of decimal rounding
        return rng.randint(-10 ** 6, 10 ** 6) / 2 ** rng.randint(0, 14)
    if family == 4:  # near a half at some decimal place
        return rng.randint(0, 10 ** 8) / 10 ** rng.randint(0, 8) + 5 * 10.0 ** -rng.randint(1, 12)
    if family == 5:  # prices and their ratios, as the strategy forms them
        price = round(rng.uniform(0.5, 5), 3)
        return (price * (1 + rng.uniform(-0.05, 0.05)) - price) / price
    return float(rng.randint(-2 ** 60, 2 ** 60)) / 10 ** rng.randint(0, 20)


def outcome(fn, *args):
    """The value with its kind and text, or the kind of exception and its message."""
    try:
        v = fn(*args)
        return (type(v), repr(v))
    except Exception as e:  # noqa: BLE001 - the exception itself is compared
        return (type(e), str(e))


def check(x, rng):
    """The differences for a finite double x."""
    wrong = []
    if qn.text(x) != str(x):
        wrong.append(("text", x, qn.text(x), str(x)))
    if qn.pct(x) != str(round(x * 100, 2)):
        wrong.append(("pct", x, qn.pct(x), str(round(x * 100, 2))))
    for n in (0, 1, 2, 3, 4, rng.randint(5, 17), rng.randint(18, 45)):
        got, want = qn.round(x, n), round(x, n)
        if repr(got) != repr(want):  # repr tells -0.0 from 0.0
            wrong.append(("round", x, n, got, want))
    n = rng.randint(-5, -1)
    got, want = outcome(qn.round, x, n), outcome(round, x, n)
    if got != want:
        wrong.append(("round", x, n, got, want))
    got, want = qn.round(x), round(x)
    if got != want or type(got) is not int:
        wrong.append(("round()", x, got, want))
    return wrong


@pytest.mark.parametrize("seed", range(3))
def test_doubles_as_the_interpreter_writes_and_rounds_them(seed):
    rng = random.Random(seed)
    values = list(EDGES) if seed == 0 else []
    values += [sample(rng) for _ in range(35000)]
    wrong = []
    for x in values:
        wrong += check(x, rng)
        wrong += check(-x, rng)
    assert wrong[:10] == []


def test_every_tie_of_the_decimal_places_rounds_half_to_even():
    # odd / 2^(n+1) lies exactly halfway between two decimals of n places.
    rng = random.Random(11)
    wrong = []
    for n in range(0, 12):
        for _ in range(4000):
            x = (2 * rng.randrange(10 ** 6) + 1) / 2.0 ** (n + 1)
            for y in (x, -x, math.nextafter(x, 0) if hasattr(math, "nextafter") else x * (1 - 2 ** -52),
                      x * (1 + 2 ** -52)):
                got, want = qn.round(y, n), round(y, n)
                if repr(got) != repr(want):
                    wrong.append((y, n, got, want))
    assert wrong[:10] == []


def test_integers_as_the_interpreter_writes_and_rounds_them():
    rng = random.Random(3)
    ints = [0, 1, -1, 2 ** 63 - 1, -2 ** 63, 2 ** 63, -2 ** 63 - 1, 2 ** 64, 10 ** 30, -(10 ** 30),
            (2 ** 63 - 1) // 100, (2 ** 63 - 1) // 100 + 1, -(2 ** 63) // 100, -(2 ** 63) // 100 - 1]
    ints += [rng.randint(-2 ** 70, 2 ** 70) for _ in range(20000)]
    ints += [rng.randint(-10 ** 6, 10 ** 6) for _ in range(20000)]
    for i in ints:
        assert qn.text(i) == str(i)
        assert qn.pct(i) == str(round(i * 100, 2))
        assert outcome(qn.round, i, 2) == outcome(round, i, 2)
        assert outcome(qn.round, i, -2) == outcome(round, i, -2)
        assert outcome(qn.round, i) == outcome(round, i)
    # round() of an int with no or non-negative digits is that very int, as the interpreter gives it.
    big = 10 ** 25 + 1
    assert qn.round(big) is big and qn.round(big, 3) is big


class Ratio(float):
    def __repr__(self):
        return "Ratio(%s)" % float.__repr__(self)

    def __round__(self, n=None):
        return "rounded %r" % (n,)


class Count(int):
    def __str__(self):
        return "Count"


def kinds():
    values = [True, False, Ratio(0.125), Count(7), fractions.Fraction(1, 8), decimal.Decimal("2.675"),
              decimal.Decimal("NaN"), None, "1.5", 10 ** 5000]
    try:
        import numpy
    except ImportError:
        return values
    return values + [numpy.float64(2.675), numpy.float32(0.1), numpy.int64(7), numpy.float64("nan")]


@pytest.mark.parametrize("value", kinds(), ids=lambda v: type(v).__name__)
def test_other_kinds_take_the_interpreters_way(value):
    assert outcome(qn.text, value) == outcome(str, value)
    assert outcome(qn.pct, value) == outcome(lambda v: str(round(v * 100, 2)), value)
    for n in (0, 2, 3):
        assert outcome(qn.round, value, n) == outcome(round, value, n)
    assert outcome(qn.round, value) == outcome(round, value)


def test_special_values_keep_the_interpreters_errors():
    assert outcome(qn.round, math.inf) == outcome(round, math.inf)  # OverflowError
    assert outcome(qn.round, math.nan) == outcome(round, math.nan)  # ValueError
    for x in SPECIAL:
        for n in (0, 2, 400):
            assert outcome(qn.round, x, n) == outcome(round, x, n)


# The module compares as the interpreter's PyObject_RichCompareBool: the truth of the comparison,
# and an object is equal to itself.
OPERATORS = {"+": operator.add, "-": operator.sub, "*": operator.mul, "/": operator.truediv,
             "<": lambda a, b: bool(a < b), "l": lambda a, b: bool(a <= b), ">": lambda a, b: bool(a > b),
             "g": lambda a, b: bool(a >= b), "=": lambda a, b: a is b or bool(a == b),
             "!": lambda a, b: a is not b and bool(a != b)}


def operands(rng):
    """Floats of every family, ints around the exact range of a double, zeros, NaN and infinities."""
    pick = rng.randrange(6)
    if pick == 0:
        return sample(rng)
    if pick == 1:
        return rng.choice([0, 1, -1, 0.0, -0.0, math.inf, -math.inf, math.nan, 2 ** 53, -2 ** 53, 2 ** 53 + 1,
                           -2 ** 53 - 1, 2 ** 63, 10 ** 30, 0.5, 1e308, 5e-324])
    if pick == 2:
        return rng.randint(-2 ** 54, 2 ** 54)
    if pick == 3:
        return rng.randint(-1000, 1000)
    if pick == 4:
        return float(rng.randint(-2 ** 54, 2 ** 54))
    return round(rng.uniform(0, 5), 3)


def test_arithmetic_and_comparisons_as_the_interpreter_gives_them():
    rng = random.Random(5)
    nan = math.nan
    pairs = [(nan, nan), (0.0, -0.0), (1, 0.0), (1.0, 0), (0, 0), (1, -0.0), (2 ** 53 + 1, float(2 ** 53))]
    pairs += [(operands(rng), operands(rng)) for _ in range(30000)]
    wrong = []
    for a, b in pairs + [(b, a) for a, b in pairs]:
        for op, fn in OPERATORS.items():
            got, want = outcome(qn.binary, op, a, b), outcome(fn, a, b)
            if got != want:
                wrong.append((a, op, b, got, want))
    for a, _ in pairs:
        for mine, theirs in ((qn.negative, operator.neg), (qn.absolute, abs)):
            if outcome(mine, a) != outcome(theirs, a):
                wrong.append((mine.__name__, a, outcome(mine, a), outcome(theirs, a)))
    # Other kinds on either side take the number protocol and rich compare (numpy's warnings
    # of a division by zero come either way).
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for value in kinds():
            for other in (2.5, 2, 0, 0.0, math.nan, 10 ** 30, True):
                for a, b in ((value, other), (other, value)):
                    for op, fn in OPERATORS.items():
                        got, want = outcome(qn.binary, op, a, b), outcome(fn, a, b)
                        if got != want:
                            wrong.append((a, op, b, got, want))
            for mine, theirs in ((qn.negative, operator.neg), (qn.absolute, abs)):
                if outcome(mine, value) != outcome(theirs, value):
                    wrong.append((mine.__name__, value, outcome(mine, value), outcome(theirs, value)))
    # The same NaN object is equal to itself, as rich compare takes it; two NaNs are not.
    assert qn.binary("=", nan, nan) is True and qn.binary("!", nan, nan) is False
    assert qn.binary("=", nan, float("nan")) is False
    assert wrong[:10] == []


def program_lines(values):
    """What tests/native/number_text_check.cpp prints for values, as the interpreter gives it."""
    lines = []
    for x in values:
        parts = [repr(x)]
        if math.isfinite(x):
            parts += [repr(round(x, n)) for n in range(7)] + [repr(float(round(x)))]
        lines.append(" ".join(parts))
    return lines


def main(argv):
    """The run at scale: python tests/reliability/test_number_text.py [MILLIONS] [--program CMD]

    Without --program: the module's functions (through _quorvane_numbers) against the
    interpreter's over MILLIONS (default 2) million doubles. With --program: the same numbers
    given to a build of tests/native/number_text_check.cpp (for instance
    "wine build-win64/number_text_check.exe"), whose output must be the interpreter's."""
    import shlex
    import subprocess
    import tempfile
    program = None
    if "--program" in argv:
        i = argv.index("--program")
        program = shlex.split(argv[i + 1])
        argv = argv[:i] + argv[i + 2:]
    count = int(float(argv[0]) * 1e6) if argv else 2000000
    rng = random.Random(20261222)
    if program is None:
        wrong = []
        for _ in range(count):
            wrong += check(sample(rng), rng)
        what = ("doubles, each as text, percentage and round to 0-4, 5-17, 18-45 and negative places and with "
                "no places")
    else:
        values = EDGES + SPECIAL + [sample(rng) for _ in range(count)]
        with tempfile.NamedTemporaryFile(suffix=".bin", delete=False) as f:
            f.write(b"".join(struct.pack("<d", v) for v in values))
        try:
            out = subprocess.check_output(program + [f.name]).decode("ascii").replace("\r\n", "\n")
        finally:
            os.unlink(f.name)
        got = out.split("\n")[:-1]
        want = program_lines(values)
        wrong = [(v, g, w) for v, g, w in zip(values, got, want) if g != w] + \
            ([("lines", len(got), len(want))] if len(got) != len(want) else [])
        count = len(values)
        what = "doubles through %s, each as text and round to 0-6 places and with no places" % " ".join(program)
    print("%d %s: %d differences" % (count, what, len(wrong)))
    for w in wrong[:20]:
        print(w)
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
