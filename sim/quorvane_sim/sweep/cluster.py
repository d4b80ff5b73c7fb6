"""The runs of a sweep on Dask: a local cluster of worker processes (one thread each) or a running
cluster reached through its scheduler. The client hands the market to the workers once; a run
whose worker dies is retried on another by the scheduler. The local workers never see Ctrl-C:
the sweep stops them itself, so that an interrupted sweep says one line of its own.

A Dask scheduler runs the code it is sent, in its workers, and the client unpickles what they send
back: whoever can connect to a cluster can run code there as its user. So the local cluster is
private: it speaks TLS with credentials made for this sweep alone (a certificate authority, key and
certificate that exist only in the sweep's processes, distributed's Security.temporary()), and a
client without them is refused; it has no dashboard. A cluster named with --scheduler must be one
the user trusts: tcp:// is plain, tls:// takes the certificates of Dask's own configuration
(distributed.comm.tls.ca-file, .client.cert, .client.key, e.g. as DASK_DISTRIBUTED__COMM__TLS__CA_FILE)."""
import logging
import sys
import threading
import time
import uuid

from .. import app
from . import work
from ..i18n import _

SCHEDULER_TIMEOUT = 5    # seconds for a scheduler to answer
SCHEMES = ("tcp", "tls")  # the addresses a sweep connects to
WORKER_TIMEOUT = 30      # seconds for a cluster to show its first worker
PROGRESS_EVERY = app.PROGRESS_EVERY
FEW_RUNS = 3             # runs finished before the progress line estimates the time left


def have_dask():
    try:
        import dask  # noqa: F401
        import distributed  # noqa: F401
    except ImportError:
        return False
    return True


class Cluster(object):
    """A client and, for a local cluster, the cluster it started; once connect has checked them, the
    workers, their threads and the seconds it took to start and check them. close() stops what was
    started."""

    def __init__(self, client, local):
        self.client = client
        self.local = local
        self.workers = 0
        self.threads = 0
        self.startup = None

    def close(self):
        client, self.client = self.client, None
        local, self.local = self.local, None
        for part in (client, local):
            if part is None:
                continue
            try:
                part.close()
            except Exception:  # a cluster that is going away anyway: nothing more to stop
                pass


def scheduler_address(scheduler):
    """The address a sweep connects to for ``scheduler`` as given (tcp:// when it names no scheme); UsageError
    for a scheme it does not speak."""
    scheme, sep, rest = scheduler.partition("://")
    if not sep:
        return "tcp://" + scheduler
    if scheme.lower() not in SCHEMES or not rest:
        raise app.UsageError(_("--scheduler %s: a sweep connects to tcp://HOST:PORT or tls://HOST:PORT (tls:// with "
                               "the certificates of Dask's configuration), not %s://") % (scheduler, scheme))
    return scheme.lower() + "://" + rest


def private_security():
    """distributed's Security with a certificate authority, key and certificate made for this cluster
    alone (in memory, never written); UsageError without the package cryptography, which makes them."""
    from distributed.security import Security
    try:
        return Security.temporary()
    except ImportError:
        raise app.UsageError(_("the sweep's local cluster speaks TLS with credentials made for the sweep, which needs "
                               "the package cryptography: pip install cryptography (the development environment has "
                               "it)"))


class Starting(object):
    """A local cluster of ``workers`` processes started in a thread of its own, while the sweep reads its
    market and checks its points; ``connect(module)`` waits for it and checks its workers as ``connect``
    does; ``close()`` stops it (a sweep that stops before it runs)."""

    def __init__(self, workers):
        self.workers = workers
        self.started = time.time()
        self.found = None
        self.error = None
        self.thread = threading.Thread(target=self._start, name="quorvane-sweep-cluster")
        self.thread.daemon = True
        self.thread.start()

    def _start(self):
        try:
            self.found = _local(self.workers)
        except BaseException as error:  # handed to the sweep's own thread by connect()
            self.error = error

    def connect(self, module):
        self.thread.join()
        if self.error is not None:
            raise self.error
        found, self.found = self.found, None
        return _checked(found, module, None, self.started)

    def close(self):
        self.thread.join()
        found, self.found = self.found, None
        if found is not None:
            found.close()


