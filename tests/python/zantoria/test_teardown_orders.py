"""Releasing a database object and everything that shares it (its generated
nodes in a registry and a Runtime, its express object, a pool monitor, an
open transaction) in any order, by the garbage collector or on another
thread, ends cleanly. Each case runs teardown_child.py in a process of its
own, so a crash at teardown shows as the exit status rather than taking the
test run down."""
import os
import subprocess
import sys

import pytest
from express_support import make_express_db
from pg_support import SqliteDb

HERE = os.path.dirname(os.path.abspath(__file__))
CHILD = os.path.join(HERE, "teardown_child.py")
PYTHON_DIR = os.path.join(HERE, "..", "..", "..", "python")
SERVER_BACKENDS = ["postgres", "mariadb"]


def run_child(*args, timeout=600):
    # Freed memory is overwritten (and no freed block is kept aside for
    # reuse), so touching an object already destroyed crashes at once
    # instead of reading what happens to be left there.
    env = dict(os.environ, PYTHONPATH=os.path.abspath(PYTHON_DIR), MALLOC_PERTURB_="85",
               GLIBC_TUNABLES="glibc.malloc.tcache_count=0")
    proc = subprocess.run([sys.executable, CHILD, *args], env=env, capture_output=True, text=True, timeout=timeout)
    return proc.returncode, proc.stdout, proc.stderr


@pytest.fixture
def databases(tmp_path):
    """databases(kind): a fresh database of that kind, dropped after the test."""
    made = []

    def make(kind):
        d = SqliteDb(tmp_path / f"db{len(made)}.db") if kind == "sqlite" else make_express_db(kind, tmp_path)
        made.append(d)
        return d

    yield make
    for d in made:
        d.close()


@pytest.fixture(params=["sqlite", *SERVER_BACKENDS])
def backend_url(request, databases):
    return databases(request.param).url


def test_one_database_object_per_backend_in_turn_with_names_rebound(databases):
    urls = [databases(kind).url for kind in ["sqlite", *SERVER_BACKENDS]]
    for attempt in range(3):
        code, out, err = run_child("rebind", *urls)
        assert (code, out.strip()) == (0, "done 3"), f"run {attempt}: exit {code}\n{err[-4000:]}"


@pytest.mark.parametrize("mode, cases", [("orders", 24), ("collected", 24), ("thread", 1)])
def test_every_release_order_ends_cleanly(backend_url, mode, cases):
    code, out, err = run_child(mode, backend_url)
    assert (code, out.strip()) == (0, f"done {cases}"), f"exit {code}\n{err[-4000:]}"
