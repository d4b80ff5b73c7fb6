"""The sweep's cluster is private: the local cluster speaks TLS with credentials made for the sweep, so that
no other client (without them, or with credentials of its own) can connect and have its workers run code;
--scheduler takes a tls:// cluster with the certificates of Dask's configuration, and any scheme but tcp://
and tls:// is refused in one line. Every scheduler and worker is on 127.0.0.1 and stopped at the end."""
import urllib.error
import urllib.request

import pytest

from tests.support import BUILD
from tests.support.cli import write_config
from tests.support.sweep import NO_DASK, DaskCluster, finish, have_dask, rows_of, sweep_command, tls_env, tls_files

pytestmark = pytest.mark.skipif(not have_dask(), reason=NO_DASK)

RANGE = ["--start", "2022-03-14", "--end", "2022-03-18"]
GRID = ["--vary", "upGridRate=0.006,0.01"]


def _refused(address, security):
    """Whether a client with ``security`` (None: none) is refused by the scheduler at ``address``."""
    from distributed import Client

    try:
        client = Client(address, timeout=3, set_as_default=False, security=security)
    except Exception:  # noqa: B902 - a refused client fails in the handshake, a time-out or an OSError
        return True
    try:
        client.run(lambda: "ran")  # it got in: it could have run anything there
    finally:
        client.close()
    return False


@pytest.fixture(scope="module")
def local_cluster():
    from quorvane_sim.app import load_strategy
    from quorvane_sim.sweep import cluster

    load_strategy(BUILD)
    connection = cluster.connect(None, 1, BUILD)
    try:
        yield connection
    finally:
        connection.close()


def test_the_local_cluster_speaks_tls_and_admits_only_its_own_client(local_cluster):
    from distributed.security import Security

    address = local_cluster.local.scheduler_address
    assert address.startswith("tls://127.0.0.1:")
    assert local_cluster.client.run(lambda: "ran") == {w: "ran" for w in local_cluster.client.scheduler_info()["workers"]}
    # a second client on the same machine: without credentials, over plain TCP, with credentials of its own
    assert _refused(address, None)
    assert _refused(address.replace("tls://", "tcp://"), None)
    assert _refused(address, Security.temporary())
    # the workers listen on TLS too, behind the same credentials
    for worker in local_cluster.client.scheduler_info()["workers"]:
        assert worker.startswith("tls://127.0.0.1:")
        assert _refused(worker, None)
    # and its HTTP server on 127.0.0.1 serves no page (no dashboard, no metrics)
    port = local_cluster.client.scheduler_info()["services"]["dashboard"]
    for page in ("/", "/status", "/metrics", "/health", "/info/main/workers.html", "/json/identity.json"):
        with pytest.raises(urllib.error.HTTPError) as refused:
            urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, page), timeout=10)
        assert refused.value.code == 404


@pytest.mark.parametrize("address, says", [
    ("ucx://127.0.0.1:8786", "not ucx://"),
    ("inproc://127.0.0.1/1/1", "not inproc://"),
    ("http://127.0.0.1:8787", "not http://"),
    ("ws://127.0.0.1:8786", "not ws://"),
    ("tls://127.0.0.1:8786", "a tls:// address needs the certificates of Dask's configuration"),
])
def test_every_scheduler_scheme_is_one_line_without_a_traceback(tmp_path, address, says):
    base = write_config(tmp_path / "grid.txt")
    child = sweep_command(["--config", base, "--scheduler", address, "--out", str(tmp_path / "out")] + GRID + RANGE,
                          tmp_path)
    status, out, err = finish(child, timeout=120)
    assert status == 2 and out == ""
    assert err.count("\n") == 1 and err.startswith("python -m quorvane_sim: error: --scheduler %s: " % address), err
    assert says in err and "Traceback" not in err
    assert not (tmp_path / "out").exists()


def test_a_tls_cluster_through_the_certificates_of_dasks_configuration(tmp_path):
    files = tls_files(tmp_path)
    cluster = DaskCluster(tmp_path, tls=files)
    try:
        address = cluster.start_scheduler()
        assert address.startswith("tls://")
        cluster.start_worker("worker-1")
        cluster.wait_for_workers(1)
        assert _refused(address, None)
        base = write_config(tmp_path / "grid.txt")
        child = sweep_command(["--config", base, "--scheduler", address, "--out", str(tmp_path / "out"),
                               "--no-charts", "--quiet"] + GRID + RANGE, tmp_path, env=tls_env(files))
        status, _, err = finish(child)
        assert status == 0, err
        document, rows = rows_of(tmp_path / "out")
        assert document["workers"] == 1 and len(rows) == 2
    finally:
        cluster.close()
