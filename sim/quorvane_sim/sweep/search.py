"""A search of the grid's space smarter than the grid itself, with optuna (--search random|tpe|nsga2):
the same --vary keys (a range, or any evenly spaced list of numbers, is the sampler's interval and
step; other lists its categories), the same runs on the same Dask cluster, the same files.

optuna's ask-and-tell runs in the client: a trial is a point of the grid, its runs (one per range)
are futures on the cluster, and --batch trials are in flight at once. The trials are told in the
order they were asked, each once its ranking run has come back, and the next trial is asked right
after each tell: what the sampler knows when it proposes a trial (the earlier trials told, the last
--batch - 1 still running) does not depend on which run finishes first, so the same seed and batch
give the same trials on any cluster. A point already tried is not run again: its trial gets the same
figures. A run that fails, or gives no figure to rank by, is a failed trial. The constraints of
--require go to the samplers that take them (tpe and nsga2) as well as dropping points from the table.

Needs optuna (the development environment); imported only when a search runs."""
import collections
import decimal
import math
import typing
import warnings
from ..i18n import N_, Text, _

SEARCHES = ("grid", "random", "tpe", "nsga2")
DEFAULT_TRIALS = 100
DEFAULT_BATCH = 16
SEED_LIMIT = 2 ** 32 - 1     # numpy's generators, which the samplers use, take seeds up to this
IMPORTANCE = "PED-ANOVA"    # optuna's evaluator of parameter importances that needs no other package


def have_optuna():
    try:
        import optuna  # noqa: F401
    except ImportError:
        return False
    return True


def refusal(search, version):
    return ("--search %s needs optuna, which this Python (%s) does not have: run it in the development environment "
            "(.venv/dev, CPython 3.11), or sweep the whole grid (--search grid)" % (search, version))