def _local(workers):
    """The Cluster of a new local cluster of ``workers`` processes, private to this sweep (TLS with its own
    credentials), its workers there (not yet checked)."""
    import dask
    from distributed import Client, LocalCluster

    local = None
    try:
        # Every address of the local cluster (scheduler, workers, their HTTP servers) is on 127.0.0.1.
        # The workers' sampling profiler is off: it takes the interpreter's lock every 10 ms to walk the
        # stack of the run, which made runs about a third slower.
        # Each worker ignores Ctrl-C (work.dask_setup, its preload): a terminal sends it to the whole
        # process group, and the sweep stops its workers itself.
        # TLS with credentials made for this sweep: no other client, of this user or another, can connect
        # and have the workers run its code. Their HTTP servers (on 127.0.0.1, any free port) serve no page:
        # no dashboard, no metrics. Dask's own log lines (a heartbeat missed on a loaded machine) stay off the
        # reader's console: the sweep says itself which runs failed and why.
        security = private_security()
        with dask.config.set({"distributed.worker.profile.enabled": False,
                              "distributed.worker.preload": [work.__name__],
                              "distributed.scheduler.http.routes": [], "distributed.worker.http.routes": []}):
            local = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                                 scheduler_port=0, dashboard_address="127.0.0.1:0", protocol="tls://",
                                 security=security, silence_logs=logging.CRITICAL,
                                 scheduler_kwargs={"dashboard": False})
        client = Client(local, set_as_default=False, security=security)
        client.wait_for_workers(workers, timeout=WORKER_TIMEOUT + 2 * workers)
    except BaseException as error:
        if local is not None:
            local.close()
        if not isinstance(error, Exception) or isinstance(error, app.AppError):
            raise
        raise app.AppError(_("cannot start %d local worker(s): %s") % (workers, app.one_line(error)))
    return Cluster(client, local)


def _checked(cluster, module, scheduler, started):
    try:
        _check_workers(cluster, module, scheduler)
    except BaseException:
        cluster.close()
        raise
    cluster.startup = time.time() - started
    return cluster


def connect(scheduler, workers, module):
    """A Cluster: the scheduler at ``scheduler`` (an address), else a local cluster of ``workers``
    processes on 127.0.0.1, private to this sweep (TLS with its own credentials). Checks that the workers
    load the module; raises AppError (status 2, 1 for local workers that do not start)."""
    from distributed import Client

    started = time.time()
    if scheduler:
        address = scheduler_address(scheduler)
        try:
            if address.startswith("tls://"):
                from distributed.security import Security
                security = Security()  # the certificates of Dask's configuration
                if not (security.tls_ca_file and security.tls_client_cert):
                    raise app.UsageError(_("--scheduler %s: a tls:// address needs the certificates of Dask's "
                                           "configuration (distributed.comm.tls.ca-file, .client.cert and "
                                           ".client.key), none of which is set") % scheduler)
                client = Client(address, timeout=SCHEDULER_TIMEOUT, set_as_default=False, security=security)
            else:
                client = Client(address, timeout=SCHEDULER_TIMEOUT, set_as_default=False)
        except app.AppError:
            raise
        except Exception as error:
            raise app.UsageError(_("the scheduler at %s does not answer (within %d s): %s")
                                 % (scheduler, SCHEDULER_TIMEOUT, app.one_line(error) or type(error).__name__))
        local = None
        try:
            client.wait_for_workers(1, timeout=WORKER_TIMEOUT)
        except Exception:
            client.close()
            raise app.UsageError(_("the scheduler at %s has no workers (none came within %d s)")
                                 % (scheduler, WORKER_TIMEOUT))
    else:
        return _checked(_local(workers), module, scheduler, started)
    return _checked(Cluster(client, local), module, scheduler, started)


def _check_workers(cluster, module, scheduler):
    where = _("at %s") % scheduler if scheduler else _("of the local cluster")
    try:
        found = cluster.client.run(work.probe, module)
    except Exception as error:
        raise app.UsageError(_("the workers %s cannot run a sweep (%s: %s): install this package there (pip install "
                               "the wheel)") % (where, type(error).__name__, app.one_line(error)))
    for address, answer in sorted(found.items()):
        if answer.get("error"):
            raise app.UsageError(_("the worker %s %s cannot load the module: %s") % (address, where, answer["error"]))
    info = cluster.client.scheduler_info()
    cluster.workers = len(found)
    cluster.threads = sum(w.get("nthreads", 1) for w in info.get("workers", {}).values())


