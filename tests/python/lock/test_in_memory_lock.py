"""InMemoryDistributedLock, Lease and the lock exceptions."""
import math
import re
import threading
import time

import pytest

import quorvel._quorvel as q

UUID_V4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


def test_exception_family():
    assert issubclass(q.DistributedLockError, RuntimeError)
    assert issubclass(q.LockAcquireTimeout, q.DistributedLockError)
    assert issubclass(q.LeaseStale, q.DistributedLockError)
    assert not issubclass(q.LeaseStale, q.LockAcquireTimeout)
    for cls in (q.DistributedLockError, q.LockAcquireTimeout, q.LeaseStale):
        assert f"{cls.__module__}.{cls.__qualname__}" == f"_quorvel.{cls.__name__}"
        assert cls.__doc__
    assert q.DistributedLockError.__doc__.startswith("Root exception for all distributed-lock failures.")


def test_fences_count_per_lock_object_across_keys():
    lock = q.InMemoryDistributedLock()
    a = lock.try_acquire("a", 30.0)
    b = lock.try_acquire("b", 30.0)
    assert (a.key, a.fence, b.key, b.fence) == ("a", 1, "b", 2)
    assert UUID_V4.match(a.holder) and UUID_V4.match(b.holder) and a.holder != b.holder
    # Held keys refuse without using a fence, also for the holder itself.
    assert lock.try_acquire("a", 30.0) is None
    assert lock.try_acquire("b", 30.0) is None
    assert lock.try_acquire("c", 30.0).fence == 3
    # Another lock object shares nothing.
    other = q.InMemoryDistributedLock()
    assert other.try_acquire("a", 30.0).fence == 1


@pytest.mark.parametrize("ttl", [0.0, -0.0, 0])
def test_zero_ttl_is_expired_at_once_and_a_takeover_makes_the_old_lease_stale(ttl):
    lock = q.InMemoryDistributedLock()
    first = lock.try_acquire("job", ttl)
    second = lock.try_acquire("job", 30.0)
    assert second is not None and second.fence > first.fence and second.holder != first.holder
    for call in (lambda: lock.extend(first, 30.0), lambda: lock.release(first)):
        with pytest.raises(q.LeaseStale) as e:
            call()
        assert str(e.value) == f"lease for key 'job' is stale (fence {first.fence} no longer current)"
        assert e.value.args == (str(e.value),)
    # The failed calls changed nothing: the new lease still holds the key.
    assert lock.try_acquire("job", 30.0) is None
    lock.release(second)


def test_an_expired_lease_nobody_took_can_be_extended_and_released():
    lock = q.InMemoryDistributedLock()
    lease = lock.try_acquire("k", 0.0)
    extended = lock.extend(lease, 30.0)
    assert extended == lease and extended is not lease
    assert (extended.key, extended.fence, extended.holder) == (lease.key, lease.fence, lease.holder)
    assert lock.try_acquire("k", 30.0) is None  # the extension made it held again
    assert lock.release(lease) is None
    assert lock.try_acquire("k", 30.0).fence == 2


def test_releasing_twice_or_on_another_lock_is_stale():
    lock = q.InMemoryDistributedLock()
    other = q.InMemoryDistributedLock()
    lease = lock.try_acquire("k", 30.0)
    other_lease = other.try_acquire("k", 30.0)
    # Same key and fence on both objects; only the holder tells them apart.
    assert (other_lease.key, other_lease.fence) == (lease.key, lease.fence)
    for call in (lambda: other.release(lease), lambda: other.extend(lease, 1.0)):
        with pytest.raises(q.LeaseStale, match=r"^lease for key 'k' is stale \(fence 1 no longer current\)$"):
            call()
    assert lock.release(lease) is None
    with pytest.raises(q.LeaseStale):
        lock.release(lease)
    with pytest.raises(q.DistributedLockError):
        lock.extend(lease, 1.0)
    assert other.release(other_lease) is None


@pytest.mark.parametrize("wait, shown", [(0.0, "0ns"), (0.25, "250ms"), (0.0015, "1.5ms"), (0, "0ns")])
def test_acquire_times_out_naming_the_key_and_the_wait_budget(wait, shown):
    lock = q.InMemoryDistributedLock()
    held = lock.try_acquire("k", 30.0)
    with pytest.raises(q.LockAcquireTimeout) as e:
        lock.acquire("k", 30.0, wait)
    assert str(e.value) == f"lock acquire timed out for key 'k' after {shown}"
    # No fence was used by the failed attempts, and the holder keeps the key.
    assert lock.try_acquire("other", 30.0).fence == held.fence + 1
    lock.release(held)


def test_acquire_on_a_free_key_and_by_keyword():
    lock = q.InMemoryDistributedLock()
    lease = lock.acquire(key="", ttl_secs=30, wait_secs=0.0)
    assert lease.key == "" and lease.fence == 1
    assert lock.extend(lease=lease, ttl_secs=1).fence == 1
    assert lock.release(lease=lease) is None
    assert lock.ensure_schema() is None


