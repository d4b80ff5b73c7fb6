"""Stand-in package for scipy.stats."""
