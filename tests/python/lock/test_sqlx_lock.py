"""SqlxDistributedLock on PostgreSQL, and its refusal of other databases."""
import re
import sqlite3
import threading

import pytest

import quorvel._quorvel as q

UUID_V4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
UNSUPPORTED = "distributed-lock backend unsupported: SqlxDistributedLock supports PostgreSQL only in v1"


def test_construction_creates_the_schema_once_and_again(pg):
    q.SqlxDistributedLock(pg.url)
    lock = q.SqlxDistributedLock(pg.url)
    assert lock.ensure_schema() is None
    assert pg.execute("SELECT count(*) FROM pg_class WHERE relnamespace = %s::regnamespace AND relname IN "
                      "('_quorvel_locks', '_quorvel_lock_fence', 'idx_quorvel_locks_expires_at')",
                      (pg.schema,)) == [(3,)]
    assert pg.execute("SELECT count(*) FROM _quorvel_locks") == [(0,)]


def test_acquisitions_and_refusals_follow_the_table(pg):
    lock = q.SqlxDistributedLock(pg.url)
    other = q.SqlxDistributedLock(pg.url)
    first = lock.try_acquire("a", 30.0)
    assert first.key == "a" and UUID_V4.match(first.holder)
    assert pg.execute("SELECT fence, holder FROM _quorvel_locks WHERE lock_key = 'a'") == [(first.fence, first.holder)]
    # Held: refused by the holder's object and by any other, row unchanged.
    assert lock.try_acquire("a", 30.0) is None
    assert other.try_acquire("a", 30.0) is None
    assert pg.execute("SELECT fence, holder FROM _quorvel_locks WHERE lock_key = 'a'") == [(first.fence, first.holder)]
    # Fences rise across keys, refused attempts leaving gaps.
    second = other.try_acquire("b", 30.0)
    assert second.fence > first.fence + 1
    # Leases are values: another object may extend and release them.
    assert other.extend(first, 60.0) == first
    assert other.release(first) is None
    assert lock.try_acquire("a", 30.0).fence > second.fence


@pytest.mark.parametrize("ttl", [0.0, -0.0, 0.0009])
def test_a_ttl_below_a_millisecond_is_taken_over_by_the_next_statement(pg, ttl):
    lock = q.SqlxDistributedLock(pg.url)
    first = lock.try_acquire("k", ttl)
    assert pg.execute("SELECT expires_at <= now() FROM _quorvel_locks") == [(True,)]
    second = lock.try_acquire("k", 30.0)
    assert second is not None and second.fence > first.fence and second.holder != first.holder
    for call in (lambda: lock.extend(first, 30.0), lambda: lock.release(first)):
        with pytest.raises(q.LeaseStale) as e:
            call()
        assert str(e.value) == f"lease for key 'k' is stale (fence {first.fence} no longer current)"
    assert pg.execute("SELECT fence FROM _quorvel_locks") == [(second.fence,)]


def test_ttl_travels_in_whole_milliseconds(pg):
    lock = q.SqlxDistributedLock(pg.url)
    lock.try_acquire("k", 1.5)
    # The row's expiry is the statement's now() plus exactly 1500 ms; now()
    # is the transaction's start, so read it back within a small window.
    (delta,) = pg.execute("SELECT extract(epoch FROM expires_at - now()) FROM _quorvel_locks")[0]
    assert 0 < float(delta) <= 1.5


def test_an_expired_lease_nobody_took_is_extended_and_released(pg):
    lock = q.SqlxDistributedLock(pg.url)
    lease = lock.try_acquire("k", 0.0)
    extended = lock.extend(lease, 30.0)
    assert extended == lease and extended is not lease
    assert lock.try_acquire("k", 30.0) is None
    assert lock.release(lease) is None
    with pytest.raises(q.LeaseStale):
        lock.release(lease)
    assert pg.execute("SELECT count(*) FROM _quorvel_locks") == [(0,)]


