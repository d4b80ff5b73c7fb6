"""Stand-in: percentileofscore in its default (rank) kind."""


def percentileofscore(a, score, kind="rank"):
    assert kind == "rank"
    a = list(a)
    left = sum(1 for x in a if x < score)
    right = sum(1 for x in a if x <= score)
    plus1 = 1 if right > left else 0
    return (left + right + plus1) * 50.0 / len(a)
