"""The Windows module, run and tested in the Windows CPython under wine."""
