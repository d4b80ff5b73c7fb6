"""Stand-in: the module only imports it."""