def test_acquire_with_no_wait_makes_one_attempt(pg):
    lock = q.SqlxDistributedLock(pg.url)
    held = lock.acquire("", 30.0, 0.0)  # the empty key is a key like any other
    with pytest.raises(q.LockAcquireTimeout, match=r"^lock acquire timed out for key '' after 0ns$"):
        lock.acquire("", 30.0, 0.0)
    # A held key's attempts draw fences too: the next lease is past the gap.
    assert lock.acquire("x", 30.0, 0.0).fence >= held.fence + 2


def test_acquire_gets_the_key_once_another_thread_releases_it(pg):
    lock = q.SqlxDistributedLock(pg.url)
    held = lock.try_acquire("k", 30.0)
    releaser = threading.Timer(0.15, lambda: lock.release(held))
    releaser.start()
    try:
        lease = lock.acquire("k", 30.0, 10.0)
    finally:
        releaser.join()
    assert lease.fence > held.fence


def test_a_ttl_past_the_duration_range_saturates(pg):
    lock = q.SqlxDistributedLock(pg.url)
    lease = lock.try_acquire("far", 1e17)
    (years,) = pg.execute("SELECT extract(year FROM expires_at) - extract(year FROM now()) FROM _quorvel_locks")[0]
    assert 290 <= years <= 293  # the largest duration, about 292 years
    assert lock.try_acquire("far", 1.0) is None
    assert lock.extend(lease, 1e17) == lease


def test_a_lease_of_the_in_memory_lock_is_stale_here(pg):
    lock = q.SqlxDistributedLock(pg.url)
    foreign = q.InMemoryDistributedLock().try_acquire("k", 30.0)
    with pytest.raises(q.LeaseStale):
        lock.extend(foreign, 1.0)
    with pytest.raises(q.LeaseStale):
        lock.release(foreign)


def test_database_failures_raise_the_base_error_and_leave_the_lock_usable(pg):
    lock = q.SqlxDistributedLock(pg.url)
    lease = lock.try_acquire("k", 30.0)
    pg.execute("DROP TABLE _quorvel_locks")
    for call in (lambda: lock.release(lease), lambda: lock.try_acquire("k", 1.0), lambda: lock.acquire("k", 1, 5)):
        with pytest.raises(q.DistributedLockError) as e:
            call()
        assert type(e.value) is q.DistributedLockError
        assert "_quorvel_locks" in str(e.value)
        assert "quorvel:" not in str(e.value)  # no credentials of the URL
    # ensure_schema brings the table back and the lock works again.
    lock.ensure_schema()
    assert lock.try_acquire("k", 30.0) is not None


@pytest.mark.parametrize("url", ["sqlite::memory:", "sqlite-file"])
def test_other_databases_are_refused_without_creating_anything(tmp_path, url):
    path = tmp_path / "locks.db"
    if url == "sqlite-file":
        url = f"sqlite://{path}"
    with pytest.raises(q.DistributedLockError) as e:
        q.SqlxDistributedLock(url)
    assert str(e.value) == UNSUPPORTED and type(e.value) is q.DistributedLockError
    if path.exists():
        tables = sqlite3.connect(path).execute("SELECT name FROM sqlite_master").fetchall()
        assert tables == []


@pytest.mark.parametrize("url", [
    "postgres://lockuser:Sup3rS3cretPw@127.0.0.1:1/db",
    "mysql://lockuser:Sup3rS3cretPw@127.0.0.1:1/db",
])
def test_connection_failures_never_show_the_password(url):
    with pytest.raises(RuntimeError) as e:
        q.SqlxDistributedLock(url)
    assert not isinstance(e.value, q.DistributedLockError)
    assert "Sup3rS3cretPw" not in str(e.value)


def test_a_refused_password_is_masked(pg):
    bad = re.sub(r"://([^:]+):([^@]+)@", r"://\1:Wr0ngPassw0rd@", pg.url)
    with pytest.raises(RuntimeError) as e:
        q.SqlxDistributedLock(bad)
    assert "Wr0ngPassw0rd" not in str(e.value)
    assert "password authentication failed" in str(e.value)


def test_argument_errors_come_before_connecting():
    with pytest.raises(TypeError) as e:
        q.SqlxDistributedLock(None)
    assert "while processing 'database_url'" in e.value.__notes__
    with pytest.raises(TypeError):
        q.SqlxDistributedLock()
