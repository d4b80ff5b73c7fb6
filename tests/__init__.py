"""The test suite, a package: its helpers are imported as tests.support.<name>."""
