"""Helpers of the sweep tests: a Dask scheduler and workers started as separate processes on
127.0.0.1 (free ports, chosen by the processes themselves), stopped at the end whatever happens,
and the separate back-tests a sweep's rows are compared with."""
import os
import signal
import subprocess
import sys
import time

from tests.support import BUILD, SIM
from tests.support.cli import read_json, read_summary

BIN = os.path.dirname(sys.executable)
NO_DASK = "sweeps run on Dask, which only the development environment has (no dask and distributed here)"


def have_dask():
    try:
        import dask  # noqa: F401
        import distributed  # noqa: F401
    except ImportError:
        return False
    return True


def child_env():
    env = dict(os.environ)
    env["PYTHONPATH"] = SIM + os.pathsep + env.get("PYTHONPATH", "")
    env["QUORVANE_BUILD"] = BUILD
    env.setdefault("LANG", "C.UTF-8")
    for name in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
        env[name] = "1"
    return env


def stop(process, grace=5.0):
    """SIGTERM to the process group, SIGKILL after the grace period."""
    if process.poll() is not None:
        return
    for sig, wait in ((signal.SIGTERM, grace), (signal.SIGKILL, grace)):
        try:
            os.killpg(process.pid, sig)
        except ProcessLookupError:
            return
        try:
            process.wait(timeout=wait)
            return
        except subprocess.TimeoutExpired:
            continue


def tls_files(folder):
    """A certificate authority, key and certificate for every role of a cluster, made with distributed's
    Security.temporary() and written to files in ``folder``: {"ca": path, "cert": path, "key": path}."""
    from distributed.security import Security

    made = Security.temporary()
    files = {}
    for name, text in (("ca", made.tls_ca_file), ("cert", made.tls_client_cert), ("key", made.tls_client_key)):
        files[name] = os.path.join(str(folder), "tls-%s.pem" % name)
        with open(files[name], "w") as handle:
            handle.write(text)
    return files


def tls_env(files):
    """The environment that gives a client of Dask these certificates through Dask's own configuration."""
    env = {"DASK_DISTRIBUTED__COMM__TLS__CA_FILE": files["ca"],
           "DASK_DISTRIBUTED__COMM__TLS__CLIENT__CERT": files["cert"],
           "DASK_DISTRIBUTED__COMM__TLS__CLIENT__KEY": files["key"],
           "DASK_DISTRIBUTED__COMM__REQUIRE_ENCRYPTION": "True"}
    return env


class DaskCluster(object):
    """A scheduler and workers, each `dask scheduler` / `dask worker` of this environment in a
    process group of its own, logs in ``folder``; with ``tls`` (tls_files) they speak TLS with those
    certificates and require them of every client. close() stops every one of them."""

    def __init__(self, folder, tls=None):
        self.folder = str(folder)
        self.processes = []
        self.scheduler_file = os.path.join(self.folder, "scheduler.json")
        self.address = None
        self.tls = tls

    def _tls_options(self):
        if not self.tls:
            return []
        return ["--tls-ca-file", self.tls["ca"], "--tls-cert", self.tls["cert"], "--tls-key", self.tls["key"]]

    def _start(self, name, argv):
        log = open(os.path.join(self.folder, name + ".log"), "wb")
        try:
            process = subprocess.Popen(argv, cwd=self.folder, env=child_env(), stdout=log, stderr=subprocess.STDOUT,
                                       start_new_session=True)
        finally:
            log.close()
        self.processes.append(process)
        return process

    def start_scheduler(self, timeout=60):
        self._start("scheduler", [os.path.join(BIN, "dask"), "scheduler", "--host", "127.0.0.1", "--port", "0",
                                  "--no-dashboard", "--dashboard-address", "127.0.0.1:0",
                                  "--scheduler-file", self.scheduler_file] +
                    (["--protocol", "tls"] + self._tls_options() if self.tls else []))
        deadline = time.time() + timeout
        while time.time() < deadline:
            if os.path.exists(self.scheduler_file):
                try:
                    self.address = read_json(self.scheduler_file)["address"]
                    return self.address
                except (ValueError, KeyError):
                    pass
            if self.processes[0].poll() is not None:
                break
            time.sleep(0.1)
        raise RuntimeError("the scheduler did not start: %s" % self.log("scheduler"))

    def start_worker(self, name):
        return self._start(name, [os.path.join(BIN, "dask"), "worker", "--scheduler-file", self.scheduler_file,
                                  "--host", "127.0.0.1", "--nthreads", "1", "--nworkers", "1", "--no-nanny",
                                  "--no-dashboard", "--name", name, "--local-directory",
                                  os.path.join(self.folder, name)] + self._tls_options())

    def security(self):
        from distributed.security import Security
        if not self.tls:
            return None
        return Security(tls_ca_file=self.tls["ca"], tls_client_cert=self.tls["cert"], tls_client_key=self.tls["key"],
                        require_encryption=True)

    def wait_for_workers(self, count, timeout=60):
        from distributed import Client

        with Client(self.address, timeout=10, set_as_default=False, security=self.security()) as client:
            client.wait_for_workers(count, timeout=timeout)

    def log(self, name):
        try:
            with open(os.path.join(self.folder, name + ".log"), "rb") as handle:
                return handle.read().decode("utf-8", "replace")[-3000:]
        except IOError:
            return ""

    def close(self):
        for process in reversed(self.processes):
            stop(process)


def backtests(configs, start, end, cwd, extra=()):
    """One `backtest` child process per configuration file, all at once; returns their folders' summaries
    (read through their shape) and consoles in the order given."""
    children = []
    for n, config in enumerate(configs):
        out = os.path.join(str(cwd), "backtest-%d-%s" % (n, start))
        argv = [sys.executable, "-m", "quorvane_sim", "backtest", "--config", config, "--start", start, "--end", end,
                "--out", out, "--no-charts", "--quiet"] + list(extra)
        children.append((out, subprocess.Popen(argv, cwd=str(cwd), env=child_env(), stdout=subprocess.PIPE,
                                               stderr=subprocess.PIPE)))
    found = []
    for out, child in children:
        _, err = child.communicate()
        assert child.returncode == 0, err.decode("utf-8")
        with open(os.path.join(out, "console.txt"), encoding="utf-8") as handle:
            console = handle.read()
        found.append((read_summary(os.path.join(out, "summary.json")), console))
    return found


def sweep_command(args, cwd, env=None):
    """python -m quorvane_sim sweep ARGS as a child process (started, not waited for), ``env`` added to its
    environment. It takes Ctrl-C even where the tests run with it ignored (a background job of a shell
    without job control): a process inherits an ignored SIGINT, and Python then leaves it ignored."""
    ignored = signal.getsignal(signal.SIGINT) == signal.SIG_IGN
    if ignored:
        signal.signal(signal.SIGINT, signal.SIG_DFL)
    environment = child_env()
    environment.update(env or {})
    try:
        return subprocess.Popen([sys.executable, "-m", "quorvane_sim", "sweep"] + list(args), cwd=str(cwd),
                                env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                start_new_session=True)
    finally:
        if ignored:
            signal.signal(signal.SIGINT, signal.SIG_IGN)


def finish(child, timeout=300):
    try:
        out, err = child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        stop(child)
        raise
    return child.returncode, out.decode("utf-8"), err.decode("utf-8")


def rows_of(folder):
    document = read_json(os.path.join(str(folder), "sweep.json"))
    return document, document["rows"]
