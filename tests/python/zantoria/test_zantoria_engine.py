"""ZantoriaEngine and ZantoriaEngineBuilder: construction on every backend,
the argument refusals before anything starts, the builder's toggles, repr
and borrow rules, builds that never consume the builder, connection
failures that name no password and leave no thread, and one runtime, the
database objects', shared by every engine."""
import asyncio
import gc
import os
import socket
import threading
import time
import urllib.parse

import pytest
from quorvel import _quorvel as q
from smtp_kit import free_port
from thread_support import finishes, settled_thread_count, steady_thread_count, thread_count, thread_names

# The database runtime's workers, and the threads started from them, which
# inherit the name (a connection's setup thread for a moment, a pool's
# threads for the pool's life).
RUNTIME_THREAD = "quorvel-db"
CPUS = len(os.sched_getaffinity(0))


def engine_threads():
    return thread_names().count(RUNTIME_THREAD)


def settle_engine_threads(expected, timeout=10.0):
    """The threads of that name once those above `expected` have ended."""
    deadline = time.monotonic() + timeout
    while engine_threads() > expected and time.monotonic() < deadline:
        time.sleep(0.02)
    return engine_threads()


def with_the_runtime_made():
    """The thread count once the database runtime exists (one worker per
    CPU) and nothing else of an engine's making is left."""
    gc.collect()
    q.ZantoriaEngine("sqlite::memory:")
    base = steady_thread_count()
    assert engine_threads() >= CPUS
    return base


def unreachable_postgres():
    return f"postgresql://quorvel:s3cret-pw@127.0.0.1:{free_port()}/qdb?sslmode=disable"


def test_an_engine_connects_on_every_backend(express_db):
    e = q.ZantoriaEngine(express_db.url)
    assert (e.has_validation, e.has_classification) == (False, False)
    assert repr(e) == "ZantoriaEngine(validation=false, classification=false)"

    b = q.ZantoriaEngine.builder(express_db.url).enable_validation().slow_query_threshold_ms(250)
    built = b.build()
    assert (built.has_validation, built.has_classification) == (True, False)
    full = b.enable_classification(q.DataClassification.pii(), audit_access=True).build()
    assert repr(full) == "ZantoriaEngine(validation=true, classification=true)"


def test_constructor_arguments_are_refused_before_anything_starts():
    base = with_the_runtime_made()
    cases = [
        ({"slow_query_threshold_ms": -1}, OverflowError, "slow_query_threshold_ms"),
        ({"slow_query_threshold_ms": 2**64}, OverflowError, "slow_query_threshold_ms"),
        ({"slow_query_threshold_ms": None}, TypeError, "slow_query_threshold_ms"),
        ({"slow_query_threshold_ms": 1.5}, TypeError, "slow_query_threshold_ms"),
        ({"slow_query_threshold_ms": "1000"}, TypeError, "slow_query_threshold_ms"),
        ({"database_url": None}, TypeError, "database_url"),
        ({"database_url": b"sqlite::memory:"}, TypeError, "database_url"),
    ]
    for kwargs, error, param in cases:
        args = {"database_url": "sqlite::memory:", **kwargs}
        with pytest.raises(error) as e:
            q.ZantoriaEngine(**args)
        assert e.value.__notes__ == [f"while processing '{param}'"], kwargs
        assert thread_count() <= base, kwargs
    with pytest.raises(TypeError):
        q.ZantoriaEngine()
    # The extremes of the range are accepted.
    assert repr(q.ZantoriaEngine("sqlite::memory:", 0)) == "ZantoriaEngine(validation=false, classification=false)"
    q.ZantoriaEngine("sqlite::memory:", slow_query_threshold_ms=2**64 - 1)


def test_builder_toggles_return_the_builder_and_show_in_its_repr():
    b = q.ZantoriaEngine.builder("sqlite::memory:")
    assert repr(b) == "ZantoriaEngineBuilder(url='sqlite::memory:', validation=false, classification=false, slow_ms=1000)"
    assert b.enable_validation() is b
    assert b.enable_classification() is b
    assert b.slow_query_threshold_ms(1500) is b
    assert repr(b) == "ZantoriaEngineBuilder(url='sqlite::memory:', validation=true, classification=true, slow_ms=1500)"
    assert b.slow_query_threshold_ms(ms=2**64 - 1) is b
    assert repr(b).endswith(f"slow_ms={2**64 - 1})")
    with pytest.raises(TypeError):
        q.ZantoriaEngineBuilder()
    with pytest.raises(TypeError):
        q.ZantoriaEngine.builder(None)


def test_refused_toggle_arguments_leave_the_builder_as_it_was():
    b = q.ZantoriaEngine.builder("sqlite::memory:").slow_query_threshold_ms(250)
    before = repr(b)
    cases = [
        (lambda: b.enable_classification("pii"), TypeError, "mask_threshold"),
        (lambda: b.enable_classification(q.MaskingStrategy.redact()), TypeError, "mask_threshold"),
        (lambda: b.enable_classification(audit_access=1), TypeError, "audit_access"),
        (lambda: b.slow_query_threshold_ms(-1), OverflowError, "ms"),
        (lambda: b.slow_query_threshold_ms(None), TypeError, "ms"),
        (lambda: b.slow_query_threshold_ms(2.0), TypeError, "ms"),
    ]
    for call, error, param in cases:
        with pytest.raises(error) as e:
            call()
        assert e.value.__notes__ == [f"while processing '{param}'"]
        assert repr(b) == before
    assert b.build().has_classification is False
    # None and the defaults install the policy.
    assert b.enable_classification(None).build().has_classification is True


