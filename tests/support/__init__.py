"""Helpers shared by the tests, imported as tests.support.<name>; the folders every test needs."""
import os

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SIM = os.path.join(ROOT, "sim")
# The module under test: build/ by default, QUORVANE_BUILD for another build (the sanitizer one).
BUILD = os.environ.get("QUORVANE_BUILD", os.path.join(ROOT, "build"))