class Progress(object):
    """Runs (or a search's trials) done of all and the time left, on stderr: one redrawn line on a
    terminal, else a line every few seconds. The time left is reckoned from the runs' own times once a
    few have finished: the runs still to do times their mean time, shared by the workers (for a search,
    the workers over the ranges each trial runs on)."""

    def __init__(self, total, quiet, stream=None, workers=1, unit="runs"):
        self.total = total
        self.quiet = quiet
        self.stream = stream or sys.stderr
        self.workers = max(1.0, float(workers or 1))
        self.unit = unit
        self.began = time.time()
        self.last = 0.0
        self.tty = hasattr(self.stream, "isatty") and self.stream.isatty()
        self.drawn = False
        self.times = []

    def left(self, done):
        """Seconds left, or None before FEW_RUNS runs have told their times."""
        if len(self.times) < min(FEW_RUNS, self.total):
            return None
        mean = sum(self.times) / len(self.times)
        return mean * (self.total - done) / self.workers

    def text(self, done):
        elapsed = time.time() - self.began
        fields = {"done": done, "total": self.total, "share": 100 * done // self.total}
        if done >= self.total:
            fields["time"] = _duration(elapsed)
            text = _("%(done)d/%(total)d trials (%(share)d%%), done in %(time)s") if self.unit == "trials" else \
                _("%(done)d/%(total)d runs (%(share)d%%), done in %(time)s")
        elif not done:
            text = _("%(done)d/%(total)d trials (%(share)d%%), starting") if self.unit == "trials" else \
                _("%(done)d/%(total)d runs (%(share)d%%), starting")
        elif self.left(done) is None:
            text = _("%(done)d/%(total)d trials (%(share)d%%), estimating the time left") if self.unit == "trials" \
                else _("%(done)d/%(total)d runs (%(share)d%%), estimating the time left")
        else:
            fields["time"] = _duration(self.left(done))
            text = _("%(done)d/%(total)d trials (%(share)d%%), about %(time)s left") if self.unit == "trials" else \
                _("%(done)d/%(total)d runs (%(share)d%%), about %(time)s left")
        return text % fields

    def __call__(self, done, seconds=None):
        """``done`` runs have finished, the last of them in ``seconds`` of its own (None: unknown)."""
        if seconds is not None:
            self.times.append(float(seconds))
        if self.quiet:
            return
        now = time.time()
        if self.tty:
            if now - self.last >= 0.2 or done == self.total:
                self.last = now
                width = 30
                filled = width * done // self.total
                self.stream.write("\r" + _("sweep [%s%s] %s") % ("#" * filled, "." * (width - filled), self.text(done))
                                  + "  ")
                self.stream.flush()
                self.drawn = True
        elif now - self.last >= PROGRESS_EVERY and (done < self.total or self.drawn):
            self.last = now
            self.drawn = True
            app.say(self.stream, _("sweep: %s") % self.text(done))
        elif done == self.total and self.drawn:
            app.say(self.stream, _("sweep: %s") % self.text(done))

    def end(self):
        if self.tty and self.drawn and not self.quiet:
            self.stream.write("\n")
            self.stream.flush()
            self.drawn = False


def _duration(seconds):
    seconds = int(round(seconds))
    if seconds < 60:
        return "%d s" % seconds
    if seconds < 3600:
        return "%dm%02ds" % (seconds // 60, seconds % 60)
    return "%dh%02dm" % (seconds // 3600, seconds // 60 % 60)


class Runs(object):
    """Runs handed to the cluster one at a time, all of one market (a LoadedMarket, read once: its bars
    go to every worker once, or a local worker reads them from the store once, and each run travels
    without them). submit(task_id, spec) hands one out;
    next() waits for the next to finish and gives (task_id, outcome); a run that fails on the cluster
    (its workers died too often) becomes an outcome with its error. cancel() drops what is left."""

    def __init__(self, cluster, loaded):
        from distributed import as_completed

        self.client = cluster.client
        self.token = uuid.uuid4().hex[:12]
        self.loaded = loaded
        payload = loaded.market if loaded is not None else None
        if loaded is not None and loaded.recipe is not None and cluster.local is not None:
            payload = loaded.recipe  # local workers read the store once each rather than receive the bars
        self.data = self.client.scatter(payload, broadcast=True, hash=False)
        self.without = loaded._replace(market=None) if loaded is not None else None
        self.by_key = {}
        self.futures = []
        self.pending = as_completed([], loop=self.client.loop, with_results=True, raise_errors=False)
        self.waiting = 0

    def submit(self, task_id, spec):
        if spec.market is not self.loaded:
            raise ValueError("the runs of a sweep share one market")
        future = self.client.submit(work.run_point, self.data, spec._replace(market=self.without),
                                    key="quorvane-sweep-%s-%d" % (self.token, task_id), pure=False)
        self.by_key[future.key] = task_id
        self.futures.append(future)
        self.pending.add(future)
        self.waiting += 1

    def next(self):
        future, answer = next(self.pending)
        self.waiting -= 1
        task_id = self.by_key[future.key]
        if future.status == "error":
            _kind, error, _trace = answer
            answer = work.failed_outcome(_cluster_error(error))
        future.release()
        return task_id, answer

    def cancel(self):
        try:
            self.client.cancel(self.futures)
        except Exception:  # the client is going away with the sweep; its futures go with it
            pass


def execute(cluster, specs, progress=None):
    """Run the RunSpecs of a batch (all of one market, read once: a LoadedMarket); returns
    ({position in the batch: outcome}, seconds from the first submit to the last result). A run that
    fails on the cluster (its workers died too often) becomes an outcome with its error. Ctrl-C
    cancels what is left (the caller closes the cluster)."""
    began = time.time()
    runs = Runs(cluster, specs[0].market if specs else None)
    outcomes = {}
    try:
        for n, spec in enumerate(specs):
            runs.submit(n, spec)
        while runs.waiting:
            task_id, outcome = runs.next()
            outcomes[task_id] = outcome
            if progress is not None:
                progress(len(outcomes), outcome["seconds"].get("total"))
    except BaseException:
        runs.cancel()
        raise
    finally:
        if progress is not None:
            progress.end()
    return outcomes, time.time() - began


def _cluster_error(error):
    name = type(error).__name__
    if name == "KilledWorker":
        return _("the run was lost with its worker every time it was tried (%s)") % app.one_line(error)
    return "%s: %s" % (name, app.one_line(error))
