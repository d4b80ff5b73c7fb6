"""python -m quorvane_sim: back-tests and paper runs from the command line (see cli.py)."""
import sys

from .cli import main

if __name__ == "__main__":
    sys.exit(main())
