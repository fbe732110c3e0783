import threading
import time
import uuid

import pytest
from thread_support import releases_gil, run_threads

from quorvel import _quorvel as q

UNREACHABLE = "postgresql://app:s3cret-pw@127.0.0.1:1/app"


def test_memory_database_connects_on_first_get_only():
    lazy = q.LazyZantoria("sqlite::memory:")
    assert lazy.is_initialized is False
    assert repr(lazy) == "LazyZantoria(initialized=False)"
    assert lazy.get() is None
    assert lazy.is_initialized is True
    assert repr(lazy) == "LazyZantoria(initialized=True)"
    assert lazy.get() is None
    assert lazy.is_initialized is True


def test_file_database_is_not_touched_before_get(tmp_path):
    path = tmp_path / "lazy.db"
    lazy = q.LazyZantoria(f"sqlite://{path}")
    assert not path.exists()
    lazy.get()
    assert path.exists()


def test_unreachable_server_fails_every_attempt_and_stays_usable():
    lazy = q.LazyZantoria(UNREACHABLE)
    for _ in range(2):
        with pytest.raises(RuntimeError) as e:
            lazy.get()
        assert str(e.value).startswith("failed to initialize Zantoria: ")
        assert "s3cret-pw" not in str(e.value)
        assert lazy.is_initialized is False
    assert repr(lazy) == "LazyZantoria(initialized=False)"


def test_a_failed_attempt_is_not_remembered(tmp_path):
    # The directory does not exist yet: the first attempt fails, and once it
    # does, the next attempt connects.
    folder = tmp_path / "later"
    lazy = q.LazyZantoria(f"sqlite://{folder}/db.sqlite")
    with pytest.raises(RuntimeError, match="^failed to initialize Zantoria: "):
        lazy.get()
    folder.mkdir()
    assert lazy.get() is None
    assert lazy.is_initialized is True


def test_arguments():
    with pytest.raises(TypeError) as e:
        q.LazyZantoria(5)
    assert e.value.__notes__ == ["while processing 'database_url'"]
    with pytest.raises(TypeError):
        q.LazyZantoria()
    with pytest.raises(AttributeError):
        q.LazyZantoria("sqlite::memory:").is_initialized = True


def test_get_releases_the_interpreter_lock_while_it_connects():
    assert releases_gil(lambda: pytest.raises(RuntimeError, q.LazyZantoria(UNREACHABLE).get))


def sessions(pg, app):
    return pg.execute("SELECT count(*) FROM pg_stat_activity WHERE application_name = ?", (app,))[0][0]


def test_eight_threads_getting_together_open_one_database(pg):
    # One database object opens its pools' first connections; eight would
    # open eight times as many.
    alone_app, shared_app = "qv_lazy_" + uuid.uuid4().hex[:8], "qv_lazy_" + uuid.uuid4().hex[:8]
    alone = q.LazyZantoria(f"{pg.url}&application_name={alone_app}")
    alone.get()
    per_object = sessions(pg, alone_app)
    assert per_object >= 1

    lazy = q.LazyZantoria(f"{pg.url}&application_name={shared_app}")
    start = threading.Barrier(8)

    def get(_):
        start.wait()
        return lazy.get()

    assert run_threads(get, 8) == [None] * 8
    assert lazy.is_initialized
    time.sleep(0.2)
    assert sessions(pg, shared_app) == per_object
    del lazy, alone


def test_every_backend_connects_on_get(express_db):
    lazy = q.LazyZantoria(express_db.url)
    assert lazy.is_initialized is False
    assert lazy.get() is None
    assert lazy.is_initialized is True
