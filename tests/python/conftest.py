"""What every test folder shares. pytest puts this folder on sys.path when it
loads this file, so test modules import the shared helper modules
(pg_support, thread_support, net_kit) by name; a test module never imports a
conftest, which another folder's conftest may shadow."""
import os
import sys

from pg_support import db, give_each_worker_its_own_postgres_databases, make_db, pg, sqlite_db  # noqa: F401 (fixtures for every folder)
from net_kit import routed_https  # noqa: F401 (fixture for every folder)
from express_support import express_db, outside_db, sqlite_outside, zantoria_db  # noqa: F401,E402 (fixtures for every folder)


def pytest_configure(config):
    give_each_worker_its_own_postgres_databases()
    # A worker's warning reaches the controller by its class's module name,
    # which the controller imports: a peer's warning (scikit-learn's
    # convergence warning) would end the run there unless the controller
    # finds the peer too.
    peers = os.environ.get("QUORVEL_ML_PEERS")
    if peers and peers not in sys.path:
        sys.path.append(peers)
    # scripts/test.sh runs the suite on every core, then these alone.
    config.addinivalue_line(
        "markers", "serial: needs the machine to itself (Ctrl-C, a soak, a bound on time); run after the rest")