def test_builds_never_consume_the_builder_and_later_toggles_reach_later_engines():
    b = q.ZantoriaEngine.builder("sqlite::memory:")
    first = b.build()
    b.enable_validation()
    second = b.build()
    b.enable_classification(q.DataClassification.internal())
    third = b.build()
    assert first is not second
    assert (first.has_validation, first.has_classification) == (False, False)
    assert (second.has_validation, second.has_classification) == (True, False)
    assert (third.has_validation, third.has_classification) == (True, True)
    assert repr(b).startswith("ZantoriaEngineBuilder(url='sqlite::memory:', validation=true, classification=true")


def test_the_builder_repr_never_shows_credentials():
    url = "postgresql://alice:pw-9f3k@db.example:5432/app?sslmode=require&password=other-pw"
    shown = repr(q.ZantoriaEngine.builder(url))
    assert "pw-9f3k" not in shown and "other-pw" not in shown and "alice" not in shown
    assert shown.startswith("ZantoriaEngineBuilder(url='postgresql://***@db.example:5432/app?")


def test_connection_failures_name_no_password_and_leave_no_thread():
    base = with_the_runtime_made()
    url = unreachable_postgres()
    with pytest.raises(RuntimeError) as ctor:
        q.ZantoriaEngine(url)
    b = q.ZantoriaEngine.builder(url).enable_validation()
    with pytest.raises(RuntimeError) as built:
        b.build()
    for e in (ctor, built):
        text = str(e.value)
        assert text.startswith("ZantoriaEngine connection failed: "), text
        assert "s3cret-pw" not in text
    assert settled_thread_count(base) <= base
    # The builder stays usable after a failed build.
    assert repr(b).startswith("ZantoriaEngineBuilder(url='postgresql://***@127.0.0.1:")


def test_every_engine_runs_on_the_one_database_runtime():
    # One runtime per engine would add its workers with each engine and
    # join them as each goes.
    base = with_the_runtime_made()
    named = engine_threads()
    one = q.ZantoriaEngine("sqlite::memory:")
    b = q.ZantoriaEngine.builder("sqlite::memory:")
    others = [b.build() for _ in range(2 * CPUS)]
    assert settled_thread_count(base) <= base and engine_threads() == named
    del one, others
    assert settled_thread_count(base) <= base and engine_threads() == named


def test_a_toggle_during_a_build_is_refused_at_once():
    """The build holds the builder while it waits on a server that accepts
    and says nothing; a toggle from another thread fails instead of waiting
    or changing what is being built."""
    listener = socket.create_server(("127.0.0.1", 0))
    port = listener.getsockname()[1]
    b = q.ZantoriaEngine.builder(f"postgresql://u:pw@127.0.0.1:{port}/db?sslmode=disable")
    outcome = []

    def build():
        try:
            outcome.append(b.build())
        except RuntimeError as e:
            outcome.append(e)

    t = threading.Thread(target=build)
    t.start()
    listener.settimeout(30)
    conn, _ = listener.accept()
    try:
        with pytest.raises(RuntimeError, match="^Already borrowed$"):
            b.enable_validation()
        with pytest.raises(RuntimeError, match="^Already borrowed$"):
            b.slow_query_threshold_ms(5)
        assert "validation=false" in repr(b)  # reading is allowed meanwhile
    finally:
        conn.close()
        listener.close()
    t.join(60)
    assert not t.is_alive()
    assert isinstance(outcome[0], RuntimeError)
    assert str(outcome[0]).startswith("ZantoriaEngine connection failed: ")
    assert b.enable_validation() is b  # released once the build ended


def test_construction_completes_from_every_kind_of_thread():
    """A plain thread, a callback node on a runtime's callback thread (the
    engine also dropped there) and a coroutine inside an event loop."""
    with_the_runtime_made()
    named = engine_threads()
    b = q.ZantoriaEngine.builder("sqlite::memory:").enable_validation()
    assert finishes(lambda: repr(q.ZantoriaEngine("sqlite::memory:"))).startswith("ZantoriaEngine(")

    def in_node(inputs):
        made = b.build()
        return {"validation": made.has_validation}

    r = q.NodeRegistry()
    r.register_callback("Build", in_node, [], ["validation"])
    rt = q.Runtime(r)
    wb = q.WorkflowBuilder()
    wb.add_node("Build", "n")
    assert finishes(lambda: rt.execute(wb.build(r)))["results"] == {"n": {"validation": True}}

    async def inside_a_loop():
        return q.ZantoriaEngine("sqlite::memory:", 5).has_classification

    assert finishes(lambda: asyncio.run(inside_a_loop())) is False
    assert settle_engine_threads(named) == named