def population(trials):
    """NSGA-II's population: a quarter of the trials, from 4 to 50 (optuna's default), so that a search
    of a hundred trials runs four generations."""
    return max(4, min(50, trials // 4))


class Key(object):
    """One varied key as the sampler sees it: an optuna distribution, and the grid's value (and its
    index) for a value the sampler proposes."""

    def __init__(self, varied):
        self.label = varied.label
        self.values = list(varied.values)
        self.step = _even_step(self.values)
        self.kind = "interval" if self.step is not None else "categories"

    def distribution(self):
        from optuna import distributions

        if self.step is None:
            return distributions.CategoricalDistribution(self.values)
        low, high = self.values[0], self.values[-1]
        if all(isinstance(v, int) for v in self.values):
            return distributions.IntDistribution(low, high, step=int(self.step))
        return distributions.FloatDistribution(float(low), float(high), step=float(self.step))

    def index(self, proposed):
        """The grid index of a proposed value: the nearest grid value of an interval, the category itself."""
        if self.step is None:
            for n, value in enumerate(self.values):
                if value == proposed and type(value) is type(proposed):
                    return n
            return self.values.index(proposed)
        n = int(round((float(proposed) - float(self.values[0])) / float(self.step)))
        return max(0, min(len(self.values) - 1, n))

    def as_dict(self):
        out = collections.OrderedDict([("key", self.label), ("kind", self.kind)])
        if self.step is not None:
            out.update([("low", self.values[0]), ("high", self.values[-1]), ("step", _plain_number(self.step))])
        else:
            out["values"] = self.values
        return out


def _even_step(values):
    """The step of numbers that run evenly upwards (two or more), as a Decimal of their texts; else None."""
    if len(values) < 2 or not all(isinstance(v, (int, float)) and not isinstance(v, bool) for v in values):
        return None
    exact = [decimal.Decimal(repr(v)) for v in values]
    steps = set(b - a for a, b in zip(exact, exact[1:]))
    if len(steps) != 1:
        return None
    step = steps.pop()
    return step if step > 0 else None


def _plain_number(step):
    number = float(step)
    return int(number) if number == int(number) and step == step.to_integral_value() else number


def sampler(name, seed, trials, constraints):
    """The optuna sampler of a search; constraints: callable(frozen trial) -> values (<= 0 met), or None."""
    import optuna

    if name == "random":
        return optuna.samplers.RandomSampler(seed=seed)
    if name == "tpe":
        return optuna.samplers.TPESampler(seed=seed, constant_liar=True, constraints_func=constraints)
    if name == "nsga2":
        return optuna.samplers.NSGAIISampler(seed=seed, population_size=population(trials),
                                             constraints_func=constraints)
    raise ValueError(_("no sampler %r") % name)


def _constraint_values(trial):
    return trial.user_attrs.get("constraints", (0.0,))


def _violation(constraint, figures):
    """How far a run's figures are from meeting a constraint (<= 0: met); 1 without the figure."""
    value = (figures or {}).get(constraint.figure)
    if value is None:
        return 1.0
    if constraint.holds(figures):
        return 0.0
    return abs(float(value) - constraint.bound) or 1e-12


class Searched(typing.NamedTuple):
    """What a search ran: points (index tuples, in the order first tried), outcomes ({task id: outcome},
    task id = row position x ranges + range), trials ({row position: first trial}), listed (the trial
    list: number, row position, state, values), keys (the Keys of the space), front (the trials on the
    Pareto front, None for one objective), importances (which keys mattered)."""
    points: list
    outcomes: dict
    trials: dict
    listed: list
    keys: list
    front: typing.Optional[list]
    importances: dict


def run(runs, job, ranking, spec_of, progress=None):
    """Search: ``runs`` a cluster.Runs; ``job`` the Prepared sweep (its varied keys, windows, constraints and
    its Search: sampler, trials, seed, batch, objectives); ``ranking`` the position of the ranking window;
    spec_of(point, window) the RunSpec of a point on a range. Returns Searched."""
    import optuna
    from optuna.trial import TrialState

    optuna.logging.set_verbosity(optuna.logging.WARNING)
    keys = [Key(v) for v in job.varied]
    distributions = collections.OrderedDict((k.label, k.distribution()) for k in keys)
    settings = job.search
    constraints = job.constraints
    objectives = settings.objectives
    windows = job.windows
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")   # optuna's notes on experimental options are not the user's business
        study = optuna.create_study(directions=["maximize"] * len(objectives), sampler=sampler(
            settings.sampler, settings.seed, settings.trials, _constraint_values if constraints else None))
    points, position, trials_of, outcomes = [], {}, {}, {}
    asked = []       # (optuna trial, row position)
    total = settings.trials

    def ask():
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            trial = study.ask(distributions)
        point = tuple(key.index(trial.params[key.label]) for key in keys)
        if point not in position:
            n = position[point] = len(points)
            points.append(point)
            trials_of[n] = trial.number + 1
            for w, window in enumerate(windows):
                runs.submit(n * len(windows) + w, spec_of(point, window))
        asked.append((trial, position[point]))

    listed = []
    for _first in range(min(settings.batch, total)):
        ask()
    told = 0
    while told < total:
        trial, n = asked[told]
        task = n * len(windows) + ranking
        while task not in outcomes:
            task_id, outcome = runs.next()
            outcomes[task_id] = outcome
        outcome = outcomes[task]
        figures = outcome["figures"] if not outcome["error"] else None
        values = [figures.get(name) for name in objectives] if figures else None
        ok = values is not None and all(v is not None and math.isfinite(v) for v in values)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            if constraints:
                trial.set_user_attr("constraints", [_violation(c, figures) for c in constraints])
            if ok:
                study.tell(trial, values)
            else:
                study.tell(trial, state=TrialState.FAIL)
        listed.append(collections.OrderedDict([
            ("trial", trial.number + 1), ("point", n), ("state", "complete" if ok else "failed"),
            ("values", values if ok else None)]))
        told += 1
        if progress is not None:
            progress(told, outcome["seconds"].get("total") if trials_of[n] == trial.number + 1 else None)
        if len(asked) < total:
            ask()
    while runs.waiting:
        task_id, outcome = runs.next()
        outcomes[task_id] = outcome
    if progress is not None:
        progress.end()
    front = _front(study, objectives) if len(objectives) > 1 else None
    return Searched(points=points, outcomes=outcomes, trials=trials_of, listed=listed, keys=keys,
                    front=front, importances=importances(study, objectives))


def _front(study, objectives):
    """The trials on the Pareto front (none of them beaten on every objective by another), by number."""
    complete = [t for t in study.trials if t.values is not None]
    front = []
    for t in complete:
        if not any(_dominates(o.values, t.values) for o in complete if o is not t):
            front.append(t.number + 1)
    return front


def _dominates(a, b):
    """a is at least as good as b on every objective and better on one (more is better on each)."""
    return all(x >= y for x, y in zip(a, b)) and any(x > y for x, y in zip(a, b))


def importances(study, objectives):
    """Which keys mattered, by optuna's PED-ANOVA evaluator: {objective: {key: share}} (the shares add up
    to 1), or {"reason": text} when the study cannot tell."""
    import optuna
    from optuna.importance import PedAnovaImportanceEvaluator

    done = [t for t in study.trials if t.values is not None]
    if len(done) < 10:
        return {"reason": Text(N_("%d completed trial(s): the importance of the keys needs at least 10"), (len(done),))}
    if len(study.trials[0].distributions) < 2:
        return {"reason": Text(N_("one key was varied: it is all that mattered"))}
    found = collections.OrderedDict()
    for k, name in enumerate(objectives):
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                shares = optuna.importance.get_param_importances(
                    study, evaluator=PedAnovaImportanceEvaluator(), target=(lambda t, k=k: t.values[k]))
        except (ValueError, RuntimeError, ZeroDivisionError) as error:
            # optuna's own words stay in sweep.json beside ours
            return {"reason": Text(N_("optuna could not tell which keys mattered")), "error": str(error)}
        found[name] = collections.OrderedDict((key, round(float(value), 4)) for key, value in shares.items())
    return found