def test_acquire_waits_with_the_interpreter_lock_released():
    lock = q.InMemoryDistributedLock()
    held = lock.try_acquire("k", 30.0)
    progress = []
    stop = threading.Event()

    def count():
        while not stop.is_set():
            progress.append(1)
            time.sleep(0.001)

    # The release runs in Python, so it can only happen while acquire()
    # below has given the interpreter lock up.
    releaser = threading.Timer(0.2, lambda: lock.release(held))
    counter = threading.Thread(target=count)
    counter.start()
    releaser.start()
    try:
        lease = lock.acquire("k", 30.0, 10.0)
    finally:
        stop.set()
        counter.join()
        releaser.join()
    assert lease.fence == held.fence + 1
    assert len(progress) > 20


def test_one_lease_among_concurrent_attempts_on_a_free_key():
    lock = q.InMemoryDistributedLock()
    barrier = threading.Barrier(16)
    results = []

    def attempt():
        barrier.wait()
        results.append(lock.try_acquire("shared", 30.0))

    threads = [threading.Thread(target=attempt) for _ in range(16)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    leases = [r for r in results if r is not None]
    assert len(results) == 16 and len(leases) == 1 and leases[0].fence == 1


@pytest.mark.parametrize("value, shown", [
    (-1.0, "-1"), (-0.5, "-0.5"), (math.nan, "NaN"), (math.inf, "inf"), (-math.inf, "-inf"), (-1e-300, "-0." + "0" * 299 + "1"),
])
def test_bad_seconds_are_refused_before_any_work(value, shown):
    lock = q.InMemoryDistributedLock()
    with pytest.raises(ValueError) as e:
        lock.try_acquire("k", value)
    assert str(e.value) == f"ttl_secs must be a finite, non-negative number of seconds, got {shown}"
    held = lock.try_acquire("k", 30.0)
    with pytest.raises(ValueError, match=f"^wait_secs must be a finite, non-negative number of seconds, got {re.escape(shown)}$"):
        lock.acquire("other", 30.0, value)
    with pytest.raises(ValueError, match="^ttl_secs must"):
        lock.acquire("other", value, value)  # ttl_secs is checked first
    with pytest.raises(ValueError, match="^ttl_secs must"):
        lock.extend(held, value)
    assert held.fence == 1 and lock.try_acquire("other", 1.0).fence == 2  # no fence used


def test_seconds_beyond_any_duration_are_refused_and_huge_ones_saturate():
    lock = q.InMemoryDistributedLock()
    for value in (2.0 ** 64, 1e300, 2 ** 70):
        with pytest.raises(ValueError, match=r"^ttl_secs must be less than 2\^64 seconds, got \d+$"):
            lock.try_acquire("k", value)
        with pytest.raises(ValueError, match=r"^wait_secs must be less than 2\^64 seconds"):
            lock.acquire("k", 1.0, value)
    # Just below 2^64 seconds (and far past the clock's range) the ttl
    # saturates: the key stays held and the lock stays usable.
    forever = lock.try_acquire("k", 2.0 ** 64 - 4096)
    assert lock.try_acquire("k", 1.0) is None
    assert lock.extend(forever, 1e18) == forever
    with pytest.raises(q.LockAcquireTimeout):
        lock.acquire("k", 1.0, 0.0)
    assert lock.try_acquire("j", 1e15).fence == forever.fence + 1
    lock.release(forever)
    assert lock.try_acquire("k", 1.0) is not None


def test_argument_types_name_the_parameter():
    lock = q.InMemoryDistributedLock()
    lease = lock.try_acquire("k", 30)
    cases = [
        (lambda: lock.try_acquire(1, 1.0), TypeError, "key"),
        (lambda: lock.try_acquire("k", "30"), TypeError, "ttl_secs"),
        (lambda: lock.acquire("k", 1.0, None), TypeError, "wait_secs"),
        (lambda: lock.extend("lease", 1.0), TypeError, "lease"),
        (lambda: lock.release(object()), TypeError, "lease"),
    ]
    for call, exc, param in cases:
        with pytest.raises(exc) as e:
            call()
        assert f"while processing '{param}'" in getattr(e.value, "__notes__", [])
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'ttl_secs'"):
        lock.try_acquire("k")
    with pytest.raises(TypeError):
        lock.ensure_schema(1)
    with pytest.raises(TypeError):
        q.InMemoryDistributedLock(1)
    lock.release(lease)


def test_lease_is_an_immutable_unhashable_value():
    lock = q.InMemoryDistributedLock()
    lease = lock.try_acquire('say "hi"\t\\', 30.0)
    with pytest.raises(TypeError):
        q.Lease()
    with pytest.raises(TypeError):
        q.Lease("k", 1, "h")
    with pytest.raises(AttributeError):
        lease.fence = 5
    with pytest.raises(AttributeError):
        lease.extra = 1
    with pytest.raises(TypeError):
        hash(lease)
    with pytest.raises(TypeError):
        lease < lease
    assert lease != "not a lease" and not (lease == 1)
    assert lease == lock.extend(lease, 30.0)
    assert lease != lock.try_acquire('say "hi"\t\\2', 30.0)
    expected = f'Lease(key="say \\"hi\\"\\t\\\\", fence=1, holder="{lease.holder}")'
    assert repr(lease) == str(lease) == expected
    assert q.Lease.__doc__.startswith("A held distributed lock with its fencing token.")


def test_lock_docstrings_carry_signatures():
    import inspect

    lock = q.InMemoryDistributedLock()
    assert str(inspect.signature(lock.acquire)) == "(key, ttl_secs, wait_secs)"
    assert str(inspect.signature(lock.extend)) == "(lease, ttl_secs)"
