"""What the PNG charts draw: every pixel's extremes of a long line, the change points of a step line, a
time axis whose first label does not run into the next, the first bar's marker inside the frame."""
import numpy as np
import pandas as pd
import pytest

pytest.importorskip("matplotlib", reason="the PNG charts need matplotlib (the development environment)")

from quorvane_sim.report import charts  # noqa: E402


def test_a_long_line_keeps_the_first_last_lowest_and_highest_point_of_every_half_pixel():
    rng = np.random.RandomState(7)
    values = np.cumsum(rng.standard_normal(50000))
    values[:30] = np.nan        # a security that starts later
    values[20000] = np.nan      # a gap in the line
    kept = charts._drawn(values, 300)
    buckets = (np.arange(len(values)) * 600) // len(values)
    for bucket in np.unique(buckets):
        seg = np.nonzero((buckets == bucket) & np.isfinite(values))[0]
        if len(seg):
            wanted = {seg[0], seg[-1], seg[np.argmin(values[seg])], seg[np.argmax(values[seg])]}
            assert wanted <= set(kept), bucket
    assert {20000} | set(range(30)) <= set(kept)
    assert len(kept) <= 4 * 600 + 31
    assert list(kept) == sorted(kept)
    # A line with few points per pixel is drawn whole.
    assert list(charts._drawn(values[:2400], 300)) == list(range(2400))


def test_a_step_line_is_drawn_from_its_change_points():
    x = np.arange(8)
    values = np.array([2.9, 2.9, 2.9, 3.0, 3.0, np.nan, np.nan, 3.1])
    xs, ys = charts._changes(x, values)
    assert list(xs) == [0, 3, 5, 7]
    assert [None if v != v else v for v in ys] == [2.9, 3.0, None, 3.1]
    xs, ys = charts._changes(x[:6], values[:5].tolist() + [3.0])
    assert list(xs) == [0, 3, 5] and list(ys) == [2.9, 3.0, 3.0]  # the last point ends the line


def test_the_time_axis_leaves_out_a_partial_first_month_and_frames_the_first_bar():
    import matplotlib.pyplot as plt
    times = pd.DatetimeIndex(pd.bdate_range("2021-04-22", "2021-10-29").map(lambda d: d + pd.Timedelta(hours=15)))
    fig, ax = plt.subplots()
    try:
        charts._time_axis(ax, times)
        ticks = [int(t) for t in ax.xaxis.get_major_locator()()]
        labels = [ax.xaxis.get_major_formatter()(t, None) for t in ticks]
        low, high = ax.get_xlim()
    finally:
        plt.close(fig)
    assert labels[0] == "2021-05" and labels[-1] == "2021-10"
    assert times[ticks[0]] == pd.Timestamp("2021-05-03 15:00")
    assert low < -0.5 and high > len(times) - 0.5  # room for a marker on the first and the last bar
